// Shared fixtures of the YMSG tests: the packet builder (from the shared test library) and a switch
// that makes one allocation fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "YmsgPacketBuilder.h"
#include "YmsgTypes.h"

using KxTest::YmsgPacketBuilder;

// While an object lives, the next nothrow array allocation of exactly `size` bytes fails.
class ScopedAllocationFailure {
public:
    explicit ScopedAllocationFailure(size_t size);
    ~ScopedAllocationFailure();
    bool Triggered() const;
};

// While an object lives, the next nothrow allocation of one object of exactly `size` bytes fails.
class ScopedObjectAllocationFailure {
public:
    explicit ScopedObjectAllocationFailure(size_t size);
    ~ScopedObjectAllocationFailure();
    bool Triggered() const;
};

std::string FieldText(const char (&field)[kYmsgKeyValueSize]);
