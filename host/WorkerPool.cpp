#include "WorkerPool.h"

#include <cstdio>
#include <thread>

#include "ProxyHost.h"

namespace {

// How often the parent looks for workers that ended while no command comes.
constexpr unsigned kPollMs = 100;

void ErrorLine(const std::string& text) {
    fprintf(stderr, "kxhost: %s\n", text.c_str());
    fflush(stderr);
}

std::string ExitCodeText(int code) {
    // A process that crashed ends with its exception code, which reads as hex.
    char text[32];
    snprintf(text, sizeof text, code >= 0 && code < 256 ? "%d" : "0x%x", code);
    return text;
}

} // namespace

WorkerPool::WorkerPool(const HostOptions& options) : m_options(options), m_events(std::make_shared<HostEventQueue>()) {}

WorkerPool::~WorkerPool() {
    for (Member& member : m_workers)
        HostPlatform::ReleaseWorker(member.process);
    if (m_bHandlersInstalled)
        HostPlatform::RemoveHandlers();
    if (m_bWinsock)
        WSACleanup();
}

int WorkerPool::WorkerExitCode(int code) {
    return static_cast<int>(kOwnExitMark | (static_cast<uint32_t>(code) & 0xff));
}

uint32_t WorkerPool::Share(uint32_t total, uint32_t workers, uint32_t number) {
    return total / workers + (number <= total % workers ? 1 : 0);
}

bool WorkerPool::StartWorkers(SOCKET listener, std::string& error) {
    m_workers.resize(m_options.m_nWorkers);
    for (uint32_t number = 1; number <= m_options.m_nWorkers; ++number) {
        // Each worker reads its commands from the pipe on its standard input: the parent's quit,
        // or the pipe's end when the parent is gone, drains it like a lone host.
        std::vector<std::string> args = {"--as-worker",
                                         std::to_string(number) + ":" + std::to_string(static_cast<uint64_t>(listener)),
                                         "--control-stdin"};
        if (m_options.m_nMaxSessions != 0)
            args.insert(args.end(), {"--max-sessions",
                                     std::to_string(Share(m_options.m_nMaxSessions, m_options.m_nWorkers, number))});
        args.insert(args.end(), m_options.m_workerArguments.begin(), m_options.m_workerArguments.end());
        if (!HostPlatform::StartWorker(args, listener, m_workers[number - 1].process, error)) {
            error = "worker " + std::to_string(number) + ": " + error;
            m_workers.resize(number - 1);
            return false;
        }
    }
    return true;
}

void WorkerPool::TellAll(const std::string& command) {
    for (Member& member : m_workers)
        if (!member.bEnded)
            HostPlatform::TellWorker(member.process, command + "\n");
}

bool WorkerPool::Reap(bool& stopping) {
    bool all = true;
    for (size_t i = 0; i < m_workers.size(); ++i) {
        Member& member = m_workers[i];
        if (member.bEnded)
            continue;
        if (!HostPlatform::WorkerEnded(member.process, member.nExitCode)) {
            all = false;
            continue;
        }
        member.bEnded = true;
        member.bBeforeStop = !stopping;
        const uint32_t raw = static_cast<uint32_t>(member.nExitCode);
        member.bKilled = (raw & 0xffff0000u) != kOwnExitMark;
        member.nExitCode = member.bKilled ? member.nExitCode : static_cast<int>(raw & 0xff);
        const std::string which =
            "worker " + std::to_string(i + 1) + " (process " + std::to_string(member.process.pid) + ")";
        if (member.bKilled) {
            ErrorLine(which + " was killed or crashed (exit code " + ExitCodeText(member.nExitCode) +
                      ", not one of a worker's own)" + (stopping ? "" : "; stopping the others"));
            stopping = true;
            TellAll("quit");
        } else if (member.bBeforeStop) {
            ErrorLine(which + " ended on its own (exit code " + ExitCodeText(member.nExitCode) +
                      "); stopping the others");
            // Its share of the sessions is gone: stopping the rest lets a supervisor start afresh.
            stopping = true;
            TellAll("quit");
        } else if (member.nExitCode != 0 && member.nExitCode != 3) {
            ErrorLine(which + " ended with exit code " + ExitCodeText(member.nExitCode));
        }
        HostPlatform::ReleaseWorker(member.process);
    }
    return all;
}

int WorkerPool::ExitCode() const {
    int result = 0;
    for (const Member& member : m_workers) {
        if (member.nExitCode == 0 && !member.bBeforeStop && !member.bKilled)
            continue;
        const int code = !member.bKilled && (member.nExitCode == 2 || member.nExitCode == 3) ? member.nExitCode : 4;
        // A worker that failed outweighs lost verdicts; the first failure is the one reported.
        if (result == 0 || (result == 3 && code != 3))
            result = code;
    }
    return result;
}

int WorkerPool::Run() {
    for (const std::string& warning : m_options.m_warnings)
        ErrorLine("warning: " + warning);
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        ErrorLine("WSAStartup failed");
        return 2;
    }
    m_bWinsock = true;
    std::string error;
    sockaddr_storage bound;
    int length = 0;
    SOCKET listener = ProxyHost::OpenListeningSocket(m_options, bound, length, error);
    if (listener == INVALID_SOCKET) {
        ErrorLine(error);
        return 2;
    }
    std::string warning;
    m_bHandlersInstalled = HostPlatform::InstallHandlers(m_events.get(), warning);
    if (!m_bHandlersInstalled)
        ErrorLine(warning);
    const bool started = StartWorkers(listener, error);
    // The workers hold the socket now; it closes when the last of them stops accepting.
    closesocket(listener);
    bool stopping = false;
    if (!started) {
        ErrorLine(error);
        stopping = true;
        for (Member& member : m_workers)
            HostPlatform::CloseWorkerInput(member.process);
        while (!Reap(stopping))
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        return 2;
    }

    std::string pids;
    for (const Member& member : m_workers)
        pids += (pids.empty() ? "" : ", ") + std::to_string(member.process.pid);
    printf("kxhost: listening on %s\n", ProxyHost::EndpointText(reinterpret_cast<sockaddr*>(&bound), length).c_str());
    printf("kxhost: %u workers (processes %s)\n", static_cast<unsigned>(m_options.m_nWorkers), pids.c_str());
    fflush(stdout);
    HostPlatform::Notify("READY=1");
    if (m_options.m_bControlStdin)
        std::thread(&ProxyHost::ReadCommands, m_events).detach();

    while (!Reap(stopping)) {
        HostEvent event;
        if (!m_events->WaitFor(kPollMs, event))
            continue;
        switch (event) {
        // Passed on as it came: a second quit ends every worker's drain at once.
        case HostEvent::Quit:
            if (!stopping)
                HostPlatform::Notify("STOPPING=1");
            stopping = true;
            TellAll("quit");
            break;
        case HostEvent::Disconnect: TellAll("disconnect"); break;
        case HostEvent::Reload: TellAll("reload"); break;
        case HostEvent::Stats: TellAll("stats"); break;
        }
    }
    return ExitCode();
}
