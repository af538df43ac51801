#include "YmsgHandler.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "DebugLog.h"
#include "YmsgSession.h"

CYmsgHandler::CYmsgHandler() {}

CYmsgHandler::~CYmsgHandler() {}

KxResult CYmsgHandler::LoadConfig() { return KX_OK; }

KxResult CYmsgHandler::ReloadConfig() { return LoadConfig(); }

KxResult CYmsgHandler::Init(HostCallbackTable* table, const HandlerInfo* info) {
    KXLOG(Info, "Entering CYmsgHandler::Init");
    const KxResult initialised = CProtocolHandler::Init(table, info);
    if (initialised != KX_OK)
        return initialised;
    if (!table || !table->queryConfig)
        return KX_OK;

    // The host's own answers are handed back as they came (the host knows its numbers).
    uint32_t id = m_nHandlerId + kQueryConfigIdOffset;
    uint32_t size = 0;
    int32_t r = table->queryConfig(id, 0, nullptr, &size);
    if (r != kQueryConfigBufferTooSmall) {
        KXLOG(Info, "Failed to query the config size: %d", r);
        return static_cast<KxResult>(r);
    }
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size ? size : 1]());
    if (!buffer) {
        KXLOG(Info, "Failed to allocate config data");
        return KX_ERR_NO_MEMORY;
    }
    r = table->queryConfig(id, 0, buffer.get(), &size);
    if (r != 0) {
        KXLOG(Info, "Failed to read config data: %d", r);
        return static_cast<KxResult>(r);
    }
    CloseListedConnections(buffer.get(), size);
    return KX_OK;
}

void CYmsgHandler::CloseListedConnections(const uint8_t* blob, uint32_t size) {
    // The host is trusted: its count and entry pointer are followed as given (the entries normally
    // lie in the same buffer). Only a buffer too short for the record itself is not read.
    if (size < sizeof(ConfigBlob))
        return;
    ConfigBlob header;
    memcpy(&header, blob, sizeof header);
    if (header.nEntries <= 0)
        return;
    const uint8_t* first = reinterpret_cast<const uint8_t*>(header.pEntries);
    for (int32_t i = 0; i < header.nEntries; ++i) {
        const ProcessEntry* entry =
            reinterpret_cast<const ProcessEntry*>(first + static_cast<size_t>(i) * sizeof(ProcessEntry));
        if (entry->flags & kProcessEntryImage) {
            size_t n = 0;
            const size_t maxUnits = sizeof entry->name.image.szImageName / sizeof(char16_t);
            while (n < maxUnits && entry->name.image.szImageName[n] != 0)
                ++n;
            std::wstring name = KxOs::Utf16ToWide(entry->name.image.szImageName, n);
            KXLOGW(Info, L"closeConnectionByName() for img[%ls]", name.c_str());
        } else {
            size_t n = 0;
            while (n < sizeof entry->name.szProcessName && entry->name.szProcessName[n] != '\0')
                ++n;
            std::string name(entry->name.szProcessName, n);
            KXLOG(Info, "closeConnectionByName() for proc[%s]", name.c_str());
        }
        if (m_pHostTable->closeConnectionByName && m_pHostTable->closeConnectionByName(entry) != 0)
            KXLOG(Info, "closeConnectionByName() failed");
    }
}

CProxySession* CYmsgHandler::CreateSession(SOCKET, const sockaddr*, int, const ConnectionInfo* conn) {
    std::unique_ptr<CYmsgSession> session(new (std::nothrow) CYmsgSession(m_scope));
    if (!session) {
        KXLOG(Error, "No memory for create new session object");
        return nullptr;
    }
    if (!session->Init(this, conn)) {
        KXLOG(Error, "Failed to initialize session");
        return nullptr;
    }
    return session.release();
}
