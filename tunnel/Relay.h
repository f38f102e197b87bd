#pragma once
#include <atomic>
#include <chrono>
#include <functional>

#include "TcpConnection.h"
#include "TunnelStats.h"

// How a relay in one direction ended.
enum class TRelayEnd {
    SourceFinished, // the source's peer finished sending and everything it sent was delivered
    SourceClosed,   // the source connection was closed on this side
    TargetClosed,   // the target connection can take nothing more
    Stopped,        // AStopRequested said so
    HalfOpenIdle,   // the other direction had ended, and this one carried nothing for the half-open limit
};

// One session's two directions share it. Once one direction has ended (its peer finished sending), the other ends as
// soon as it has carried nothing for the limit, counted from its last bytes or from that end, whichever came later:
// a peer that never passes a close on must not hold the session for ever. A limit of 0 waits without one.
class THalfOpenLimit {
public:
    using TClock = std::chrono::steady_clock;
    // AOnFirstEnd, when given, is told on the thread whose direction ended first.
    explicit THalfOpenLimit(int ASeconds, std::function<void()> AOnFirstEnd = {})
        : FLimit(std::chrono::seconds(ASeconds > 0 ? ASeconds : 0)), FOnFirstEnd(std::move(AOnFirstEnd)) {}
    // One direction has ended; the first call counts, and only it returns true.
    bool DirectionEnded();
    // How long a direction whose last bytes came at ALastCarried may wait for more: kNoTimeLimit without a limit,
    // 0 once its time is up. While no direction has ended, the limit itself, after which the wait looks again.
    int WaitMs(TClock::time_point ALastCarried) const;

private:
    const TClock::duration FLimit;
    const std::function<void()> FOnFirstEnd;
    std::atomic<TClock::rep> FEndedAt{0}; // time since the clock's epoch; 0 while both directions run
};

// Copies AFrom to ATo until one of the ends above. Whatever one receive brought (up to kReceiveSize bytes) goes on in
// one write before anything more is read, so each direction holds at most one receive's worth. Both connections'
// reads are tied to one signal that is raised whenever AStopRequested or a close can turn true, so the wait for
// input has no time limit but AHalfOpen's. AStopRequested is asked before every read and every write. Failures of
// either side leave as exceptions. ACopied grows by what each write delivered.
TRelayEnd RelayChunks(TTcpConnection &AFrom, TTcpConnection &ATo, const std::function<bool()> &AStopRequested,
                      TByteCounter &ACopied, const THalfOpenLimit &AHalfOpen);
