// What the host does differently on the two systems: how the system tells it to stop (signals,
// console control events), where a redirected connection was going, how a listening socket is
// prepared, session threads and their stacks, the bytes of a connection, the loader's reasons,
// worker processes.
// One header, one source per system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "HostEventQueue.h"
#include "KxPlatform.h"

class HostPlatform {
public:
    // Whether --transparent can work here (Linux netfilter redirection).
    static bool TransparentSupported();
    // Routes the system's stop, disconnect and reload notices to queue until RemoveHandlers. The
    // handlers only record the notice; the queue is fed from an ordinary thread. queue must stay
    // valid until RemoveHandlers returns.
    static bool InstallHandlers(HostEventQueue* queue, std::string& error);
    static void RemoveHandlers();
    // The destination the client originally connected to before it was redirected to s (IPv4 and
    // IPv6). False with a reason when there is none.
    static bool OriginalDestination(SOCKET s, sockaddr_storage& address, int& length, std::string& error);
    // Reads standard input without the C runtime's stream locks (a reader blocked in them would
    // stall the runtime's exit). Bytes read, 0 at the end of input, kReadFailed on failure.
    static constexpr int kReadFailed = -1;
    static int ReadStandardInput(char* buffer, int size);
    // Lets a restarted host bind its port again at once, without letting two hosts share a port.
    static void PrepareListener(SOCKET s);

    // A file written only at its end, by this process alone (the verdict file).
    typedef intptr_t FileHandle;
    static constexpr FileHandle kNoFile = -1;
    // Opens path for appending (created when missing) so that it can be renamed while open, as log
    // rotation does (on Windows that takes a share mode fopen does not give). kNoFile with the
    // system's reason on failure.
    static FileHandle OpenForAppending(const std::string& path, std::string& reason);
    // Appends the n bytes whole or not at all: a write the system cuts short (a full disk) is
    // undone by cutting the file back to where the bytes began. False with the system's own words
    // for the failure; undone tells whether the file is as it was before (when not, part of the
    // bytes stayed at its end, with no line end after them).
    static bool AppendWhole(FileHandle file, const char* data, size_t n, std::string& reason, bool& undone);
    static void CloseFile(FileHandle file); // kNoFile: nothing to do

    // Whether ConnectionBytes can tell anything here (Linux: TCP_INFO).
    static bool BytesMeasured();
    // A handle of the host's own on client's connection that stays valid after the module closed
    // its handle (the module shuts the connection down before it closes, so the connection ends
    // all the same). INVALID_SOCKET where bytes are not measured or on failure.
    static SOCKET BytesHandle(SOCKET client);
    // Bytes received from the peer and sent to it (acknowledged) on handle's connection.
    static bool ConnectionBytes(SOCKET handle, uint64_t& received, uint64_t& sent);
    static void CloseBytesHandle(SOCKET handle); // INVALID_SOCKET: nothing to do
    // How the connect of handle (a BytesHandle of a socket that tried to connect) ended.
    enum class ConnectState { Connected, Refused, NoAnswer, Unknown };
    static ConnectState ConnectOutcome(SOCKET handle);
    // Milliseconds since data last moved either way on handle's connection (a BytesHandle).
    // False where the system does not say.
    static bool IdleMilliseconds(SOCKET handle, uint64_t& idle);
    // Shuts handle's connection down both ways (a BytesHandle: the module's own handle stays
    // valid), which wakes a thread waiting on it; a connect in progress fails.
    static void Interrupt(SOCKET handle);
    // Turns on TCP keepalive for s (the system's intervals).
    static bool SetKeepalive(SOCKET s);

    // Tells the service manager about the host's state (systemd's sd_notify: "READY=1",
    // "RELOADING=1", "STOPPING=1", "STATUS=..."; lines joined by '\n'). Nothing when the host
    // was not started by one (no NOTIFY_SOCKET) or the system has none.
    static void Notify(const std::string& state);
    // Where Notify's states go besides (the Windows service's status); nullptr: nowhere.
    typedef void (*StateListener)(const std::string& state);
    static void SetStateListener(StateListener listener);
    // Asks the host to stop as a quit does (drain, then close), from any thread.
    static void PostStop();

    // Whether MarkSocket works here (Linux SO_MARK).
    static bool MarksSupported();
    // Marks an outgoing socket so that a redirect rule can exempt it. False with the system's reason.
    static bool MarkSocket(SOCKET s, uint32_t mark, std::string& error);

    typedef uintptr_t ThreadHandle;
    typedef void (*ThreadFunction)(void* argument);
    // Runs fn(argument) on a new thread whose stack reservation is stackBytes (rounded up to what
    // the system needs). False when the system has no thread to give.
    static bool StartThread(ThreadFunction fn, void* argument, size_t stackBytes, ThreadHandle& handle);
    static void JoinThread(ThreadHandle handle);
    // With StackProbe enabled (--stack-report), each thread StartThread makes is measured.

    // The number of sessions this process's limits allow with stackBytes of stack each: the
    // descriptor limit (several per session), the address space for stacks (and, on Linux, the
    // malloc arenas FitAllocatorToLimits leaves), the control group's memory limit. how: the
    // limit that bound it first, then the others, for --help.
    static uint32_t SessionCapacity(size_t stackBytes, std::string& how);
    // Keeps the C library's allocator inside the address-space limit, if one is set (the threads'
    // malloc arenas would take it long before the sessions do). Call before any thread starts.
    static void FitAllocatorToLimits();
    // The loader's own words for why path did not load (not a bare number).
    static std::string LoaderError(const std::string& path);
    // The system's words for a Windows Sockets error number (WSAGetLastError's), as this system
    // says it: "Address already in use" on Linux, the message and its number on Windows (where
    // any system error number reads so).
    static std::string SocketErrorText(int code);

    // Worker processes (--workers): copies of this executable that accept on one listening
    // socket, each told what to do through a pipe on its standard input.
    struct Worker {
        uintptr_t process = 0; // 0: none
        uintptr_t input = 0;   // the pipe's writing end; 0: closed
        uint32_t pid = 0;
    };
    // Whether StartWorker works here (Windows).
    static bool WorkersSupported();
    // Starts this executable with args (after the program) as a worker that inherits listener;
    // its standard output and error are this process's. False with the system's reason.
    static bool StartWorker(const std::vector<std::string>& args, SOCKET listener, Worker& worker, std::string& error);
    // Writes text to the worker's standard input; false once the worker is gone.
    static bool TellWorker(Worker& worker, const std::string& text);
    // Closes the worker's standard input (the worker reads it as the end of input).
    static void CloseWorkerInput(Worker& worker);
    // True once the worker has ended, with its exit code; does not wait.
    static bool WorkerEnded(const Worker& worker, int& exitCode);
    // Closes the handles of an ended worker.
    static void ReleaseWorker(Worker& worker);
    // For a worker: the console's stop keys (Ctrl+C, Ctrl+Break), which reach every process of
    // the console, are left to the parent, which passes the stop on once.
    static void LeaveStopsToParent();
};
