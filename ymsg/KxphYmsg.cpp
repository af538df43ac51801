#include "KxphYmsg.h"

#include <atomic>
#include <string>

#include "DebugLog.h"
#include "KxComn_StorageKey.h"
#include "Utility.h"
#include "YmsgHandler.h"
#include "YmsgInspectionSettings.h"

// The module's two objects, in this order within one unit so that the log is constructed before
// the handler and destroyed after it.
KxCommon::DebugLog KxCommon::g_debugLog;
static CYmsgHandler g_handler;

// Calls that arrive before KxphInit find no host table: they do nothing rather than crash.
static std::atomic<bool> g_bInitialized(false);

extern "C" {

int KXPH_CDECL KxphDisconnectAllSessions(void) {
    KXLOG(Info, "Call Base main function for create new session.");
    if (!g_bInitialized)
        return 0;
    return g_handler.DisconnectAllSessions();
}

int KXPH_CDECL KxphExit(void) {
    KXLOG(Info, "Exit Yahoo messenger handler.");
    KxCommon::Log::Uninitialize();
    if (!g_bInitialized)
        return 0;
    return g_handler.Exit();
}

int KXPH_CDECL KxphInit(HostCallbackTable* table, const HandlerInfo* info) {
    std::string folder = KxCommon::Utility::GetApplicationPath();
    if (folder.empty()) {
        // Without the folder there is no ini file and no trace library of ours to load (a bare
        // name would be searched for): the module runs without its log.
        KXLOG(Error, "KxphInit(): the application folder is unknown; running without the debug log");
    } else {
        KxCommon::Storage::Key key(KxCommon::Storage::Key::kIniFile, folder.c_str(), "KxProxy.ini");
        KxCommon::Log::Initialize("KxphYmsg", key);
        g_handler.SetScope(CYmsgInspectionSettings::ReadScope(key));
    }
    KXLOG(Info, "Init Yahoo messenger handler.");
    if (!table || !info)
        return KX_ERR_NO_SESSION;
    int r = g_handler.Init(table, info);
    g_bInitialized = true;
    return r;
}

int KXPH_CDECL KxphMain(SOCKET clientSocket, const sockaddr* serverAddress, int serverAddressLength,
                        const ConnectionInfo* conn) {
    KXLOG(Info, "Init Yahoo messenger handler.");
    if (!g_bInitialized || !conn || !serverAddress)
        return KX_ERR_NO_SESSION;
    return g_handler.Main(clientSocket, serverAddress, serverAddressLength, conn);
}

} // extern "C"
