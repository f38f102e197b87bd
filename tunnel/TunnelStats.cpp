/*
 * Counts one tunnel's sessions and bytes in atomics, and keeps the details of its last failed join
 * under a mutex. Refused and unanswered joins raise separate counts, then share JoinFailed.
 * Snapshot copies it all into a plain value, which AddCounts can sum over several tunnels.
 */
#include "TunnelStats.h"

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
}

// The total goes up before the open count and the open count is read first, so a reading never shows more sessions
// open than started.
void TTunnelCounters::SessionStarted() {
    FTotal.fetch_add(1, kRelaxed);
    // The release pairs with the acquire in Snapshot: a reading that sees this session open also
    // sees it in the total.
    FOpen.fetch_add(1, std::memory_order_release);
}

void TTunnelCounters::SessionEnded() {
    FOpen.fetch_sub(1, kRelaxed);
}

void TTunnelCounters::JoinAccepted() {
    // Clears only the flag; the last failure's text and time stay readable after a later join
    // succeeds.
    FLastJoinFailed.store(false, kRelaxed);
}

void TTunnelCounters::JoinRefused(const std::string &AText) {
    FRefused.fetch_add(1, kRelaxed);
    JoinFailed(AText, true, TTlsFailure::None);
}

void TTunnelCounters::JoinUnanswered(const std::string &AText, TTlsFailure ATls) {
    FUnreachable.fetch_add(1, kRelaxed);
    JoinFailed(AText, false, ATls);
}

void TTunnelCounters::JoinFailed(const std::string &AText, bool ARefused, TTlsFailure ATls) {
    {
        // The four details change under one lock, so a reading never mixes the text of one failure
        // with the time of another.
        std::lock_guard<std::mutex> guard(FFailureLock);
        FLastFailure = AText;
        FLastFailureTime = std::chrono::system_clock::now();
        FLastFailureRefused = ARefused;
        FLastFailureTls = ATls;
    }
    FLastJoinFailed.store(true, kRelaxed);
}

TTunnelStats TTunnelCounters::Snapshot() const {
    TTunnelStats stats;
    // Must stay ahead of the total: with 2 open of 5, a session starting between the two loads
    // gives 2 of 6, which still holds.
    stats.SessionsOpen = FOpen.load(std::memory_order_acquire);
    stats.SessionsTotal = FTotal.load(kRelaxed);
    stats.SessionsRefused = FRefused.load(kRelaxed);
    stats.SessionsUnreachable = FUnreachable.load(kRelaxed);
    stats.BytesToBridge = BytesToBridge.load(kRelaxed);
    stats.BytesFromBridge = BytesFromBridge.load(kRelaxed);
    stats.LastJoinFailed = FLastJoinFailed.load(kRelaxed);
    std::lock_guard<std::mutex> guard(FFailureLock);
    stats.LastFailure = FLastFailure;
    stats.LastFailureTime = FLastFailureTime;
    stats.LastFailureRefused = FLastFailureRefused;
    stats.LastFailureTls = FLastFailureTls;
    return stats;
}

void AddCounts(TTunnelStats &ATotal, const TTunnelStats &AOne) {
    // Adds the counts alone; the last-failure fields cannot be summed, so TotalOf picks its flags
    // itself.
    ATotal.SessionsOpen += AOne.SessionsOpen;
    ATotal.SessionsTotal += AOne.SessionsTotal;
    ATotal.SessionsRefused += AOne.SessionsRefused;
    ATotal.SessionsUnreachable += AOne.SessionsUnreachable;
    ATotal.BytesToBridge += AOne.BytesToBridge;
    ATotal.BytesFromBridge += AOne.BytesFromBridge;
}
