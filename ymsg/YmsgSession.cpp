#include "YmsgSession.h"

#include <new>

#include "DebugLog.h"
#include "KxpxSingleLock.h"
#include "SkipSession.h"
#include "YmsgServiceSession.h"

CYmsgSession::CYmsgSession() : m_pWorker(nullptr) {}

CYmsgSession::~CYmsgSession() {
    delete m_pWorker;
    m_pWorker = nullptr;
}

bool CYmsgSession::PrepareSession() {
    m_pWorker = nullptr;
    return m_sockets[0].AllocateReceiveBuffer(kReceiveCapacity) == 0 &&
           m_sockets[1].AllocateReceiveBuffer(kReceiveCapacity) == 0 &&
           m_sockets[0].AllocateSendBuffer(kReceiveCapacity) == 0 &&
           m_sockets[1].AllocateSendBuffer(kReceiveCapacity) == 0;
}

int CYmsgSession::CreatePacketHandler(CBufferedSocket& source) {
    KXLOG(Info, "Entering CreatePacketHandler.");
    uint32_t mode = m_connInfo.inspectionMode;
    if ((mode == kInspectClientOutbound || mode == kInspectServerOutbound) &&
        CYmsgServiceSession::IsTargetSession(source)) {
        m_pWorker = new (std::nothrow) CYmsgServiceSession();
        KXLOG(Info, "Created Ymsg service session");
    } else {
        m_pWorker = new (std::nothrow) CSkipSession();
        KXLOG(Info, "Created Skip session and ignore it");
    }
    if (!m_pWorker) {
        KXLOG(Error, "There is not enough memory");
        return -7;
    }
    KXLOG(Info, "Leaving CreatePacketHandler.");
    return m_pWorker->SetSession(this);
}

int CYmsgSession::OnReceive(int direction) {
    KXLOG(Info, "<-- CYmsgSession::OnReceive() in");
    CBufferedSocket& source = m_sockets[direction];
    m_lock.Lock();
    if (!m_pWorker) {
        int r = CreatePacketHandler(source);
        if (r != 0) {
            CloseSession();
            m_lock.Unlock();
            return r;
        }
    } else if (source.GetDataSize() != 0) {
        // Bytes left unread by an earlier pass are the start of a packet still arriving: this
        // arrival (the socket is readable, so the receive does not wait) is its continuation.
        source.ReceiveBuffer();
    }
    int s = 0;
    uint32_t before;
    do {
        before = source.GetDataSize();
        int r = m_pWorker->ScanPacket(direction);
        if (r != 0) KXLOG(Error, "ScanPacket failed with %ld", static_cast<long>(r));
        s = m_pWorker->SendPacket();
        if (s != 0) {
            KXLOG(Error, "SendPacket failed with %ld", static_cast<long>(s));
            break;
        }
        // A pass that took nothing waits for more bytes; repeating it would change nothing.
    } while (source.GetDataSize() != 0 && source.GetDataSize() != before);
    m_lock.Unlock();
    if (s != 0) CloseSession();
    KXLOG(Info, "CYmsgSession::OnReceive() out -->");
    return 0;
}

int CYmsgSession::Scan(ScanItem& item) {
    ScanRequest request = {};
    request.nKind = kScanRequestKind;
    request.nCount = 1;
    request.nItemSize = sizeof(ScanItem);
    request.pItem = &item;
    KXLOG(Info, "Call scan()");
    if (!m_pHostTable || !m_pHostTable->scan) return 0;
    return m_pHostTable->scan(m_hScanContext, &request);
}

void CYmsgSession::CloseSession() {
    CBufferedSession::CloseSession();
    KxpxSingleLock lock(m_lock);
    delete m_pWorker;
    m_pWorker = nullptr;
    KXLOG(Info, "CYmsgSession::CloseSession() is called.");
}
