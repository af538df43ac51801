// kxhost: the reference transparent-proxy host for protocol handler modules.
#include <cstdio>
#include <string>

#include "HostOptions.h"
#include "HostPlatform.h"
#include "ProxyHost.h"

int main(int argc, char* argv[]) {
    HostOptions options;
    std::string error;
    switch (HostOptions::Parse(argc, argv, HostPlatform::TransparentSupported(), options, error)) {
    case HostOptions::Result::Help:
        fputs(HostOptions::Usage(), stdout);
        return 0;
    case HostOptions::Result::Error:
        fprintf(stderr, "kxhost: %s\n", error.c_str());
        return 2;
    case HostOptions::Result::Run:
        break;
    }
    ProxyHost host(options);
    return host.Run();
}
