// ymsgpeer: a YMSG server or client on the command line, for the demo, manual runs and scripts.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PeerSocket.h"
#include "YmsgBuilders.h"
#include "YmsgClient.h"
#include "YmsgFramer.h"
#include "YmsgPacketText.h"
#include "YmsgServer.h"

using namespace ymsgpeer;

namespace {

const char kUsage[] =
    "usage:\n"
    "  ymsgpeer server --listen ADDR:PORT [--echo] [--record FILE] [--ignore-stdin]\n"
    "      Accepts YMSG clients on ADDR:PORT (port 0 picks a free one; IPv6 as [::1]:PORT) and\n"
    "      prints \"ymsgpeer: listening on ADDR:PORT\" with the real port, then one line per\n"
    "      received packet; values of credential keys are shown as ***.\n"
    "      --echo          answer every type-6 message with its text, sent back by the buddy\n"
    "      --record FILE   append every received byte, as received, to FILE\n"
    "      --ignore-stdin  run until SIGTERM/SIGINT only (by default stdin EOF stops as well)\n"
    "  ymsgpeer client --connect ADDR:PORT --from ID --to ID [--message TEXT]... [--typing]\n"
    "                  [--wait-echo] [--wrap 75|79] [--pause MS] [--timeout MS]\n"
    "      Sends one type-6 packet per --message, in order, pausing between them, and prints\n"
    "      what it sent and received. Exit code 0 when everything went as expected.\n"
    "      --typing        send a typing notice (type 75) before the messages and its end after\n"
    "      --wait-echo     wait for each message to come back (same text, type 6)\n"
    "      --wrap 75|79    send each message behind a peer-to-peer packet of that type\n"
    "      --pause MS      pause after each message (default 100)\n"
    "      --timeout MS    time limit for each echo (default 5000)\n"
    "  ymsgpeer --help\n";

std::mutex g_outMutex;

void Out(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_outMutex);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int UsageError(const std::string& why) {
    std::fprintf(stderr, "ymsgpeer: %s\n%s", why.c_str(), kUsage);
    return 2;
}

bool ParseMs(const char* text, int* out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!end || *end || v < 0 || v > 3600000)
        return false;
    *out = static_cast<int>(v);
    return true;
}

volatile std::sig_atomic_t g_signalled = 0;
extern "C" void OnSignal(int) { g_signalled = 1; }

int RunServer(int argc, char** argv) {
    std::string listen, record;
    bool echo = false, ignoreStdin = false;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--listen" && i + 1 < argc)
            listen = argv[++i];
        else if (a == "--record" && i + 1 < argc)
            record = argv[++i];
        else if (a == "--echo")
            echo = true;
        else if (a == "--ignore-stdin")
            ignoreStdin = true;
        else
            return UsageError("unknown or incomplete server option: " + a);
    }
    std::string host;
    uint16_t port = 0;
    if (listen.empty())
        return UsageError("server needs --listen ADDR:PORT");
    if (!SplitHostPort(listen, &host, &port))
        return UsageError("not ADDR:PORT: " + listen);

    FILE* recordFile = nullptr;
    if (!record.empty()) {
        recordFile = std::fopen(record.c_str(), "ab");
        if (!recordFile) {
            std::fprintf(stderr, "ymsgpeer: cannot open %s for writing\n", record.c_str());
            return 1;
        }
    }

    YmsgServer server;
    YmsgServer::Observers obs;
    obs.onOpen = [](size_t conn, const std::string& peer) {
        Out("open conn=" + std::to_string(conn) + " peer=" + peer);
    };
    obs.onBytes = [recordFile](size_t, const char* d, size_t n) {
        if (!recordFile)
            return;
        std::lock_guard<std::mutex> lock(g_outMutex);
        std::fwrite(d, 1, n, recordFile);
        std::fflush(recordFile);
    };
    obs.onFrame = [](size_t conn, const YmsgFramer::Frame& f) {
        Out("recv conn=" + std::to_string(conn) + " " + DescribePacket(f.packet));
    };
    obs.onGarbage = [](size_t conn, uint64_t n) {
        Out("garbage conn=" + std::to_string(conn) + " bytes=" + std::to_string(n));
    };
    obs.onClose = [](size_t conn) { Out("close conn=" + std::to_string(conn)); };
    server.SetObservers(obs);
    if (echo) {
        server.SetResponder([](size_t conn, const YmsgPacket& p) {
            std::vector<YmsgPacket> out;
            if (p.service == kServiceMessage) {
                out.push_back(MakeEcho(p));
                Out("send conn=" + std::to_string(conn) + " " + DescribePacket(out.back()));
            }
            return out;
        });
    }

    std::string error;
    if (!server.Start(host, port, &error)) {
        std::fprintf(stderr, "ymsgpeer: cannot listen on %s: %s\n", listen.c_str(), error.c_str());
        if (recordFile)
            std::fclose(recordFile);
        return 1;
    }
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    Out("ymsgpeer: listening on " + server.Endpoint());

    std::atomic<bool> stdinClosed{false};
    if (!ignoreStdin) {
        // Blocks in a read for the process's whole life; never joined, the process ends under it.
        std::thread([&stdinClosed] {
            char buf[256];
            while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
            }
            stdinClosed = true;
        }).detach();
    }
    while (!g_signalled && !stdinClosed)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    server.Stop();
    Out("ymsgpeer: stopped connections=" + std::to_string(server.ConnectionCount()) +
        " packets=" + std::to_string(server.PacketCount()));
    if (recordFile)
        std::fclose(recordFile);
    return 0;
}

// Prints every packet framed from bytes about to be sent.
void ReportSent(const std::string& bytes) {
    YmsgFramer framer;
    framer.Feed(bytes);
    YmsgFramer::Frame f;
    while (framer.Next(&f))
        Out("sent " + DescribePacket(f.packet));
}

int RunClient(int argc, char** argv) {
    std::string connect, from, to;
    std::vector<std::string> messages;
    bool typing = false, waitEcho = false;
    int wrap = 0, pauseMs = 100, timeoutMs = 5000;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        if (a == "--connect" && more)
            connect = argv[++i];
        else if (a == "--from" && more)
            from = argv[++i];
        else if (a == "--to" && more)
            to = argv[++i];
        else if (a == "--message" && more)
            messages.push_back(argv[++i]);
        else if (a == "--typing")
            typing = true;
        else if (a == "--wait-echo")
            waitEcho = true;
        else if (a == "--wrap" && more) {
            std::string w = argv[++i];
            if (w != "75" && w != "79")
                return UsageError("--wrap takes 75 or 79");
            wrap = std::atoi(w.c_str());
        } else if (a == "--pause" && more) {
            if (!ParseMs(argv[++i], &pauseMs))
                return UsageError("bad --pause value");
        } else if (a == "--timeout" && more) {
            if (!ParseMs(argv[++i], &timeoutMs))
                return UsageError("bad --timeout value");
        } else {
            return UsageError("unknown or incomplete client option: " + a);
        }
    }
    if (connect.empty() || from.empty() || to.empty())
        return UsageError("client needs --connect ADDR:PORT, --from ID and --to ID");
    std::string host;
    uint16_t port = 0;
    if (!SplitHostPort(connect, &host, &port))
        return UsageError("not ADDR:PORT: " + connect);

    YmsgClient client;
    std::string error;
    if (!client.Connect(host, port, &error)) {
        std::fprintf(stderr, "ymsgpeer: cannot connect to %s: %s\n", connect.c_str(), error.c_str());
        return 1;
    }
    Out("ymsgpeer: connected to " + connect);

    bool ok = true;
    size_t printed = 0;
    auto printReceived = [&] {
        std::vector<YmsgPacket> got = client.Packets();
        for (; printed < got.size(); ++printed)
            Out("recv " + DescribePacket(got[printed]));
    };
    auto send = [&](const std::string& bytes) {
        if (!client.Send(bytes)) {
            Out("ymsgpeer: send failed");
            ok = false;
            return false;
        }
        ReportSent(bytes);
        return true;
    };

    if (typing && !send(MakeTyping(from, to, true).Encode()))
        messages.clear();
    size_t searched = 0; // echoes are matched in order; earlier packets are never reused
    for (size_t m = 0; m < messages.size() && ok; ++m) {
        YmsgPacket msg = MakeMessage(from, to, messages[m]);
        if (!send(wrap ? MakeP2PWrapped(static_cast<uint16_t>(wrap), msg) : msg.Encode()))
            break;
        if (waitEcho) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
            bool found = false;
            while (!found) {
                std::vector<YmsgPacket> got = client.Packets();
                for (; searched < got.size() && !found; ++searched)
                    found = got[searched].service == kServiceMessage && got[searched].Get(14) == messages[m];
                if (found)
                    break;
                auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0 || !client.WaitForPackets(got.size() + 1, left))
                    break;
            }
            printReceived();
            if (!found) {
                Out("ymsgpeer: no echo of message " + std::to_string(m + 1) + " within " + std::to_string(timeoutMs) +
                    " ms");
                ok = false;
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        printReceived();
    }
    if (typing && ok)
        send(MakeTyping(from, to, false).Encode());

    client.ShutdownSend();
    client.WaitForClose(std::chrono::milliseconds(200));
    printReceived();
    client.Close();
    Out(std::string("ymsgpeer: ") + (ok ? "done" : "failed") + " messages=" + std::to_string(messages.size()) +
        " received=" + std::to_string(printed));
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return UsageError("missing subcommand");
    std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!PeerSocket::Startup()) {
        std::fprintf(stderr, "ymsgpeer: socket library startup failed\n");
        return 1;
    }
    if (cmd == "server")
        return RunServer(argc - 2, argv + 2);
    if (cmd == "client")
        return RunClient(argc - 2, argv + 2);
    return UsageError("unknown subcommand: " + cmd);
}
