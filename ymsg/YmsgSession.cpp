#include "YmsgSession.h"

#include <new>

#include "DebugLog.h"
#include "KxpxSingleLock.h"
#include "SkipSession.h"
#include "YmsgServiceSession.h"
#include "YmsgTypes.h"

CYmsgSession::CYmsgSession(YmsgScope scope) : m_scope(scope) {}

CYmsgSession::~CYmsgSession() {}

bool CYmsgSession::PrepareSession() {
    m_pWorker.reset();
    return GetSocket(KxSide::Client).AllocateReceiveBuffer(kReceiveCapacity) == 0 &&
           GetSocket(KxSide::Server).AllocateReceiveBuffer(kReceiveCapacity) == 0 &&
           GetSocket(KxSide::Client).AllocateSendBuffer(kReceiveCapacity) == 0 &&
           GetSocket(KxSide::Server).AllocateSendBuffer(kReceiveCapacity) == 0;
}

KxResult CYmsgSession::CreatePacketHandler(CBufferedSocket& source) {
    KXLOG(Info, "Entering CreatePacketHandler.");
    uint32_t mode = m_connInfo.inspectionMode;
    if ((mode == kInspectClientOutbound || mode == kInspectServerOutbound) &&
        CYmsgServiceSession::IsTargetSession(source)) {
        m_pWorker.reset(new (std::nothrow) CYmsgServiceSession(this, mode, m_scope));
        KXLOG(Info, "Created Ymsg service session");
    } else {
        m_pWorker.reset(new (std::nothrow) CSkipSession());
        KXLOG(Info, "Created Skip session and ignore it");
    }
    if (!m_pWorker) {
        KXLOG(Error, "There is not enough memory");
        return KX_ERR_NO_MEMORY;
    }
    KXLOG(Info, "Leaving CreatePacketHandler.");
    return m_pWorker->SetSession(this);
}

KxResult CYmsgSession::RunWorker(KxSide side, bool* pChoiceFailed) {
    CBufferedSocket& source = GetSocket(side);
    *pChoiceFailed = false;
    if (!m_pWorker) {
        uint32_t mode = m_connInfo.inspectionMode;
        bool inspectable = mode == kInspectClientOutbound || mode == kInspectServerOutbound;
        // A first receive of one to three bytes does not tell a YMSG connection yet: they wait in
        // the receive buffer for the next arrival.
        if (inspectable && source.GetDataSize() < sizeof(kYmsgSignature) && !source.IsClosed())
            return KX_OK;
        if (source.GetDataSize() == 0 && source.IsClosed())
            return KX_OK;
        const KxResult r = CreatePacketHandler(source);
        if (r != KX_OK) {
            *pChoiceFailed = true;
            return r;
        }
    }
    KxResult s = KX_OK;
    do {
        const KxResult r = m_pWorker->ScanPacket(side);
        if (r != KX_OK)
            KXLOG(Error, "ScanPacket failed with %ld", static_cast<long>(r));
        s = m_pWorker->SendPacket();
        if (s != KX_OK) {
            KXLOG(Error, "SendPacket failed with %ld", static_cast<long>(s));
            break;
        }
    } while (m_pWorker->HasMore(side));
    return s;
}

KxResult CYmsgSession::OnReceive(KxSide side) {
    KXLOG(Info, "<-- CYmsgSession::OnReceive() in");
    bool choiceFailed = false;
    KxResult s = KX_OK;
    {
        KxpxSingleLock lock(m_lock);
        // The receives of the arrival: the socket was readable, so the first does not wait, nor
        // does one of the bytes the probe reported beyond it. Bytes left unread (at most three,
        // before the worker is chosen) are kept in front of what arrives.
        CBufferedSocket& destination = GetSocket(OtherSide(side));
        do {
            if (ReceiveArrival(side) == KX_SOCKET_ERROR) {
                s = KX_ERR_CONNECTION; // the socket's failure ends the connection
                break;
            }
            // What this pass forwards may wait in the stack for the next pass's bytes to fill a
            // segment: the push after the last pass sends it.
            destination.SetMoreToCome(MoreToReceive(side));
            s = RunWorker(side, &choiceFailed);
        } while (s == KX_OK && MoreAnnounced(side));
        destination.Push();
    }
    // Closed after the lock is let go, the one way this pass ends the session.
    if (s != KX_OK)
        CloseSession();
    if (choiceFailed)
        return s;
    KXLOG(Info, "CYmsgSession::OnReceive() out -->");
    return KX_OK;
}

void CYmsgSession::OnPeerClosed(KxSide side) {
    KxResult s;
    {
        KxpxSingleLock lock(m_lock);
        (void)GetSocket(side).Close(); // the peer is gone either way
        bool choiceFailed = false;
        s = RunWorker(side, &choiceFailed);
    }
    if (s != KX_OK)
        CloseSession();
}

int CYmsgSession::Scan(ScanItem& item) {
    ScanRequest request = {};
    request.nKind = kScanRequestKind;
    request.nCount = 1;
    request.nItemSize = sizeof(ScanItem);
    request.pItem = &item;
    KXLOG(Info, "Call scan()");
    if (!m_pHostTable || !m_pHostTable->scan)
        return 0;
    return m_pHostTable->scan(m_hScanContext, &request);
}

void CYmsgSession::CloseSession() {
    CBufferedSession::CloseSession();
    KxpxSingleLock lock(m_lock);
    m_pWorker.reset();
    KXLOG(Info, "CYmsgSession::CloseSession() is called.");
}
