// The loaded protocol handler module and its four exports.
#pragma once

#include <string>

#include "HostRecords.h"

class HostModule {
public:
    HostModule() = default;
    ~HostModule(); // unloads the module
    HostModule(const HostModule&) = delete;
    HostModule& operator=(const HostModule&) = delete;

    // Loads path and looks up every export. False with a one-line reason when the module does not
    // load or lacks an export (it is unloaded again then).
    bool Load(const std::string& path, std::string& error);
    void Unload();

    // The module's file beside the running executable ("KxphYmsg" and the platform's suffix).
    static std::string DefaultPath();

    KxphInitFn Init = nullptr;
    KxphMainFn Main = nullptr;
    KxphExitFn Exit = nullptr;
    KxphDisconnectAllSessionsFn DisconnectAllSessions = nullptr;

private:
    HMODULE m_hModule = nullptr;
};
