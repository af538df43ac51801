#include "HostService.h"

#include <cstdio>

namespace {
int Refuse() {
    fputs("kxhost: --service is a feature of the Windows build (under systemd: contrib/kxhost.service)\n", stderr);
    return 2;
}
} // namespace

bool HostService::Supported() { return false; }
int HostService::Install(const std::vector<std::string>&) { return Refuse(); }
int HostService::Uninstall() { return Refuse(); }
int HostService::Run(const HostOptions&) { return Refuse(); }
