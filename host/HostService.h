// kxhost as a Windows service under the service control manager (--service ACTION, Windows
// build): install registers this executable with the options given beside it, to start at boot;
// run is what the manager starts (a stop drains, as a quit does); uninstall stops the service and
// removes it. A running service writes its lines to kxhost-service.log beside the executable.
#pragma once

#include <string>
#include <vector>

#include "HostOptions.h"

class HostService {
public:
    static constexpr const char* kName = "kxhost";

    static bool Supported();
    // args: the options to run the service with, as given (without --service ACTION). Exit code
    // 0, or 2 with one "kxhost: ..." line on stderr.
    static int Install(const std::vector<std::string>& args);
    static int Uninstall();
    // Connects to the manager and runs the host with options until the manager stops it. The
    // host's exit code (also the service's), or 2 when this process was not started as a service.
    static int Run(const HostOptions& options);
};
