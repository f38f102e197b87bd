#pragma once
// What a tunnel has done since it started. Sessions count as they go; the relay adds one receive's bytes at a time to
// an atomic counter, so the copy loops never take a lock. Only a failed join, which is rare, takes one for its text.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "TlsStream.h"

using TByteCounter = std::atomic<std::uint64_t>;

// One reading of a tunnel's counters.
struct TTunnelStats {
    int SessionsOpen = 0;              // local clients whose session runs now
    std::uint64_t SessionsTotal = 0;   // sessions started since the tunnel started
    std::uint64_t SessionsRefused = 0; // the bridge answered with something other than "OK"
    // The bridge gave no answer: the connect, the request or the wait for the reply failed.
    std::uint64_t SessionsUnreachable = 0;
    std::uint64_t BytesToBridge = 0;
    std::uint64_t BytesFromBridge = 0;
    // The latest join was refused or got no answer; the next join that the bridge accepts clears it.
    bool LastJoinFailed = false;
    std::string LastFailure; // the session line of the latest failed join, without time and tag; empty before one
    std::chrono::system_clock::time_point LastFailureTime;
    bool LastFailureRefused = false; // that join was refused rather than left without an answer
    TTlsFailure LastFailureTls = TTlsFailure::None; // that join ended in the TLS link, and how
};

// Adds the counts of AOne (sessions and bytes) to ATotal; the failure fields are left as they are.
void AddCounts(TTunnelStats &ATotal, const TTunnelStats &AOne);

class TTunnelCounters {
public:
    void SessionStarted();
    void SessionEnded();
    void JoinAccepted();
    void JoinRefused(const std::string &AText);
    // ATls: the join ended in the TLS link before the bridge could answer.
    void JoinUnanswered(const std::string &AText, TTlsFailure ATls = TTlsFailure::None);
    TTunnelStats Snapshot() const;

    TByteCounter BytesToBridge{0};
    TByteCounter BytesFromBridge{0};

private:
    void JoinFailed(const std::string &AText, bool ARefused, TTlsFailure ATls);

    std::atomic<int> FOpen{0};
    std::atomic<std::uint64_t> FTotal{0};
    std::atomic<std::uint64_t> FRefused{0};
    std::atomic<std::uint64_t> FUnreachable{0};
    std::atomic<bool> FLastJoinFailed{false};
    mutable std::mutex FFailureLock; // guards the four FLastFailure fields
    std::string FLastFailure;
    std::chrono::system_clock::time_point FLastFailureTime;
    bool FLastFailureRefused = false;
    TTlsFailure FLastFailureTls = TTlsFailure::None;
};

// Counts one session for as long as it lives, however it ends.
class TCountedSession {
public:
    explicit TCountedSession(TTunnelCounters &ACounters) : FCounters(ACounters) { FCounters.SessionStarted(); }
    ~TCountedSession() { FCounters.SessionEnded(); }
    TCountedSession(const TCountedSession &) = delete;
    TCountedSession &operator=(const TCountedSession &) = delete;

private:
    TTunnelCounters &FCounters;
};
