#pragma once
// The bridge-to-local half of one session. The session creates it once the bridge has accepted, stops it when its own
// half ends, and waits for it before touching either connection again.
#include <atomic>
#include <future>

#include "TcpConnection.h"
#include "TunnelStats.h"
#include "TunnelLog.h"

class TAdminForwardThread {
public:
    // Ties the reads of both connections to this thread's end signal, then starts relaying; the fields are set
    // before the thread runs. ACopied counts the bytes delivered to AConnection and must outlive the thread.
    TAdminForwardThread(TTcpConnection &AClient, TTcpConnection &AConnection, TLogEvent AOnLog, TByteCounter &ACopied);
    // Terminates, waits and unties, so the connections are never released under a running thread.
    ~TAdminForwardThread();
    TAdminForwardThread(const TAdminForwardThread &) = delete;
    TAdminForwardThread &operator=(const TAdminForwardThread &) = delete;

    // Stops reading from the bridge; bytes already received from it are still delivered before the thread ends.
    void Terminate();
    bool Terminated() const { return FTerminated; }
    void WaitFor();

    TLogEvent OnLog;

private:
    void Execute();
    void UntieReads();

    TTcpConnection &FClient;
    TTcpConnection &FConnection;
    TByteCounter &FCopied;
    std::atomic<bool> FTerminated{false};
    // Raised when either connection closes, on Terminate and when the thread ends: whatever ends one half of the
    // session wakes the other half's read at once, so neither waits on a timer.
    TWakeSignal FRelayEnds;
    std::future<void> FFinished; // ready once Execute has returned; the thread itself goes on to other work
};
