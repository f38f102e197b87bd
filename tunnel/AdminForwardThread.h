#pragma once
// The bridge-to-local half of one session. The session creates it once the bridge has accepted, and waits for it
// before touching either connection again.
//
// How the two halves end each other: a close from outside (Stop) or a failure in either half raises both signals,
// so every wait and every write of the session ends at once. The bridge's orderly close ends the run in order only
// while no byte has gone either way: the listener may then join the client to the bridge afresh. Once a byte has gone
// either way the conversation has begun, and the bridge's close reaches the client as a half-close with nothing of
// ours behind what the bridge said (a fresh bridge would greet the client again in the middle of it); the client's
// bytes still go to the bridge until the client closes too. The same holds the other way. Either way the direction
// still open ends once it has carried nothing for the session's half-open limit.
#include <atomic>
#include <exception>
#include <future>

#include "Relay.h"
#include "TcpConnection.h"
#include "TunnelLog.h"
#include "TunnelStats.h"

class TAdminForwardThread {
public:
    // Ties both connections to this session's signals, then starts relaying; the fields are set before the thread
    // runs. ACopied counts the bytes delivered to AConnection; it and AHalfOpen, the session's, must outlive the
    // thread.
    TAdminForwardThread(TTcpConnection &AClient, TTcpConnection &AConnection, TLogEvent AOnLog, TByteCounter &ACopied,
                        THalfOpenLimit &AHalfOpen);
    // Terminates, waits and unties, so the connections are never released under a running thread.
    ~TAdminForwardThread();
    TAdminForwardThread(const TAdminForwardThread &) = delete;
    TAdminForwardThread &operator=(const TAdminForwardThread &) = delete;

    // Ends the session: this thread stops, and every wait and write on either connection ends.
    void Terminate();
    bool Terminated() const { return FTerminated; }
    void WaitFor();

    // The session calls this before its first byte goes to the bridge; false when the bridge has closed first and
    // the run ends without that byte.
    bool JoinConversation();
    // True once this half ends the run: by a failure, or by the bridge's close before a byte went either way.
    bool EndsRun() const { return FEndsRun; }
    // After WaitFor: throws what ended this thread, if a failure did.
    void RethrowFailure() const;
    // After WaitFor: how the bridge-to-local direction ended; Stopped also when a failure ended it.
    TRelayEnd End() const { return FEnd; }

    TLogEvent OnLog;

private:
    // Bits of FJoin: who has sent bytes in this run, and whether the bridge's close has ended it.
    enum TJoin { kClientSpoke = 1, kBridgeSpoke = 2, kBridgeEnded = 4 };
    void Execute();
    void BridgeFinished();
    void Log(const std::string &ALine);
    void UntieConnections();

    TTcpConnection &FClient;
    TTcpConnection &FConnection;
    TByteCounter &FCopied;
    THalfOpenLimit &FHalfOpen;
    std::atomic<bool> FTerminated{false};
    std::atomic<int> FJoin{0};
    std::atomic<bool> FEndsRun{false};
    std::exception_ptr FFailure; // written by the thread, read after WaitFor
    TRelayEnd FEnd = TRelayEnd::Stopped; // the same
    // Raised when either half changes what the other must do: both connections' reads wait on it.
    TThreadWakeSignal FRelayEnds;
    // Raised when the session ends before its time: both connections' writes end on it.
    TThreadWakeSignal FSessionEnds;
    std::future<void> FFinished; // ready once Execute has returned; the thread itself goes on to other work
};
