#pragma once
// The bridge-to-local half of one session. The session creates it once the bridge has accepted, stops it when its own
// half ends, and waits for it before touching either connection again.
#include <atomic>
#include <thread>

#include "TcpConnection.h"
#include "VornuAdminTunel.h"

class TAdminForwardThread {
public:
    // Starts relaying at once; the fields are set before the thread runs.
    TAdminForwardThread(TTcpConnection &AClient, TTcpConnection &AConnection, TLogEvent AOnLog);
    // Terminates and waits, so the connections are never released under a running thread.
    ~TAdminForwardThread();
    TAdminForwardThread(const TAdminForwardThread &) = delete;
    TAdminForwardThread &operator=(const TAdminForwardThread &) = delete;

    // Stops reading from the bridge; bytes already received from it are still delivered before the thread ends.
    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated; }
    void WaitFor();

    TLogEvent OnLog;

private:
    void Execute();

    TTcpConnection &FClient;
    TTcpConnection &FConnection;
    std::atomic<bool> FTerminated{false};
    std::thread FThread;
};
