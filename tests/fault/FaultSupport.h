// What the fault cases share: kxhost (the end-to-end fixture) relaying to an upstream of the
// case's own, byte patterns, and a look at kxhost's descriptors and memory where the system shows
// them (Linux /proc; not under Wine).
#pragma once

#include <string>

#include "KxhostFixture.h"
#include "RawSocket.h"

class FaultFixture : public KxhostFixture {
protected:
    static constexpr int kWaitMs = 10000;

    // kxhost with the module, relaying to 127.0.0.1:upstreamPort; extra arguments after.
    void StartRelay(uint16_t upstreamPort, const std::vector<std::string>& extra = {});
    // A new connection still relays both ways, through upstream when given (else kxhost answers
    // at least by accepting and closing), and kxhost still runs.
    void ExpectHealthy(RawSocket* upstream);

    // n bytes of a pattern that differs by seed and position (a lost or moved byte shows).
    static std::string Stream(size_t n, unsigned seed);
    // YMSG packets of about 1 KiB, at least n bytes: mostly of a type the module does not
    // inspect, every eighth a chat message that it scans (and kxhost passes).
    static std::string YmsgStream(size_t n, unsigned seed);

    struct ProcessFigures {
        bool known = false;
        long descriptors = 0;
        long residentKiB = 0;
    };
    // kxhost's open descriptors and resident memory (known only on Linux).
    ProcessFigures HostFigures() const;
};
