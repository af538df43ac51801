// The platform tests' fixture: a fresh scratch folder per test, and file helpers by name in it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ScratchFolder.h"

class KxScratchFolder : public ::testing::Test {
protected:
    std::string PathOf(const std::string& file) const { return m_scratch.File(file); }
    std::string WriteFile(const std::string& file, const std::string& content) const {
        return m_scratch.Write(file, content);
    }
    std::string ReadFile(const std::string& file) const { return KxTest::ScratchFolder::Read(m_scratch.Path() / file); }

    KxTest::ScratchFolder m_scratch{"kxplatform"};
};
