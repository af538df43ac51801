// The module as a host sees it: loaded with LoadLibrary, driven through its four exports with a
// host table of this test, with a YMSG client and server of the test on either side.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostRecords.h"
#include "KxPlatform.h"
#include "ModuleConfig.h"
#include "RecordingHost.h"
#include "YmsgBuilders.h"
#include "YmsgClient.h"
#include "YmsgServer.h"
#include "KxTestFiles.h"
#include "KxTestSockets.h"

using namespace std::chrono_literals;
using namespace ymsgpeer;

namespace {

// The same tests run twice: here against a module with no KxProxy.ini (the chat messages are
// inspected, no log), and from a folder of its own whose KxProxy.ini sets "[Inspection]
// Scope=all-text" and the log at every level: the decisions must not depend on the log.
#ifdef KX_MODULE_TEST_ALL_TEXT
const bool kAllText = true;
#else
const bool kAllText = false;
#endif

struct Scan {
    uint32_t kind, count, itemSize;
    bool hasText;
    std::string text, id;
    uint32_t textLength, idLength;
};

// The host side of the tests: the shared recording host (its scanner blocks texts containing
// "block"), plus the configuration query and the process closing that only these tests use.
struct Host {
    KxTest::RecordingHost recording;
    std::mutex lock;
    std::vector<std::string> closedNames;
    std::vector<uint8_t> config;
} g_host;

int32_t KXPH_CDECL QueryConfig(uint32_t id, uint32_t, void* buffer, uint32_t* size) {
    if (id != 10000 + 5)
        return -1;
    if (!buffer) {
        *size = static_cast<uint32_t>(g_host.config.size());
        return -2;
    }
    if (*size < g_host.config.size())
        return -1;
    memcpy(buffer, g_host.config.data(), g_host.config.size());
    // The entries follow the record in the same buffer.
    ConfigBlob* blob = static_cast<ConfigBlob*>(buffer);
    blob->pEntries = reinterpret_cast<ProcessEntry*>(static_cast<uint8_t*>(buffer) + sizeof(ConfigBlob));
    return 0;
}

int32_t KXPH_CDECL CloseConnectionByName(const ProcessEntry* entry) {
    std::string name;
    if (entry->flags & kProcessEntryImage) {
        for (const char16_t* p = entry->name.image.szImageName; *p; ++p)
            name += static_cast<char>(*p);
        name = "img:" + name;
    } else {
        name = std::string("proc:") + entry->name.szProcessName;
    }
    std::lock_guard<std::mutex> l(g_host.lock);
    g_host.closedNames.push_back(name);
    return name == "proc:stubborn.exe" ? 1 : 0;
}

struct Module {
    HMODULE handle = nullptr;
    KxphInitFn init = nullptr;
    KxphMainFn main = nullptr;
    KxphExitFn exit = nullptr;
    KxphDisconnectAllSessionsFn disconnectAll = nullptr;
} g_module;

class ModuleEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        std::string path = KxTest::ExecutableFolder() + "KxphYmsg" KX_DLL_SUFFIX;
        g_module.handle = LoadLibraryA(path.c_str());
        ASSERT_NE(g_module.handle, nullptr) << path << " error " << GetLastError();
        g_module.init =
            reinterpret_cast<KxphInitFn>(reinterpret_cast<void*>(GetProcAddress(g_module.handle, "KxphInit")));
        g_module.main =
            reinterpret_cast<KxphMainFn>(reinterpret_cast<void*>(GetProcAddress(g_module.handle, "KxphMain")));
        g_module.exit =
            reinterpret_cast<KxphExitFn>(reinterpret_cast<void*>(GetProcAddress(g_module.handle, "KxphExit")));
        g_module.disconnectAll = reinterpret_cast<KxphDisconnectAllSessionsFn>(
            reinterpret_cast<void*>(GetProcAddress(g_module.handle, "KxphDisconnectAllSessions")));
        ASSERT_TRUE(g_module.init && g_module.main && g_module.exit && g_module.disconnectAll);

        // Before KxphInit no host table is known: the calls do nothing harmful.
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        ConnectionInfo conn = {};
        EXPECT_EQ(g_module.main(INVALID_SOCKET, reinterpret_cast<sockaddr*>(&address), sizeof address, &conn), -1);
        EXPECT_EQ(g_module.disconnectAll(), 0);

        g_host.recording.table.queryConfig = QueryConfig;
        g_host.recording.table.closeConnectionByName = CloseConnectionByName;
        g_host.recording.BlockTextContaining("block", true);
        g_host.config = ModuleConfig::TwoProcessesAndAnImage();
        HandlerInfo info = {};
        info.nHandlerId = 5;
        strcpy(info.szName, "ymsg");
        ASSERT_EQ(g_module.init(g_host.recording.Table(), &info), 0);
    }
    void TearDown() override {
        EXPECT_EQ(g_module.exit(), 0);
        EXPECT_EQ(g_host.recording.ContextsOpen(), 0) << "every scan context went back to the host";
        FreeLibrary(g_module.handle);
    }
};

::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new ModuleEnvironment);

// One connection through KxphMain: a YMSG client of the test connects to a listener of the test
// host, which hands the accepted socket to the module, which connects to the YMSG server.
class Connection {
public:
    explicit Connection(uint32_t mode = 0, bool reload = false) {
        EXPECT_TRUE(server.Start("127.0.0.1", 0));
        EXPECT_TRUE(client.Connect("127.0.0.1", listener.Port()));
        SOCKET accepted = listener.Accept();
        serverAddress.sin_family = AF_INET;
        serverAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        serverAddress.sin_port = htons(server.Port());
        conn.inspectionMode = mode;
        conn.reloadConfig = reload ? 1 : 0;
        conn.hostTag = 77;
        thread = std::thread([this, accepted] {
            result =
                g_module.main(accepted, reinterpret_cast<const sockaddr*>(&serverAddress), sizeof serverAddress, &conn);
        });
        EXPECT_TRUE(server.WaitForConnections(1, 5s));
    }
    ~Connection() {
        client.Close();
        if (thread.joinable())
            thread.join();
        server.Stop();
    }
    // Waits until the server received `bytes` bytes in all (and a little longer, so that a byte
    // too many would show).
    std::string ServerReceived(size_t bytes) {
        server.WaitForBytes(0, bytes, 5s);
        std::this_thread::sleep_for(100ms);
        return server.Received(0);
    }

    YmsgServer server;
    YmsgClient client;
    KxTest::Listener listener{false, 1};
    sockaddr_in serverAddress = {};
    ConnectionInfo conn = {};
    std::thread thread;
    std::atomic<int> result{1234};
};

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override { g_host.recording.ClearScans(); }
    // The recorded scans, with the text as the module's zero-terminated string.
    std::vector<Scan> Scans() {
        std::vector<Scan> scans;
        for (const KxTest::RecordedScan& r : g_host.recording.Scans())
            scans.push_back(
                {r.kind, r.count, r.itemSize, !r.textIsNull, r.zeroTerminatedText, r.id, r.textLength, r.idLength});
        return scans;
    }
};

TEST_F(ModuleTest, InitAskedTheHostToCloseEveryListedProcessAndImage) {
    std::lock_guard<std::mutex> l(g_host.lock);
    std::vector<std::string> expected = {"proc:messenger.exe", "proc:stubborn.exe", "img:ypager.exe"};
    EXPECT_EQ(g_host.closedNames, expected) << "a failing entry does not stop the others";
}

TEST_F(ModuleTest, OutgoingMessageIsScannedWithCleanTextAndRecipient) {
    Connection c;
    std::string bytes =
        MakeMessage("alice", "bob", "\x1b[1m<font face=\"Arial\" size=\"10\">hello</font>\x1b[x1m").Encode();
    ASSERT_TRUE(c.client.Send(bytes));
    EXPECT_EQ(c.ServerReceived(bytes.size()), bytes) << "forwarded byte for byte";
    std::vector<Scan> scans = Scans();
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].kind, 6u);
    EXPECT_EQ(scans[0].count, 1u);
    EXPECT_EQ(scans[0].itemSize, static_cast<uint32_t>(sizeof(ScanItem)));
    EXPECT_EQ(scans[0].text, "hello");
    EXPECT_EQ(scans[0].textLength, 5u);
    EXPECT_EQ(scans[0].id, "bob");
    EXPECT_EQ(scans[0].idLength, 3u);
}

TEST_F(ModuleTest, BlockedMessageIsDroppedAndTheNextOnePasses) {
    Connection c;
    std::string blocked = MakeMessage("alice", "bob", "please block me").Encode();
    std::string innocent = MakeMessage("alice", "bob", "hi again").Encode();
    ASSERT_TRUE(c.client.Send(blocked));
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(c.client.Send(innocent));
    EXPECT_EQ(c.ServerReceived(innocent.size()), innocent);
    EXPECT_EQ(Scans().size(), 2u);
}

TEST_F(ModuleTest, InboundMessagesAreNotScanned) {
    Connection c;
    std::string login = MakeMessage("alice", "bob", "first").Encode();
    ASSERT_TRUE(c.client.Send(login)); // the first arrival chooses the YMSG worker
    c.ServerReceived(login.size());
    std::string inbound = MakeMessage("bob", "alice", "block this inbound").Encode();
    ASSERT_TRUE(c.server.Send(0, inbound));
    ASSERT_TRUE(c.client.WaitForBytes(inbound.size(), 5s));
    EXPECT_EQ(c.client.Received(), inbound);
    EXPECT_EQ(Scans().size(), 1u);
}

TEST_F(ModuleTest, InspectionModeOneScansTheServerSide) {
    Connection c(1);
    std::string fromClient = MakeMessage("alice", "bob", "block? not scanned here").Encode();
    ASSERT_TRUE(c.client.Send(fromClient));
    EXPECT_EQ(c.ServerReceived(fromClient.size()), fromClient);
    std::string fromServer = MakeMessage("carol", "dave", "block me").Encode();
    ASSERT_TRUE(c.server.Send(0, fromServer));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(c.client.ByteCount(), 0u) << "socket 1 is the outbound side in mode 1";
    std::vector<Scan> scans = Scans();
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].id, "dave");
}

TEST_F(ModuleTest, InspectionModeTwoAndNonYmsgStreamsAreRelayedUntouched) {
    {
        Connection c(2);
        std::string bytes = MakeMessage("alice", "bob", "block me").Encode();
        ASSERT_TRUE(c.client.Send(bytes));
        EXPECT_EQ(c.ServerReceived(bytes.size()), bytes);
    }
    {
        Connection c(0);
        std::string notYmsg = "GET / HTTP/1.0\r\n\r\n";
        std::string later = MakeMessage("alice", "bob", "block me").Encode();
        ASSERT_TRUE(c.client.Send(notYmsg));
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(c.client.Send(later));
        EXPECT_EQ(c.ServerReceived(notYmsg.size() + later.size()), notYmsg + later);
    }
    EXPECT_TRUE(Scans().empty());
}

TEST_F(ModuleTest, PeerToPeerPacketsScanTheirInnerMessage) {
    Connection c;
    std::string wrapped = MakeP2PWrapped(75, MakeMessage("alice", "bob", "inner block"));
    std::string bare = MakeTyping("alice", "bob", true).Encode();
    ASSERT_TRUE(c.client.Send(bare)); // no inner packet: forwarded unscanned
    c.ServerReceived(bare.size());
    ASSERT_TRUE(c.client.Send(wrapped));
    EXPECT_EQ(c.ServerReceived(bare.size()), bare) << "the blocked unit (outer and inner) is gone";
    std::vector<Scan> scans = Scans();
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].text, "inner block");
}

TEST_F(ModuleTest, BlockedPacketThatArrivedWithAnInnocentOneDropsOnlyItself) {
    Connection c;
    std::string blocked = MakeMessage("alice", "bob", "block me").Encode();
    std::string innocent = MakeMessage("alice", "carol", "fine").Encode();
    ASSERT_TRUE(c.client.Send(blocked + innocent));
    EXPECT_EQ(c.ServerReceived(innocent.size()), innocent);
}

TEST_F(ModuleTest, BlockedPacketSplitByTheReceiveBoundaryLeavesNoTail) {
    Connection c;
    std::string blocked = MakeMessage("alice", "bob", "block me please").Encode();
    std::string innocent = MakeMessage("alice", "carol", "fine").Encode();
    // The first receive ends inside the blocked packet; its tail comes with the innocent one.
    ASSERT_TRUE(c.client.SendSplit(blocked + innocent, {blocked.size() - 7}, 200ms));
    EXPECT_EQ(c.ServerReceived(innocent.size()), innocent);
}

TEST_F(ModuleTest, TwoPacketsInOneReceiveAndSplitPacketsAreForwardedIntact) {
    Connection c;
    std::string a = MakeMessage("alice", "bob", "one").Encode();
    std::string b = MakeMessage("alice", "bob", "two").Encode();
    std::string d = MakeMessage("alice", "bob", "three").Encode();
    ASSERT_TRUE(c.client.Send(a + b));
    ASSERT_TRUE(c.client.SendSplit(d, {5, 23}, 100ms));
    EXPECT_EQ(c.ServerReceived(a.size() + b.size() + d.size()), a + b + d);
    std::vector<Scan> scans = Scans();
    ASSERT_FALSE(scans.empty());
    EXPECT_EQ(scans[0].text, "one");
}

TEST_F(ModuleTest, DisconnectAllClosesRunningYmsgSessions) {
    auto first = std::make_unique<Connection>();
    auto second = std::make_unique<Connection>();
    for (Connection* c : {first.get(), second.get()}) {
        std::string bytes = MakeMessage("alice", "bob", "hello").Encode();
        ASSERT_TRUE(c->client.Send(bytes));
        c->ServerReceived(bytes.size());
    }
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(g_module.disconnectAll(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    for (Connection* c : {first.get(), second.get()}) {
        EXPECT_TRUE(c->client.WaitForClose(5s));
        EXPECT_TRUE(c->server.WaitForClose(0, 5s));
        c->thread.join();
        EXPECT_EQ(c->result.load(), 0);
    }
}

// Tried as someone who wants a blocked word through would: each stream below hides a message
// holding "block" from an inspection that reads less than the server does. Each must be dropped,
// alone, and the message behind it must arrive byte for byte.
struct EvasionCase {
    const char* name;
    std::string attack;       // what the client sends before the innocent message
    std::string forwarded;    // the part of it that must reach the server
    std::vector<size_t> cuts; // where the client's writes end (each a receive of its own)
};

std::string Wire(const YmsgPacket& packet) { return packet.Encode(); }

YmsgPacket Message6(const std::string& text) { return MakeMessage("alice", "bob", text); }

// A type-75 packet whose whole size is `size`, carrying padding in an unwanted key.
std::string OuterOfSize(uint16_t service, size_t size) {
    YmsgPacket outer(service, kClientNotifyStatus);
    outer.Add(4, "alice").Add(5, "bob");
    const size_t base = Wire(outer).size() + 2 + 4; // key "13", two separators
    outer.Add(13, std::string(size - base, 'p'));
    return Wire(outer);
}

std::vector<EvasionCase> EvasionCases() {
    const std::string blocked = Wire(Message6("please block me"));
    const std::string longBlocked = Wire(Message6("block " + std::string(6000, 'x')));
    const std::string p2pOuter = OuterOfSize(kServiceP2POffer, 4086);
    const std::string p2pInner = Wire(Message6("innocent inner"));
    YmsgPacket zeroLength(kServiceP2PNotify, kClientNotifyStatus);
    std::vector<EvasionCase> cases = {
        {"1 a message longer than the receive buffer", longBlocked, "", {}},
        {"2 an inner header across the buffer end", p2pOuter + p2pInner + blocked, p2pOuter + p2pInner, {}},
        {"3 a peer-to-peer packet of length 0 before it", Wire(zeroLength) + blocked, Wire(zeroLength), {}},
        {"4 a first receive of three bytes", blocked, "", {3}},
        {"5 stray bytes between packets", Wire(Message6("hi")) + "\r\n" + blocked, Wire(Message6("hi")) + "\r\n", {}},
    };
    const char* const markup[] = {
        "bl\x1b[#ff0000mock",
        "bl\x1b[31mock",
        "\x1b[lmbl\x1b[xlmock",
        "bl</font>ock",
        "<FONT face=\"x\">bl</FONT>ock",
        "<fade #ff0000,#00ff00>bl</fade>ock",
        "<alt #ff0000,#00ff00>bl</alt>ock",
        "bl<b>oc</b>k",
        "<I>b</i>lo<U>c</u><s>k</S>",
        "blo&#99;k",
        "bl&#x6f;ck",
        "bl&#111ck",
        "b\x01lock",
        // Erasures of the cleaning that join pieces into markup a reader never saw.
        "\x1b[\x1b[1mblockm",
        "<\x1b[1mb block>",
        "<b<font x> block>",
        "&#x\x1b[1mblock",
        "<fontblock>",
        // As libpurple renders: a quoted ">" inside a tag, its colour and sound tags.
        "bl<font face='>'>ock",
        "bl<b x='>'>ock",
        "bl</font x='>'>ock",
        "bl<red>ock",
        "bl</blue>ock",
        "bl<GREEN>ock",
        "bl<purple>o</yellow>c<snd>k",
        "bl<snd x>ock",
        // Text that libpurple shows where the module's own reading hides a tag.
        "<s block>",
        "<b\tblock>",
        "</i\nblock>",
        // HTML's references, which an HTML view decodes.
        "bl&lrm;ock",
        "bl&rlm;ock",
        "bl&NegativeThinSpace;ock",
        "bl&InvisibleTimes;ock",
        "bl&it;o&ic;c&af;k",
        "bl&ZeroWidthSpace;ock",
        "b&#108;ock",
        // Every tag and comment, which an HTML view hides.
        "bl<span>o<!-- -->ck",
    };
    for (const char* text : markup)
        cases.push_back({"6 markup inside the word", Wire(Message6(text)), "", {}});
    YmsgPacket zeroFirst(kServiceMessage, kClientMessageStatus);
    zeroFirst.Add(1, std::string("al\0ice", 6)).Add(5, "bob").Add(14, "block");
    YmsgPacket second(kServiceMessage, kClientMessageStatus);
    second.Add(1, "alice").Add(5, "bob").Add(14, "fine").Add(14, "block");
    YmsgPacket key16(kServiceMessage, kClientMessageStatus);
    key16.Add(1, "alice").Add(5, "bob").Add(16, "block");
    YmsgPacket spelled(kServiceMessage, kClientMessageStatus);
    spelled.Add(1, "alice").Add(5, "bob").Add("\n014", "block");
    const std::string sep = "\xC0\x80";
    YmsgPacket leading(kServiceMessage, kClientMessageStatus);
    leading.rawContent = sep + "x" + sep + "14" + sep + "block" + sep;
    YmsgPacket unclosed(kServiceMessage, kClientMessageStatus);
    unclosed.rawContent = "1" + sep + "alice" + sep + "5" + sep + "bob" + sep + "14" + sep + "block!";
    // Pairs that libpurple finds and the module's own walk does not: after an empty key or one of 63
    // bytes or more it steps over two bytes; in a content that starts with '9', over a 0x01.
    YmsgPacket emptyKey(kServiceMessage, kClientMessageStatus);
    emptyKey.rawContent = sep + "xx14" + sep + "block" + sep;
    YmsgPacket longKey(kServiceMessage, kClientMessageStatus);
    longKey.rawContent = std::string(70, '1') + sep + "xx14" + sep + "block" + sep;
    YmsgPacket notice(kServiceMessage, kClientMessageStatus);
    notice.rawContent = "9" + sep + "v" + sep + "\x01" + "14" + sep + "block" + sep;
    cases.push_back({"4 a key after an empty key", Wire(emptyKey), "", {}});
    cases.push_back({"4 a key after an overlong key", Wire(longKey), "", {}});
    cases.push_back({"4 a key after a 0x01", Wire(notice), "", {}});
    cases.push_back({"a content that opens with a separator", Wire(leading), "", {}});
    cases.push_back({"a last value without its separator", Wire(unclosed), "", {}});
    cases.push_back({"7 a zero byte in an earlier value", Wire(zeroFirst), "", {}});
    cases.push_back({"7 a second key-14 pair", Wire(second), "", {}});
    cases.push_back({"7 the text under key 16", Wire(key16), "", {}});
    cases.push_back({"7 the key spelled another way", Wire(spelled), "", {}});
    // The word in a packet sent after a lone peer-to-peer packet, which the peer reads as its inner.
    const std::string typing = Wire(MakeTyping("alice", "bob", true));
    YmsgPacket lateInner(10, kClientMessageStatus);
    lateInner.Add(5, "bob").Add(14, "block");
    cases.push_back({"a late inner packet", typing + Wire(lateInner), typing, {typing.size()}});
    // A peer-to-peer packet is a late inner packet too: its own text counts, inner packet or not.
    YmsgPacket lateP2P(kServiceP2PNotify, kClientMessageStatus);
    lateP2P.Add(5, "bob").Add(14, "block");
    // Sent alone too, so that the innocent message after it is its own late inner packet.
    cases.push_back({"a late peer-to-peer packet",
                     typing + Wire(lateP2P),
                     typing,
                     {typing.size(), typing.size() + Wire(lateP2P).size()}});
    return cases;
}

TEST_F(ModuleTest, NoSpellingOrCutOfABlockedMessageGetsThrough) {
    for (const EvasionCase& e : EvasionCases()) {
        SCOPED_TRACE(e.name + std::string(": ") + std::to_string(e.attack.size()) + " bytes");
        Connection c;
        const std::string innocent = Wire(Message6("innocent"));
        if (e.cuts.empty())
            ASSERT_TRUE(c.client.Send(e.attack + innocent));
        else
            ASSERT_TRUE(c.client.SendSplit(e.attack + innocent, e.cuts, 200ms));
        const std::string expected = e.forwarded + innocent;
        EXPECT_EQ(c.ServerReceived(expected.size()), expected);
    }
}

TEST_F(ModuleTest, EveryRecipientOfAMessageIsScanned) {
    Connection c;
    YmsgPacket twice(kServiceMessage, kClientMessageStatus);
    twice.Add(1, "alice").Add(5, "bob").Add(14, "hello").Add(5, "mallory");
    const std::string bytes = Wire(twice);
    ASSERT_TRUE(c.client.Send(bytes));
    EXPECT_EQ(c.ServerReceived(bytes.size()), bytes);
    std::vector<Scan> scans = Scans();
    ASSERT_EQ(scans.size(), 2u);
    EXPECT_EQ(scans[0].id, "bob");
    EXPECT_EQ(scans[1].id, "mallory");
    EXPECT_EQ(scans[1].text, "hello");
}

TEST_F(ModuleTest, LargestMessageIsScannedWholeAndForwardedByteForByte) {
    Connection c;
    const std::string text = std::string(64 * 1024 - 200, 'x') + " end";
    const std::string bytes = Wire(Message6(text));
    ASSERT_TRUE(c.client.Send(bytes));
    EXPECT_EQ(c.ServerReceived(bytes.size()), bytes);
    std::vector<Scan> scans = Scans();
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].text, text);
}

TEST_F(ModuleTest, WhatTheClientHeldWhenItClosedIsForwardedThenTheClose) {
    struct Case {
        const char* name;
        std::string tail; // sent last, then the client closes
        bool alone;       // nothing was sent before it
    };
    const std::string cut = Wire(Message6("cut short")).substr(0, 30);
    const Case cases[] = {
        {"a message that never completes", cut, false},
        {"a header's first bytes", cut.substr(0, 9), false},
        {"a lone first three bytes", "YMS", true},
        {"a lone first byte", "Y", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Connection c;
        const std::string first = k.alone ? std::string() : Wire(Message6("hello"));
        ASSERT_TRUE(c.client.Send(first + k.tail));
        std::this_thread::sleep_for(100ms);
        c.client.Close();
        EXPECT_TRUE(c.server.WaitForClose(0, 5s));
        EXPECT_EQ(c.server.Received(0), first + k.tail);
    }
}

// The services beside the chat messages that carry a person's text to another, each with its text
// under the key its packets use and the ids that say where it goes.
struct ServiceCase {
    uint16_t service;
    int textKey;
    std::vector<std::pair<int, std::string>> ids;
};

const ServiceCase kServicesWithText[] = {
    {0x1d, 14, {{57, "room"}, {53, "carol"}}}, // conference message
    {0x18, 58, {{52, "carol"}, {57, "room"}}}, // conference invitation
    {0x1c, 58, {{52, "dave"}, {57, "room"}}},  // more invited to a conference
    {0x1a, 14, {{57, "room"}}},                // conference declined
    {0x17, 14, {{5, "bob"}, {5, "carol"}}},    // mass message
    {0xa8, 117, {{104, "lobby"}}},             // chat-room comment
    {0x83, 14, {{7, "dave"}}},                 // buddy request
    {0xd6, 14, {{5, "bob"}}},                  // authorization request
    {0x03, 19, {}},                            // status messages
    {0x0a, 19, {}},
    {0xc6, 19, {}},
    {0xf0, 19, {}},
    {0x46, 14, {{5, "bob"}}},
    {0x46, 27, {{5, "bob"}}}, // file transfers: a message, the file's name
    {0x4d, 14, {{5, "bob"}}},
    {0xdc, 27, {{5, "bob"}}},
};

std::string ServicePacket(const ServiceCase& k, const std::string& text) {
    YmsgPacket packet(k.service, kClientMessageStatus);
    packet.Add(1, "alice");
    for (const auto& id : k.ids)
        packet.Add(id.first, id.second);
    packet.Add(k.textKey, text);
    return Wire(packet);
}

TEST_F(ModuleTest, EveryServiceThatCarriesAPersonsTextIsInspectedInTheAllTextScope) {
    for (const ServiceCase& k : kServicesWithText) {
        SCOPED_TRACE("service " + std::to_string(k.service) + " key " + std::to_string(k.textKey));
        g_host.recording.ClearScans();
        Connection c;
        const std::string blocked = ServicePacket(k, "please bl<red>ock me");
        const std::string innocent = Wire(Message6("innocent"));
        ASSERT_TRUE(c.client.Send(blocked + innocent));
        // Dropped alone with all-text; relayed untouched and not scanned with the chat messages only.
        const std::string expected = kAllText ? innocent : blocked + innocent;
        EXPECT_EQ(c.ServerReceived(expected.size()), expected);
        EXPECT_EQ(Scans().size(), kAllText ? 2u : 1u) << "the innocent message is scanned in either scope";
    }
}

TEST_F(ModuleTest, TheIdsOfEveryServiceAreScannedWithItsText) {
    if (!kAllText)
        GTEST_SKIP() << "the chat messages only are inspected here";
    for (const ServiceCase& k : kServicesWithText) {
        SCOPED_TRACE("service " + std::to_string(k.service));
        g_host.recording.ClearScans();
        Connection c;
        const std::string bytes = ServicePacket(k, "hello");
        ASSERT_TRUE(c.client.Send(bytes));
        EXPECT_EQ(c.ServerReceived(bytes.size()), bytes);
        std::vector<std::string> expected;
        for (const auto& id : k.ids) {
            if (std::find(expected.begin(), expected.end(), id.second) == expected.end())
                expected.push_back(id.second);
        }
        if (expected.empty())
            expected.push_back("");
        std::vector<std::string> ids;
        for (const Scan& scan : Scans()) {
            ids.push_back(scan.id);
            EXPECT_EQ(scan.text, "hello");
        }
        EXPECT_EQ(ids, expected);
    }
}

TEST_F(ModuleTest, TheHostSeesATextOnceAsItsReaderShowsIt) {
    struct Case {
        const char* name;
        std::string text;
        std::string scanned;
    };
    const Case cases[] = {
        {"a text that is no UTF-8, as its bytes", "caf\xE9 \x82\xA0", "caf\xE9 \x82\xA0"},
        {"the font tags clients write", "\x1b[1m<font face=\"Arial\" size=\"10\">hi</font>\x1b[x1m", "hi"},
        {"readers that differ, the module's own reading first", "hi<font face='>'>there", "hi'>there\nhithere"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        g_host.recording.ClearScans();
        Connection c;
        const std::string bytes = Wire(Message6(k.text));
        ASSERT_TRUE(c.client.Send(bytes));
        EXPECT_EQ(c.ServerReceived(bytes.size()), bytes);
        const std::vector<Scan> scans = Scans();
        ASSERT_EQ(scans.size(), 1u);
        EXPECT_EQ(scans[0].text, k.scanned);
    }
}

TEST_F(ModuleTest, AnIdLongerThanAScanItemCarriesItsLength) {
    g_host.recording.ClearScans();
    Connection c;
    const std::string id(40, 'r');
    YmsgPacket packet(kServiceMessage, kClientMessageStatus);
    packet.Add(1, "alice").Add(5, "  " + id + " ").Add(14, "hello");
    const std::string bytes = Wire(packet);
    ASSERT_TRUE(c.client.Send(bytes));
    EXPECT_EQ(c.ServerReceived(bytes.size()), bytes);
    const std::vector<Scan> scans = Scans();
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].id, id.substr(0, 31)) << "the blanks around it go, the buffer keeps 31 bytes";
    EXPECT_EQ(scans[0].idLength, 40u);
}

TEST_F(ModuleTest, TheLogIsWrittenAtTheLevelThisRunAsksFor) {
    // The decisions above are only shown level-independent when the level was really written.
    std::string log;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(KxTest::ExecutableFolder() + "log", error))
        log += KxTest::ReadFile(entry.path().string());
    if (kAllText)
        EXPECT_NE(log.find("Value found. Value=["), std::string::npos);
    else
        EXPECT_TRUE(log.empty());
}

} // namespace
