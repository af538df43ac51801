// The parent of --workers: opens the listening socket, starts the worker processes (copies of
// this executable) that accept on it, each loading the module and serving its share of the
// sessions, passes the operator's commands and the stop on to every worker, and waits for them.
// A process whose address space holds only so many session threads (32-bit under Wine) serves
// more sessions this way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "HostEventQueue.h"
#include "HostOptions.h"
#include "HostPlatform.h"

class WorkerPool {
public:
    // options.m_nWorkers > 1; options must outlive the pool.
    explicit WorkerPool(const HostOptions& options);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs until every worker has ended. 0 when each ended cleanly after a stop; 2 when the pool
    // could not start or a worker failed to start; 3 when a worker lost verdicts; 4 when a worker
    // ended otherwise (on its own before the stop, or killed). One "kxhost: ..." line says which.
    int Run();

    // The session limit of worker number (1 to workers) out of total: equal shares, the
    // remainder going one each to the first workers. 0 when total is 0 (each worker's own default).
    static uint32_t Share(uint32_t total, uint32_t workers, uint32_t number);

    // A worker's exit code as the worker itself ends: code (0, 2 or 3) with a mark of the
    // workers' own, so that the parent tells a worker's own end from a process killed or crashed
    // with any code at all (a killed process under Wine reads as 0).
    static int WorkerExitCode(int code);

private:
    static constexpr uint32_t kOwnExitMark = 0x4b580000; // "KX" in the high half
    struct Member {
        HostPlatform::Worker process;
        bool bEnded = false;
        int nExitCode = 0;        // the worker's own code, or the system's when bKilled
        bool bKilled = false;     // ended without a worker's own exit: killed or crashed
        bool bBeforeStop = false; // ended before it was told to stop
    };

    bool StartWorkers(SOCKET listener, std::string& error);
    void TellAll(const std::string& command);
    // Notes the workers that have ended; false while some still run.
    bool Reap(bool& stopping);
    int ExitCode() const;

    const HostOptions& m_options;
    std::shared_ptr<HostEventQueue> m_events; // shared with the stdin reader, never joined
    std::vector<Member> m_workers;
    bool m_bWinsock = false;
    bool m_bHandlersInstalled = false;
};
