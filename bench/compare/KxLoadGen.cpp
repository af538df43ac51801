// kxloadgen: the client and the server around a relay under test (kxhost, socat, HAProxy), for
// the side-by-side comparison and the session load run. It builds its YMSG packets with the test
// peer's library, which shares no code with the module. Linux only; loopback only.
//
// Both modes first listen as the relay's upstream server and print "sink PORT", then wait for a
// line "go HOST:PORT" on standard input naming the relay's listening address, so the driver can
// start the relay between the two. After the result line they wait for any line (or the end of
// standard input) before closing their sockets, so the driver can read the relay's CPU time while
// it still runs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "YmsgBuilders.h"
#include "YmsgPacket.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kUsage[] =
    "usage:\n"
    "  kxloadgen stream --kind raw|ymsg|message [--seconds S] [--size BYTES]\n"
    "      one connection, one way: sends for S seconds (default 3), then half-closes; the\n"
    "      server checks every byte and the end. raw: bytes that are not YMSG; ymsg: packets\n"
    "      of service 198 (not inspected) of BYTES each (default 1024); message: type-6 chat\n"
    "      messages of BYTES each (scanned). Prints\n"
    "      \"result sent=N received=N seconds=S intact=0|1\".\n"
    "  kxloadgen pingpong [--count N] [--seconds S] [--size BYTES]\n"
    "      one connection: a type-6 message of BYTES (default 100) out, the server echoes it, the\n"
    "      next one goes when the echo is back; N round trips (default 5000) or S seconds (default\n"
    "      3), whichever ends first. Prints \"result count=N p50_us=X p99_us=X intact=0|1\".\n"
    "  kxloadgen sessions [--count N] [--window W] [--timeout S]\n"
    "      N client connections (default 2000), all kept open, W at most (default 100) still\n"
    "      waiting at once; each sends one type-6 message that the server echoes back. Prints\n"
    "      \"result count=N served=N failed=N pending=N peak_upstream=N seconds=S\".\n";

const size_t kPatternSize = 256 * 1024; // a whole number of packets of any size dividing 256 KiB

[[noreturn]] void Die(const std::string& why) {
    std::fprintf(stderr, "kxloadgen: %s\n", why.c_str());
    std::exit(2);
}

// An option that takes a value: its name and where the value goes.
struct Option {
    const char* name;
    std::function<void(const char*)> take;
};

// Every argument is one of options followed by its value.
void ParseOptions(int argc, char** argv, std::initializer_list<Option> options) {
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        const Option* match = nullptr;
        for (const Option& o : options) {
            if (a == o.name)
                match = &o;
        }
        if (match == nullptr || i + 1 >= argc)
            Die(std::string("unknown option ") + a + "\n" + kUsage);
        match->take(argv[++i]);
    }
}

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

int Listen(uint16_t* port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(s, 4096) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        Die(std::string("cannot listen: ") + std::strerror(errno));
    *port = ntohs(a.sin_port);
    return s;
}

sockaddr_in Parse(const std::string& text) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || ::inet_pton(AF_INET, text.substr(0, colon).c_str(), &a.sin_addr) != 1)
        Die("not an IPv4 ADDR:PORT: " + text);
    a.sin_port = htons(static_cast<uint16_t>(std::atoi(text.c_str() + colon + 1)));
    return a;
}

// Prints the sink's port and reads the relay's address from the driver.
sockaddr_in Handshake(uint16_t sinkPort) {
    std::printf("sink %u\n", static_cast<unsigned>(sinkPort));
    std::fflush(stdout);
    std::string line;
    if (!std::getline(std::cin, line) || line.compare(0, 3, "go ") != 0)
        Die("expected \"go HOST:PORT\"");
    return Parse(line.substr(3));
}

void AwaitRelease() {
    std::string line;
    std::getline(std::cin, line);
}

// The relay's one upstream connection to the sink (30 s at the most).
int AcceptUpstream(int listener) {
    pollfd p = {listener, POLLIN, 0};
    if (::poll(&p, 1, 30000) != 1)
        Die("the relay never connected upstream");
    int upstream = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (upstream < 0)
        Die("accept failed");
    return upstream;
}

int ConnectToRelay(const sockaddr_in& relay) {
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(client, reinterpret_cast<const sockaddr*>(&relay), sizeof relay) != 0)
        Die(std::string("cannot connect to the relay: ") + std::strerror(errno));
    return client;
}

// --- stream -------------------------------------------------------------------------------

// One period of the stream: a whole number of packets (or raw bytes that never read "YMSG").
std::string Pattern(const std::string& kind, size_t size) {
    std::string unit;
    if (kind == "raw") {
        uint32_t x = 0x9e3779b9;
        std::string out(kPatternSize, '\0');
        for (char& c : out) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x);
        }
        out[0] = 'R'; // the first four bytes decide: not a YMSG connection
        return out;
    }
    if (size < 128 || kPatternSize % size != 0)
        Die("--size must divide 262144 and be at least 128");
    // Chat text of plain words; the block word the driver gives never occurs in it.
    const std::string words = "see you at the station around noon, bring the tickets and the map please ";
    ymsgpeer::YmsgPacket p = ymsgpeer::MakeMessage("loadgen_sender", "loadgen_buddy", "");
    if (kind == "ymsg") {
        p.service = 198; // a status update: relayed, not inspected
    } else if (kind != "message") {
        Die("unknown --kind " + kind);
    }
    const size_t bare = p.Encode().size();
    if (bare >= size)
        Die("--size too small for the packet's keys");
    std::string text;
    while (text.size() < size - bare)
        text += words;
    text.resize(size - bare);
    p.pairs[2].second = text; // key 14
    unit = p.Encode();
    if (unit.size() != size)
        Die("packet size mismatch");
    std::string out;
    while (out.size() < kPatternSize)
        out += unit;
    return out;
}

int RunStream(int argc, char** argv) {
    std::string kind;
    double seconds = 3;
    size_t size = 1024;
    ParseOptions(argc, argv,
                 {{"--kind", [&](const char* v) { kind = v; }},
                  {"--seconds", [&](const char* v) { seconds = std::atof(v); }},
                  {"--size", [&](const char* v) { size = static_cast<size_t>(std::atol(v)); }}});
    if (seconds <= 0 || seconds > 600)
        Die("--seconds out of range");
    const std::string pattern = Pattern(kind, size);
    const std::string twice = pattern + pattern;

    uint16_t sinkPort = 0;
    int listener = Listen(&sinkPort);
    sockaddr_in relay = Handshake(sinkPort);

    std::atomic<long long> received{0};
    std::atomic<bool> intact{true};
    std::atomic<bool> ended{false};
    Clock::time_point endTime;
    int upstream = -1;
    std::thread sink([&] {
        upstream = AcceptUpstream(listener);
        std::vector<char> buffer(kPatternSize);
        long long offset = 0;
        for (;;) {
            ssize_t n = ::recv(upstream, buffer.data(), buffer.size(), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            if (std::memcmp(buffer.data(), twice.data() + offset % kPatternSize, static_cast<size_t>(n)) != 0)
                intact = false;
            offset += n;
            received.store(offset, std::memory_order_relaxed);
        }
        endTime = Clock::now();
        ended = true;
    });

    int client = ConnectToRelay(relay);
    const Clock::time_point t0 = Clock::now();
    const Clock::time_point stop =
        t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    long long sent = 0;
    size_t at = 0;
    while (Clock::now() < stop) {
        ssize_t n = ::send(client, pattern.data() + at, pattern.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the relay closed: the result shows it
        sent += n;
        at = (at + static_cast<size_t>(n)) % pattern.size();
    }
    ::shutdown(client, SHUT_WR);
    // Everything sent must come out, then the end; a relay that keeps the line open is a failure.
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(60);
    while (!ended && Clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!ended) {
        std::printf("result sent=%lld received=%lld seconds=0 intact=0\n", sent, received.load());
        std::fflush(stdout);
        std::_Exit(1);
    }
    sink.join();
    const double elapsed = std::chrono::duration<double>(endTime - t0).count();
    const bool whole = intact && received == sent;
    std::printf("result sent=%lld received=%lld seconds=%.6f intact=%d\n", sent, received.load(), elapsed,
                whole ? 1 : 0);
    std::fflush(stdout);
    AwaitRelease();
    ::close(client);
    ::close(upstream);
    ::close(listener);
    return whole ? 0 : 1;
}

// --- pingpong -----------------------------------------------------------------------------

bool ReadExactly(int fd, char* out, size_t size) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::recv(fd, out + got, size - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const char* data, size_t size) {
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

void NoDelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int RunPingPong(int argc, char** argv) {
    int count = 5000;
    double seconds = 3;
    size_t size = 100;
    ParseOptions(argc, argv,
                 {{"--count", [&](const char* v) { count = std::atoi(v); }},
                  {"--seconds", [&](const char* v) { seconds = std::atof(v); }},
                  {"--size", [&](const char* v) { size = static_cast<size_t>(std::atol(v)); }}});
    if (count < 1 || count > 1000000 || seconds <= 0 || seconds > 600)
        Die("--count or --seconds out of range");
    // A type-6 message of exactly `size` bytes: scanned on its way out, relayed on its way back.
    ymsgpeer::YmsgPacket p = ymsgpeer::MakeMessage("loadgen_sender", "loadgen_buddy", "");
    const size_t bare = p.Encode().size();
    if (size <= bare)
        Die("--size too small for a message");
    p.pairs[2].second = std::string(size - bare, 'a');
    const std::string message = p.Encode();

    uint16_t sinkPort = 0;
    int listener = Listen(&sinkPort);
    sockaddr_in relay = Handshake(sinkPort);
    int upstream = -1;
    std::thread echo([&] {
        upstream = AcceptUpstream(listener);
        NoDelay(upstream);
        std::vector<char> buffer(message.size());
        while (ReadExactly(upstream, buffer.data(), buffer.size()) &&
               WriteAll(upstream, buffer.data(), buffer.size())) {
        }
    });
    int client = ConnectToRelay(relay);
    NoDelay(client);
    std::vector<double> rtts;
    rtts.reserve(static_cast<size_t>(count));
    std::vector<char> back(message.size());
    bool intact = true;
    const Clock::time_point t0 = Clock::now();
    while (static_cast<int>(rtts.size()) < count && Since(t0) < seconds) {
        const Clock::time_point sent = Clock::now();
        if (!WriteAll(client, message.data(), message.size()) || !ReadExactly(client, back.data(), back.size())) {
            intact = false;
            break;
        }
        rtts.push_back(Since(sent) * 1e6);
        if (std::memcmp(back.data(), message.data(), back.size()) != 0)
            intact = false;
    }
    ::shutdown(client, SHUT_WR);
    echo.join();
    std::sort(rtts.begin(), rtts.end());
    auto at = [&rtts](double q) {
        return rtts.empty() ? 0.0 : rtts[static_cast<size_t>(q * static_cast<double>(rtts.size() - 1))];
    };
    std::printf("result count=%zu p50_us=%.1f p99_us=%.1f intact=%d\n", rtts.size(), at(0.5), at(0.99), intact ? 1 : 0);
    std::fflush(stdout);
    AwaitRelease();
    ::close(client);
    ::close(upstream);
    ::close(listener);
    return intact ? 0 : 1;
}

// --- sessions -----------------------------------------------------------------------------

struct Client {
    int fd = -1;
    std::string message;
    std::string echo;
    size_t sentBytes = 0;
    bool connected = false;
    bool done = false;
    bool failed = false;
};

struct Upstream {
    int fd = -1;
    std::string pending; // bytes to echo that the socket did not take yet
    bool closed = false;
};

void NonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

int RunSessions(int argc, char** argv) {
    int count = 2000, window = 100;
    double timeout = 180;
    ParseOptions(argc, argv,
                 {{"--count", [&](const char* v) { count = std::atoi(v); }},
                  {"--window", [&](const char* v) { window = std::atoi(v); }},
                  {"--timeout", [&](const char* v) { timeout = std::atof(v); }}});
    if (count < 1 || count > 8000 || window < 1 || timeout <= 0)
        Die("--count, --window or --timeout out of range");
    // Two descriptors per session here (client and upstream end), plus some to spare.
    rlimit lim = {};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }
    if (lim.rlim_cur < static_cast<rlim_t>(2 * count + 64))
        Die("the descriptor limit is too low for --count");

    uint16_t sinkPort = 0;
    int listener = Listen(&sinkPort);
    NonBlocking(listener);
    sockaddr_in relay = Handshake(sinkPort);

    std::vector<Client> clients(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        char text[96];
        std::snprintf(text, sizeof text, "session %05d of the load run: are we still on for lunch?", i);
        clients[static_cast<size_t>(i)].message =
            ymsgpeer::MakeMessage("loadgen_sender", "loadgen_buddy", text).Encode();
    }
    std::vector<Upstream> upstreams;
    upstreams.reserve(static_cast<size_t>(count) + 16);
    int started = 0, waiting = 0, served = 0, failed = 0;
    size_t peak = 0, open = 0;
    const Clock::time_point t0 = Clock::now();
    std::vector<pollfd> fds;
    std::vector<int> owner; // >= 0: a client index; -1: the listener; -2 - k: upstream k
    char buffer[4096];
    while (served + failed < count && Since(t0) < timeout) {
        while (started < count && waiting < window) {
            Client& c = clients[static_cast<size_t>(started++)];
            c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (c.fd < 0)
                Die(std::string("socket: ") + std::strerror(errno));
            int r = ::connect(c.fd, reinterpret_cast<sockaddr*>(&relay), sizeof relay);
            if (r != 0 && errno != EINPROGRESS) {
                c.failed = true;
                ++failed;
                continue;
            }
            ++waiting;
        }
        fds.clear();
        owner.clear();
        fds.push_back(pollfd{listener, POLLIN, 0});
        owner.push_back(-1);
        for (int i = 0; i < started; ++i) {
            Client& c = clients[static_cast<size_t>(i)];
            if (c.done || c.failed)
                continue;
            short events = POLLIN;
            if (!c.connected || c.sentBytes < c.message.size())
                events |= POLLOUT;
            fds.push_back(pollfd{c.fd, events, 0});
            owner.push_back(i);
        }
        for (size_t k = 0; k < upstreams.size(); ++k) {
            if (upstreams[k].closed)
                continue;
            fds.push_back(
                pollfd{upstreams[k].fd, static_cast<short>(POLLIN | (upstreams[k].pending.empty() ? 0 : POLLOUT)), 0});
            owner.push_back(-2 - static_cast<int>(k));
        }
        if (::poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR)
            Die("poll failed");
        for (size_t j = 0; j < fds.size(); ++j) {
            const short ev = fds[j].revents;
            if (!ev)
                continue;
            if (owner[j] == -1) {
                for (;;) {
                    int s = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                    if (s < 0)
                        break;
                    upstreams.push_back(Upstream{s, {}, false});
                    if (++open > peak)
                        peak = open;
                }
            } else if (owner[j] >= 0) {
                Client& c = clients[static_cast<size_t>(owner[j])];
                if (!c.connected && (ev & (POLLOUT | POLLERR | POLLHUP))) {
                    int err = 0;
                    socklen_t len = sizeof err;
                    ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
                    if (err != 0) {
                        c.failed = true;
                        ++failed;
                        --waiting;
                        continue;
                    }
                    c.connected = true;
                }
                if (c.connected && c.sentBytes < c.message.size() && (ev & POLLOUT)) {
                    ssize_t n =
                        ::send(c.fd, c.message.data() + c.sentBytes, c.message.size() - c.sentBytes, MSG_NOSIGNAL);
                    if (n > 0)
                        c.sentBytes += static_cast<size_t>(n);
                }
                if (ev & (POLLIN | POLLHUP | POLLERR)) {
                    ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
                    if (n > 0) {
                        c.echo.append(buffer, static_cast<size_t>(n));
                    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                        c.failed = true; // the relay gave up on this session (refused, reset)
                        ++failed;
                        --waiting;
                        continue;
                    }
                    if (c.echo.size() >= c.message.size()) {
                        if (c.echo == c.message) {
                            c.done = true;
                            ++served;
                        } else {
                            c.failed = true;
                            ++failed;
                        }
                        --waiting;
                    }
                }
            } else {
                Upstream& u = upstreams[static_cast<size_t>(-2 - owner[j])];
                if (ev & (POLLIN | POLLHUP | POLLERR)) {
                    ssize_t n = ::recv(u.fd, buffer, sizeof buffer, 0);
                    if (n > 0) {
                        u.pending.append(buffer, static_cast<size_t>(n));
                    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                        u.closed = true;
                        --open;
                        continue;
                    }
                }
                if (!u.pending.empty()) {
                    ssize_t n = ::send(u.fd, u.pending.data(), u.pending.size(), MSG_NOSIGNAL);
                    if (n > 0)
                        u.pending.erase(0, static_cast<size_t>(n));
                }
            }
        }
    }
    const int pending = count - served - failed;
    std::printf("result count=%d served=%d failed=%d pending=%d peak_upstream=%zu seconds=%.3f\n", count, served,
                failed, pending, peak, Since(t0));
    std::fflush(stdout);
    AwaitRelease();
    for (Client& c : clients) {
        if (c.fd >= 0)
            ::close(c.fd);
    }
    for (Upstream& u : upstreams)
        ::close(u.fd);
    ::close(listener);
    return served == count ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "stream")
        return RunStream(argc - 2, argv + 2);
    if (mode == "sessions")
        return RunSessions(argc - 2, argv + 2);
    if (mode == "pingpong")
        return RunPingPong(argc - 2, argv + 2);
    std::fputs(kUsage, mode == "--help" ? stdout : stderr);
    return mode == "--help" ? 0 : 2;
}
