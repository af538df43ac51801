// IYmsgScanner: what the YMSG worker needs of its session beyond the two sockets, the way to the
// host's scanner.
#pragma once

#include "HostRecords.h"

class IYmsgScanner {
public:
    // Shows one scan item to the host's scanner; returns its verdict (kScanVerdictBlock blocks).
    virtual int Scan(ScanItem& item) = 0;

protected:
    ~IYmsgScanner() = default;
};
