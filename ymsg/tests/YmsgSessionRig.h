// Fixtures of the YMSG worker tests: a fake host that records scan requests, and a YMSG session
// whose two sockets are connected over loopback to a test "client" (socket 0) and "server"
// (socket 1). Arrivals are driven through OnReceive or by running the relay on a thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostRecords.h"
#include "KxPlatform.h"
#include "ProtocolHandler.h"
#include "YmsgSession.h"

namespace YmsgRig {

// One scan request as the host saw it.
struct RecordedScan {
    uint32_t kind;
    uint32_t count;
    uint32_t itemSize;
    bool textIsNull;
    std::string text;
    uint32_t textLength;
    std::string id;
    uint32_t idLength;
};

class FakeScanHost {
public:
    FakeScanHost();
    ~FakeScanHost();
    HostCallbackTable* Table() { return &m_table; }
    void SetVerdict(int32_t verdict) { m_verdict = verdict; }
    // Block only messages whose cleaned text equals text (others get 0).
    void BlockText(const std::string& text);
    std::vector<RecordedScan> Scans();
    int ContextsOpen() const { return m_contexts - m_released; }

    static FakeScanHost* current;
    int32_t Scan(const ScanRequest* request);

    std::atomic<int> m_contexts{0};
    std::atomic<int> m_released{0};

private:
    HostCallbackTable m_table;
    std::atomic<int32_t> m_verdict{0};
    std::mutex m_lock;
    std::string m_blockText;
    bool m_blockByText = false;
    std::vector<RecordedScan> m_scans;
};

// A connected loopback pair: a is the connecting end, b the accepted one.
bool MakePair(SOCKET& a, SOCKET& b);
bool SendAll(SOCKET s, const std::string& data);
// Reads until n bytes arrived, the peer closed, or timeoutMs passed without progress.
std::string ReceiveBytes(SOCKET s, size_t n, int timeoutMs = 5000);
// What arrives on s within timeoutMs (for checking that nothing does).
std::string ReceiveAny(SOCKET s, int timeoutMs);
void CloseSocket(SOCKET& s);
// Waits until s has at least n readable bytes; false after timeoutMs.
bool WaitReadable(SOCKET s, size_t n, int timeoutMs = 5000);
std::string Bytes(const std::vector<uint8_t>& v);

// A YMSG session with its sockets attached to loopback peers.
class SessionRig {
public:
    explicit SessionRig(uint32_t inspectionMode = kInspectClientOutbound, bool attach = true);
    ~SessionRig();

    FakeScanHost host;
    CProtocolHandler handler;
    CYmsgSession* session = nullptr;
    SOCKET client = INVALID_SOCKET;     // the test client's end (socket 0's peer)
    SOCKET server = INVALID_SOCKET;     // the test server's end (socket 1's peer)
    SOCKET sessionClient = INVALID_SOCKET; // the session's ends, before they are attached
    SOCKET sessionServer = INVALID_SOCKET;

    bool Ok() const { return m_ok; }
    // Writes bytes on the client (direction 0) or server (1) end, waits until they are all
    // readable on the session's side, then runs OnReceive once.
    int Deliver(int direction, const std::string& bytes);
    // Runs the relay (Create with both session ends) on a thread.
    void StartRelay();
    void StopRelay();
    std::atomic<int> relayResult{1234};

private:
    bool m_ok = false;
    std::thread m_relay;
};

} // namespace YmsgRig
