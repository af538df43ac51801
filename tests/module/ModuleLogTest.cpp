// The module's log as an operator reads it: the module loaded as a host loads it, its log
// configured from the KxProxy.ini beside this executable (every level written), and each line of
// the handler, the YMSG session, its worker and its packet socket provoked through KxphMain and
// read back from the trace library's file at its exact level. Lines that must not be written are
// checked absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "HostRecords.h"
#include "KxPlatform.h"
#include "ModuleConfig.h"
#include "KxTestFiles.h"
#include "KxTestSockets.h"
#include "RecordingHost.h"
#include "YmsgPacketBuilder.h"

namespace {

enum Level { kTrace = 1, kInfo = 16, kError = 256 };

// One line that must be written: its level and its message (up to the " - file(line)" that ends
// it; a message ending in '*' names only how the line starts).
struct Line {
    Level level;
    std::string text;
};

std::string Wire(const KxTest::YmsgPacketBuilder& builder) {
    const std::vector<uint8_t> bytes = builder.Build();
    return std::string(bytes.begin(), bytes.end());
}

std::string Message(const std::string& text, uint16_t service = 6) {
    return Wire(KxTest::YmsgPacketBuilder().Service(service).Pair(1, "alice").Pair(5, "bob").Pair(14, text));
}

// The log lines this process wrote, in order, from every file of the log folder.
std::vector<std::string> OwnLogLines() {
    char pid[16];
    snprintf(pid, sizeof pid, " %04x:", static_cast<unsigned>(GetCurrentProcessId()));
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(KxTest::ExecutableFolder() + "log", error))
        files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    std::vector<std::string> lines;
    for (const std::string& file : files) {
        const std::string text = KxTest::ReadFile(file);
        size_t from = 0;
        while (from < text.size()) {
            size_t end = text.find('\n', from);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(from, end - from);
            // The time stamp's 23 characters, then the process id.
            if (line.compare(23, strlen(pid), pid) == 0)
                lines.push_back(line);
            from = end + 1;
        }
    }
    return lines;
}

const char* LevelName(Level level) { return level == kTrace ? ".w." : level == kInfo ? "@@@" : "!!!"; }

bool Written(const std::vector<std::string>& lines, const Line& wanted) {
    const bool prefix = !wanted.text.empty() && wanted.text.back() == '*';
    const std::string message = prefix ? wanted.text.substr(0, wanted.text.size() - 1) : wanted.text + " - ";
    const std::string needle = std::string(" ") + LevelName(wanted.level) + " <KxphYmsg> " + message;
    for (const std::string& line : lines) {
        if (line.find(needle) != std::string::npos)
            return true;
    }
    return false;
}

// Waits until the module wrote the line after the first `from` lines (5 s at most): what a row does
// next must come after it.
bool WaitForLine(const Line& line, size_t from) {
    for (int i = 0; i < 500; ++i) {
        std::vector<std::string> lines = OwnLogLines();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())));
        if (Written(lines, line))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool WrittenAtAnyLevel(const std::vector<std::string>& lines, const std::string& message) {
    for (const std::string& line : lines) {
        if (line.find(" <KxphYmsg> " + message) != std::string::npos)
            return true;
    }
    return false;
}

// The host: the recording host of the shared test library, with a configuration to close at Init
// (one entry of which the host fails to close) or a failing configuration query.
struct ConfigHost {
    int32_t sizeAnswer = -2;
    int32_t readAnswer = 0;
    std::vector<uint8_t> config;
} g_config;

int32_t KXPH_CDECL QueryConfig(uint32_t, uint32_t, void* buffer, uint32_t* size) {
    if (!buffer) {
        *size = static_cast<uint32_t>(g_config.config.size());
        return g_config.sizeAnswer;
    }
    if (g_config.readAnswer != 0)
        return g_config.readAnswer;
    memcpy(buffer, g_config.config.data(), g_config.config.size());
    ConfigBlob* blob = static_cast<ConfigBlob*>(buffer);
    blob->pEntries = reinterpret_cast<ProcessEntry*>(static_cast<uint8_t*>(buffer) + sizeof(ConfigBlob));
    return 0;
}

int32_t KXPH_CDECL CloseConnectionByName(const ProcessEntry* entry) {
    return (entry->flags & kProcessEntryImage) == 0 && strcmp(entry->name.szProcessName, "stubborn.exe") == 0;
}

ScanContext KXPH_CDECL NoScanContext(uint32_t) { return 0; }

struct Module {
    HMODULE handle = nullptr;
    KxphInitFn init = nullptr;
    KxphMainFn main = nullptr;
    KxphExitFn exit = nullptr;
    KxphDisconnectAllSessionsFn disconnectAll = nullptr;

    template <typename Fn>
    Fn Entry(const char* name) {
        FARPROC proc = GetProcAddress(handle, name);
        Fn fn = nullptr;
        memcpy(&fn, &proc, sizeof fn);
        return fn;
    }
    bool Load() {
        handle = LoadLibraryA((KxTest::ExecutableFolder() + "KxphYmsg" KX_DLL_SUFFIX).c_str());
        if (!handle)
            return false;
        init = Entry<KxphInitFn>("KxphInit");
        main = Entry<KxphMainFn>("KxphMain");
        exit = Entry<KxphExitFn>("KxphExit");
        disconnectAll = Entry<KxphDisconnectAllSessionsFn>("KxphDisconnectAllSessions");
        return init && main && exit && disconnectAll;
    }
    ~Module() {
        if (handle)
            FreeLibrary(handle);
    }
};

int Init(Module& module, KxTest::RecordingHost& host) {
    host.table.queryConfig = QueryConfig;
    host.table.closeConnectionByName = CloseConnectionByName;
    HandlerInfo info = {};
    info.nHandlerId = 5;
    strcpy(info.szName, "ymsg");
    return module.init(host.Table(), &info);
}

// One connection through KxphMain between raw sockets of the test: the client's end, and the
// server's end that the module connected to.
class Connection {
public:
    Connection(Module& module, uint32_t mode, bool reload = false) {
        m_client = KxTest::Connect(m_front.Address(), m_front.AddressLength());
        m_accepted = m_front.Accept();
        m_conn.inspectionMode = mode;
        m_conn.reloadConfig = reload ? 1 : 0;
        m_thread = std::thread(
            [this, &module] { m_result = module.main(m_accepted, m_back.Address(), m_back.AddressLength(), &m_conn); });
        m_server = m_back.AcceptWithin(2000);
    }
    ~Connection() { End(); }
    bool Ok() const { return m_client != INVALID_SOCKET && m_server != INVALID_SOCKET; }
    bool Send(const std::string& bytes) { return KxTest::SendAll(m_client, bytes); }
    bool ServerSend(const std::string& bytes) { return KxTest::SendAll(m_server, bytes); }
    std::string ServerReceives(size_t n) { return KxTest::ReceiveBytes(m_server, n); }
    std::string ClientReceives(size_t n) { return KxTest::ReceiveBytes(m_client, n); }
    std::string ClientReceivesWithin(int ms) { return KxTest::ReceiveAny(m_client, ms); }
    bool ClientSeesTheClose() { return KxTest::WaitPeerClosed(m_client); }
    // The client closes; the session ends and KxphMain returns.
    void End() {
        KxTest::CloseSocket(m_client);
        if (m_thread.joinable())
            m_thread.join();
        // Without a session KxphMain leaves the socket to its caller.
        if (m_result != 0)
            KxTest::CloseSocket(m_accepted);
        KxTest::CloseSocket(m_server);
    }
    int Result() const { return m_result; }

private:
    KxTest::Listener m_front;
    KxTest::Listener m_back;
    SOCKET m_client = INVALID_SOCKET;
    SOCKET m_accepted = INVALID_SOCKET;
    SOCKET m_server = INVALID_SOCKET;
    ConnectionInfo m_conn = {};
    std::thread m_thread;
    std::atomic<int> m_result{1234};
};

struct LogRow {
    const char* name;
    std::function<void()> provoke;
    std::vector<Line> written;
    std::vector<std::string> absent;
};

void Check(const LogRow& row, size_t before) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> lines = OwnLogLines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(before, lines.size())));
    std::string shown;
    for (const std::string& line : lines)
        shown += line.substr(std::min<size_t>(line.size(), 34)) + "\n";
    for (const Line& line : row.written)
        EXPECT_TRUE(Written(lines, line)) << LevelName(line.level) << " " << line.text << "\nin:\n" << shown;
    for (const std::string& text : row.absent)
        EXPECT_FALSE(WrittenAtAnyLevel(lines, text)) << "written: " << text << "\nin:\n" << shown;
}

void RunRows(const std::vector<LogRow>& rows) {
    for (const LogRow& row : rows) {
        const size_t before = OwnLogLines().size();
        row.provoke();
        Check(row, before);
    }
}

class ModuleLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
};

TEST_F(ModuleLogTest, EveryLineOfAConnectionsLifeAtItsLevel) {
    KxTest::RecordingHost host;
    host.BlockTextContaining("block");
    Module module;
    g_config = ConfigHost();
    g_config.config = ModuleConfig::TwoProcessesAndAnImage();
    ASSERT_TRUE(module.Load());
    const std::string hello = Message("hello");
    const std::vector<LogRow> rows = {
        {"the handler starts and closes the listed processes' connections",
         [&] { ASSERT_EQ(0, Init(module, host)); },
         {{kInfo, "Init Yahoo messenger handler."},
          {kTrace, "KxphInit() called"},
          {kTrace, "Call LoadConfig()"},
          {kTrace, "LoadConfig() returned"},
          {kTrace, "KxphInit() returns 0"},
          {kInfo, "Entering CYmsgHandler::Init"},
          {kInfo, "closeConnectionByName() for proc[messenger.exe]"},
          {kInfo, "closeConnectionByName() for proc[stubborn.exe]"},
          {kInfo, "closeConnectionByName() failed"},
          {kInfo, "closeConnectionByName() for img[ypager.exe]"}},
         {"LoadConfig() failed", "Failed to query the config size", "Failed to read config data"}},
        {"an outbound message scanned, passed and forwarded",
         [&] {
             Connection c(module, 0);
             ASSERT_TRUE(c.Ok());
             ASSERT_TRUE(c.Send(hello));
             EXPECT_EQ(hello, c.ServerReceives(hello.size()));
         },
         {{kInfo, "Init Yahoo messenger handler."},
          {kTrace, "KxphMain(): called (sock=*"},
          {kTrace, "KxphMain(): Insert Session: *"},
          {kInfo, "<-- CYmsgSession::OnReceive() in"},
          {kInfo, "Entering CreatePacketHandler."},
          {kInfo, "Entering CYmsgServiceSession::IsTargetSession()"},
          {kInfo, "Leaving CYmsgServiceSession::IsTargetSession()"},
          {kInfo, "Created Ymsg service session"},
          {kInfo, "Leaving CreatePacketHandler."},
          {kInfo, "This is outbound packet"},
          {kTrace, "Entering CYmsgServiceSocket::RecvServicePacket"},
          {kTrace, "Leaving CYmsgServiceSocket::RecvServicePacket"},
          {kInfo, "ScanPacket():YMSG Service Type=6"},
          {kInfo, "Outbound packet for handler."},
          {kInfo, "Process packet with service type 6"},
          {kTrace, "Entering ReceivePacketContent"},
          {kTrace, "Leaving ReceivePacketContent, Result=SUCCESS"},
          {kInfo, "Entering ProcessMsgService(...)"},
          {kInfo, "Call scan()"},
          {kInfo, "Leaving ProcessMsgService(...)"},
          {kInfo, "Message is processed."},
          {kInfo, "Ymsg Message Packet is not blocked, sending packet."},
          {kTrace, "CYmsgServiceSocket::SendPacket: Entering send packet."},
          {kInfo, "SendPacket: send packet data"},
          {kInfo, ">>> dump memory*"},
          {kInfo, "CYmsgServiceSocket::SendPacket: Send data stored in local packet."},
          {kTrace, "CYmsgServiceSocket::SendPacket: Leaving send packet."},
          {kInfo, "CYmsgSession::OnReceive() out -->"},
          {kInfo, "CYmsgSession::CloseSession() is called."},
          {kTrace, "KxphMain(): Remove Session: *"},
          {kTrace, "KxphMain(): returns 0"}},
         {"Message needs to be blocked.", "Ymsg Message Packet is blocked", "ScanPacket failed with",
          "SendPacket failed with", "*** ScanPacket error", "KxphMain(): CProxySession::Create() failed",
          "Failed to send ymsg packet", "Failed to flush send buffer", "ScanPacket(): waiting for the rest"}},
        {"a blocked message dropped",
         [&] {
             Connection c(module, 0);
             ASSERT_TRUE(c.Ok());
             ASSERT_TRUE(c.Send(Message("please block me") + hello));
             EXPECT_EQ(hello, c.ServerReceives(hello.size()));
         },
         {{kInfo, "Message needs to be blocked."}, {kInfo, "Ymsg Message Packet is blocked"}},
         {"ScanPacket failed with", "SendPacket failed with"}},
        {"a message cut across receives waits for its rest",
         [&] {
             Connection c(module, 0);
             ASSERT_TRUE(c.Ok());
             const size_t from = OwnLogLines().size();
             ASSERT_TRUE(c.Send(hello.substr(0, 30)));
             // The rest goes once the module has taken the first part in, however long that takes.
             EXPECT_TRUE(
                 WaitForLine({kInfo, "ScanPacket(): waiting for the rest of a packet (30 byte(s) so far)"}, from));
             ASSERT_TRUE(c.Send(hello.substr(30)));
             EXPECT_EQ(hello, c.ServerReceives(hello.size()));
         },
         {{kInfo, "ScanPacket(): waiting for the rest of a packet (30 byte(s) so far)"}},
         {}},
        {"a message from the server neither parsed nor scanned",
         [&] {
             Connection c(module, 0);
             ASSERT_TRUE(c.Ok());
             ASSERT_TRUE(c.Send(hello));
             EXPECT_EQ(hello, c.ServerReceives(hello.size()));
             const std::string inbound = Message("block this inbound");
             ASSERT_TRUE(c.ServerSend(inbound));
             EXPECT_EQ(inbound, c.ClientReceives(inbound.size()));
         },
         {{kInfo, "This is inbound packet"},
          {kInfo, "Inbound packet for handler."},
          {kInfo, "CYmsgServiceSocket::SendPacket: SkipData, size=" +
                      std::to_string(Message("block this inbound").size()) + "."}},
         {"Message needs to be blocked."}},
        {"services other than the chat messages",
         [&] {
             Connection c(module, 0);
             ASSERT_TRUE(c.Ok());
             const std::string ping = Wire(KxTest::YmsgPacketBuilder().Service(18).Pair(1, "alice"));
             ASSERT_TRUE(c.Send(ping));
             EXPECT_EQ(ping, c.ServerReceives(ping.size()));
         },
         {{kInfo, "ScanPacket():YMSG Service Type=18"}, {kInfo, "ScanPacket():Skip YMSG Service Type=18"}},
         {"Outbound packet for handler.", "Call scan()"}},
        {"a peer-to-peer packet with and without a packet inside",
         [&] {
             Connection c(module, 0);
             ASSERT_TRUE(c.Ok());
             const std::string outer = Wire(KxTest::YmsgPacketBuilder().Service(75).Pair(4, "alice").Pair(5, "bob"));
             const std::string typing =
                 Wire(KxTest::YmsgPacketBuilder().Service(75).Pair(4, "alice").Pair(5, "bob").Pair(13, "1"));
             ASSERT_TRUE(c.Send(outer + hello));
             EXPECT_EQ(outer + hello, c.ServerReceives(outer.size() + hello.size()));
             ASSERT_TRUE(c.Send(typing));
             EXPECT_EQ(typing, c.ServerReceives(typing.size()));
         },
         {{kInfo, "Process packet with service type 75"},
          {kTrace, "Entering ReceiveP2PContent"},
          {kTrace, "Leaving ReceiveP2PContent, Result=SUCCESS"},
          {kTrace, "Leaving ReceiveP2PContent, Result=FAILURE"},
          {kError, "*** ScanPacket error: -1"}},
         {"ScanPacket failed with", "SendPacket failed with"}},
        {"a message without content",
         [&] {
             Connection c(module, 0);
             ASSERT_TRUE(c.Ok());
             const std::string empty = Wire(KxTest::YmsgPacketBuilder().Service(6));
             ASSERT_TRUE(c.Send(empty));
             EXPECT_EQ(empty, c.ServerReceives(empty.size()));
         },
         {{kError, "Fail to parse content."}, {kError, "*** ScanPacket error: -1"}},
         {"Call scan()"}},
        {"a stream that is not YMSG",
         [&] {
             Connection c(module, 0);
             ASSERT_TRUE(c.Ok());
             const std::string request = "GET / HTTP/1.0\r\n\r\n";
             ASSERT_TRUE(c.Send(request));
             EXPECT_EQ(request, c.ServerReceives(request.size()));
         },
         {{kInfo, "Entering CYmsgServiceSession::IsTargetSession()"},
          {kInfo, "Not YMSG packet."},
          {kInfo, "Created Skip session and ignore it"},
          {kInfo, "Skipping 18 byte(s) data"}},
         {"Created Ymsg service session", "Leaving CYmsgServiceSession::IsTargetSession()"}},
        {"a first receive of three bytes, then the close",
         [&] {
             Connection c(module, 0);
             ASSERT_TRUE(c.Ok());
             ASSERT_TRUE(c.Send("YMS"));
             c.End();
         },
         {{kError, "IsTargetSession(): Fail to get buffer header part."},
          {kInfo, "Created Skip session and ignore it"}},
         {"Not YMSG packet.", "Created Ymsg service session"}},
        {"a connection not to be inspected",
         [&] {
             Connection c(module, 2);
             ASSERT_TRUE(c.Ok());
             ASSERT_TRUE(c.Send(hello));
             EXPECT_EQ(hello, c.ServerReceives(hello.size()));
         },
         {{kInfo, "Created Skip session and ignore it"}},
         {"Entering CYmsgServiceSession::IsTargetSession()", "Created Ymsg service session"}},
        {"the server side is the outbound one",
         [&] {
             Connection c(module, 1);
             ASSERT_TRUE(c.Ok());
             ASSERT_TRUE(c.Send(hello));
             EXPECT_EQ(hello, c.ServerReceives(hello.size()));
             const size_t from = OwnLogLines().size();
             ASSERT_TRUE(c.ServerSend(Message("block me")));
             EXPECT_TRUE(WaitForLine({kInfo, "Message needs to be blocked."}, from));
             EXPECT_EQ("", c.ClientReceivesWithin(100));
         },
         {{kInfo, "This is inbound packet"},
          {kInfo, "This is outbound packet"},
          {kInfo, "Message needs to be blocked."}},
         {}},
        {"a connection that asks for a reload",
         [&] {
             Connection c(module, 0, true);
             ASSERT_TRUE(c.Ok());
         },
         {{kTrace, "KxphMain(): called (sock=*"}, {kTrace, "Call ReloadConfig()"}, {kTrace, "ReloadConfig() returned"}},
         {"ReloadConfig() failed"}},
        {"the host sends nothing more to the server: the flush fails",
         [&] {
             Connection c(module, 0);
             ASSERT_TRUE(c.Ok());
             shutdown(host.lastSocket.load(), SD_SEND);
             ASSERT_TRUE(c.Send(hello));
             EXPECT_TRUE(c.ClientSeesTheClose());
         },
         {{kError, "Failed to flush send buffer: [Outbound] *"},
          {kError, "SendPacket failed with -11"},
          {kInfo, "CYmsgSession::CloseSession() is called."}},
         {"KxphMain(): CProxySession::Create() failed"}},
        {"the host sends nothing more to the server: a message past the send buffer fails",
         [&] {
             Connection c(module, 0);
             ASSERT_TRUE(c.Ok());
             shutdown(host.lastSocket.load(), SD_SEND);
             ASSERT_TRUE(c.Send(Message(std::string(6000, 'x'))));
             EXPECT_TRUE(c.ClientSeesTheClose());
         },
         {{kError, "Failed to send ymsg packet: [Outbound] *"}, {kError, "SendPacket failed with -11"}},
         {}},
        {"no scan context from the host",
         [&] {
             const auto create = host.table.createScanContext;
             host.table.createScanContext = NoScanContext;
             Connection c(module, 0);
             c.End();
             host.table.createScanContext = create;
             EXPECT_EQ(-1, c.Result());
         },
         {{kError, "Failed to initialize session"}, {kError, "KxphMain(): Failed to create new session"}},
         {"KxphMain(): Insert Session"}},
        {"disconnect-all",
         [&] { EXPECT_EQ(0, module.disconnectAll()); },
         {{kInfo, "Call Base main function for create new session."},
          {kTrace, "KxphDisconnectAllSessions() called"},
          {kTrace, "KxphDisconnectAllSessions() return 0"}},
         {}},
        {"the exit: the log closes before the handler's exit",
         [&] { EXPECT_EQ(0, module.exit()); },
         {{kInfo, "Exit Yahoo messenger handler."}},
         {"KxphExit() called", "Call ReleaseConfig()", "ReleaseConfig() returned", "KxphExit() returns"}},
    };
    RunRows(rows);
}

TEST_F(ModuleLogTest, InitTellsWhatTheHostsConfigurationQueryAnswered) {
    struct Case {
        const char* name;
        int32_t sizeAnswer, readAnswer, result;
        std::vector<Line> written;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"the size query fails", -1, 0, -1, {{kInfo, "Failed to query the config size: -1"}}, {"Failed to read"}},
        {"the read fails", -2, 5, 5, {{kInfo, "Failed to read config data: 5"}}, {"closeConnectionByName()"}},
        // Any answer but "too small" ends Init with that answer, 0 too (no configuration then).
        {"the host has no configuration",
         0,
         0,
         0,
         {{kInfo, "Failed to query the config size: 0"}},
         {"Failed to read", "closeConnectionByName()"}},
    };
    for (const Case& k : cases) {
        // Loaded afresh each time, as a host that starts again would.
        KxTest::RecordingHost host;
        Module module;
        ASSERT_TRUE(module.Load());
        g_config = ConfigHost();
        g_config.config = ModuleConfig::TwoProcessesAndAnImage();
        g_config.sizeAnswer = k.sizeAnswer;
        g_config.readAnswer = k.readAnswer;
        std::vector<Line> written = k.written;
        written.push_back({kInfo, "Entering CYmsgHandler::Init"});
        const LogRow row = {k.name, [&] { EXPECT_EQ(k.result, Init(module, host)); }, written, k.absent};
        RunRows({row});
        EXPECT_EQ(0, module.exit());
    }
}

} // namespace
