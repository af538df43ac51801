// The records that cross the boundary between the transparent-proxy host and a protocol handler
// module, and the module's exports. A host includes this header alone (with the platform layer).
// On 32-bit builds every offset is the wire contract; on 64-bit builds the records keep their field
// order with natural alignment and pointer width (the callback table is 12 pointer-sized slots).
#pragma once

#include <cstddef>
#include <cstdint>

#include "KxPlatform.h"

#if defined(__i386__)
#define KXPH_CDECL __attribute__((cdecl))
#else
#define KXPH_CDECL
#endif

// Opaque nonzero handle of one session's scanner, 0 on failure.
typedef uintptr_t ScanContext;

// Handed to KxphInit.
struct HandlerInfo {
    uint32_t nHandlerId;
    char szName[32]; // zero-terminated; the module keeps at most 31 characters
};

// Handed to KxphMain; 796 bytes copied whole into the session. Only three fields are read.
struct ConnectionInfo {
    uint8_t reserved0[16];
    uint32_t inspectionMode; // 0: client data is outgoing, 1: server data is outgoing, else untouched
    uint32_t reloadConfig;   // nonzero: reload the handler's configuration first
    uint8_t reserved24[140];
    uint32_t hostTag; // handed back with registerSocket
    uint8_t reserved168[628];
};

enum : uint32_t { kInspectClientOutbound = 0, kInspectServerOutbound = 1 };

// The item of a scan request: the cleaned message text and the recipient identifier (key 5).
struct ScanItem {
    const char* pszText; // zero-terminated, or null when the message has no text
    uint32_t nTextLength;
    char* pszId; // a 32-byte buffer holding at most 31 characters and a zero
    uint32_t nIdLength;
};

struct ScanRequest {
    uint32_t nKind;     // kScanRequestKind
    uint32_t nCount;    // 1
    uint32_t nItemSize; // sizeof(ScanItem)
    ScanItem* pItem;
};

enum : uint32_t { kScanRequestKind = 6 };
enum : int32_t { kScanVerdictBlock = 3 };

// One entry of the host's configuration: a process name or, with kProcessEntryImage, an image name.
struct ProcessEntry {
    uint8_t reserved0[136];
    uint8_t flags;
    uint8_t reserved137[15];
    union {
        char szProcessName[616]; // narrow, zero-terminated (process entry)
        struct {
            char reserved[16];
            char16_t szImageName[300]; // UTF-16, zero-terminated (image entry)
        } image;
    } name;
};

enum : uint8_t { kProcessEntryImage = 0x10 };

// The host's configuration as queryConfig delivers it; the entries are 768 bytes apart.
struct ConfigBlob {
    uint8_t reserved0[316];
    int32_t nEntries;
    ProcessEntry* pEntries;
};

// The host's functions, by slot. Slots 1, 3, 4, 5 and 6 are never called by the module.
struct HostCallbackTable {
    void(KXPH_CDECL* reportError)(uint32_t handlerId, int32_t code);
    void* reserved1;
    // (handler id + 10000, 0, null, &size 0) answers -2 with the size; with a buffer: 0.
    int32_t(KXPH_CDECL* queryConfig)(uint32_t id, uint32_t zero, void* buffer, uint32_t* size);
    void* reserved3;
    void* reserved4;
    void* reserved5;
    void* reserved6;
    int32_t(KXPH_CDECL* closeConnectionByName)(const ProcessEntry* entry); // nonzero: failure
    ScanContext(KXPH_CDECL* createScanContext)(uint32_t handlerId);
    void(KXPH_CDECL* releaseScanContext)(ScanContext context);
    int32_t(KXPH_CDECL* scan)(ScanContext context, const ScanRequest* request); // 3: block
    void(KXPH_CDECL* registerSocket)(SOCKET s, uint32_t hostTag);               // before the socket connects
};

enum : int32_t { kQueryConfigBufferTooSmall = -2, kQueryConfigIdOffset = 10000 };

static_assert(sizeof(ConnectionInfo) == 796, "ConnectionInfo layout");
static_assert(offsetof(ConnectionInfo, inspectionMode) == 16, "ConnectionInfo layout");
static_assert(offsetof(ConnectionInfo, reloadConfig) == 20, "ConnectionInfo layout");
static_assert(offsetof(ConnectionInfo, hostTag) == 164, "ConnectionInfo layout");
static_assert(offsetof(HandlerInfo, szName) == 4, "HandlerInfo layout");
static_assert(sizeof(ProcessEntry) == 768, "ProcessEntry layout");
static_assert(offsetof(ProcessEntry, flags) == 136, "ProcessEntry layout");
static_assert(offsetof(ProcessEntry, name.szProcessName) == 152, "ProcessEntry layout");
static_assert(offsetof(ProcessEntry, name.image.szImageName) == 168, "ProcessEntry layout");
static_assert(offsetof(ConfigBlob, nEntries) == 316, "ConfigBlob layout");
static_assert(offsetof(ConfigBlob, pEntries) == 320, "ConfigBlob layout");
static_assert(sizeof(HostCallbackTable) == 12 * sizeof(void*), "HostCallbackTable layout");
static_assert(offsetof(HostCallbackTable, queryConfig) == 2 * sizeof(void*), "HostCallbackTable layout");
static_assert(offsetof(HostCallbackTable, closeConnectionByName) == 7 * sizeof(void*), "HostCallbackTable layout");
static_assert(offsetof(HostCallbackTable, createScanContext) == 8 * sizeof(void*), "HostCallbackTable layout");
static_assert(offsetof(HostCallbackTable, scan) == 10 * sizeof(void*), "HostCallbackTable layout");
static_assert(offsetof(HostCallbackTable, registerSocket) == 11 * sizeof(void*), "HostCallbackTable layout");
static_assert(sizeof(ScanContext) == sizeof(void*), "ScanContext is pointer-sized");
#if defined(__i386__)
static_assert(sizeof(ScanItem) == 16, "ScanItem layout");
static_assert(sizeof(ScanRequest) == 16, "ScanRequest layout");
static_assert(offsetof(ScanRequest, pItem) == 12, "ScanRequest layout");
static_assert(offsetof(ScanItem, pszId) == 8, "ScanItem layout");
static_assert(offsetof(HostCallbackTable, registerSocket) == 44, "HostCallbackTable layout");
static_assert(sizeof(ConfigBlob) == 324, "ConfigBlob layout");
#endif

// The module's exports (undecorated, cdecl, ordinals 1 to 4 in this order).
extern "C" {
typedef int(KXPH_CDECL* KxphDisconnectAllSessionsFn)(void);
typedef int(KXPH_CDECL* KxphExitFn)(void);
typedef int(KXPH_CDECL* KxphInitFn)(HostCallbackTable* table, const HandlerInfo* info);
typedef int(KXPH_CDECL* KxphMainFn)(SOCKET clientSocket, const sockaddr* serverAddress, int serverAddressLength,
                                    const ConnectionInfo* conn);
}
