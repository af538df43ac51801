#include "FaultSupport.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "YmsgBuilders.h"
#include "YmsgPacket.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

void FaultFixture::StartRelay(uint16_t upstreamPort, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--upstream", "127.0.0.1:" + std::to_string(upstreamPort), "--verdicts",
                                     Path("verdicts.json")};
    args.insert(args.end(), extra.begin(), extra.end());
    StartHost(args);
}

void FaultFixture::ExpectHealthy(RawSocket* upstream) {
    ASSERT_TRUE(m_host.Running()) << "kxhost ended: " << HostStderr();
    RawSocket client = RawSocket::Connect(m_nHostPort);
    ASSERT_TRUE(client.Valid()) << "kxhost no longer accepts";
    if (upstream == nullptr) {
        EXPECT_TRUE(client.WaitClosed(kWaitMs));
        return;
    }
    RawSocket server = upstream->Accept(kWaitMs);
    ASSERT_TRUE(server.Valid());
    const std::string up = Stream(500, 7), down = Stream(500, 8);
    ASSERT_TRUE(client.SendAll(up));
    EXPECT_EQ(server.Receive(up.size(), kWaitMs), up);
    ASSERT_TRUE(server.SendAll(down));
    EXPECT_EQ(client.Receive(down.size(), kWaitMs), down);
}

std::string FaultFixture::Stream(size_t n, unsigned seed) {
    std::string bytes(n, '\0');
    uint32_t x = 2654435761u * (seed + 1);
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<char>(x);
    }
    return bytes;
}

std::string FaultFixture::YmsgStream(size_t n, unsigned seed) {
    std::string bytes;
    bytes.reserve(n + 2048);
    for (unsigned i = 0; bytes.size() < n; ++i) {
        const std::string text = std::string(900, static_cast<char>('a' + (seed + i) % 26)) + std::to_string(i);
        if (i % 8 == 7) {
            bytes += ymsgpeer::MakeMessage("alice", "bob", text).Encode();
        } else {
            ymsgpeer::YmsgPacket packet(76, i);
            packet.Add(1, text);
            bytes += packet.Encode();
        }
    }
    return bytes;
}

FaultFixture::ProcessFigures FaultFixture::HostFigures() const {
    ProcessFigures figures;
#if !defined(_WIN32)
    // kxhost is this process's child whose executable is kxhost.
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos || line.find("(kxhost)") == std::string::npos)
            continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) != 2 || parent != getpid())
            continue;
        long descriptors = 0;
        for (auto it = fs::directory_iterator(entry.path() / "fd", ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
            ++descriptors;
        std::ifstream status(entry.path() / "status");
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0)
                figures.residentKiB = std::stol(line.substr(6));
        figures.descriptors = descriptors;
        figures.known = true;
        break;
    }
#endif
    return figures;
}
