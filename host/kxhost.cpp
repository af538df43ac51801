// kxhost: the reference transparent-proxy host for protocol handler modules.
#include <cstdio>
#include <string>

#include "BlockPattern.h"
#include "HostOptions.h"
#include "HostPlatform.h"
#include "HostService.h"
#include "MetricsExporter.h"
#include "ProxyHost.h"
#include "WorkerPool.h"

int main(int argc, char* argv[]) {
    HostPlatform::FitAllocatorToLimits();
    HostOptions options;
    std::string error;
    switch (HostOptions::Parse(argc, argv, HostPlatform::TransparentSupported(), options, error)) {
    case HostOptions::Result::Help: {
        std::string how;
        uint32_t sessions = HostPlatform::SessionCapacity(ProxyHost::kSessionStackBytes, how);
        fputs(HostOptions::Usage(sessions, how).c_str(), stdout);
        return 0;
    }
    case HostOptions::Result::Version:
        fputs(HostOptions::Version(MetricsExporter::Supported(), BlockPattern::Supported(),
                                   HostPlatform::TransparentSupported())
                  .c_str(),
              stdout);
        return 0;
    case HostOptions::Result::Error: fprintf(stderr, "kxhost: %s\n", error.c_str()); return 2;
    case HostOptions::Result::Run: break;
    }
    switch (options.m_serviceAction) {
    case HostOptions::ServiceAction::Install: return HostService::Install(options.m_serviceArguments);
    case HostOptions::ServiceAction::Uninstall: return HostService::Uninstall();
    case HostOptions::ServiceAction::Run: return HostService::Run(options);
    case HostOptions::ServiceAction::None: break;
    }
    if ((options.m_nWorkers > 1 || options.m_bWorker) && !HostPlatform::WorkersSupported()) {
        fputs("kxhost: --workers is not supported on this system (one process serves every session here)\n", stderr);
        return 2;
    }
    if (options.m_nWorkers > 1) {
        WorkerPool pool(options);
        return pool.Run();
    }
    ProxyHost host(options);
    const int code = host.Run();
    return options.m_bWorker ? WorkerPool::WorkerExitCode(code) : code;
}
