#pragma once
// The sessions of one tunnel as an administrator sees them: every live one (a local connection, from its accept to
// its close, across the fresh joins after a bridge's close) and the last kEndedKept that ended, with how each ended.
//
// Who touches what: the relay counts a session's bytes in the session's own atomic counters, and a session's state
// is an atomic too, so neither takes a lock. FLock is taken only when a session begins, learns its link's protocol
// and ends, and by a reader for its snapshot; no relaying thread ever waits on it.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TcpConnection.h"
#include "TunnelStats.h"

enum class TSessionState {
    Joining,          // connecting to the bridge and waiting for its answer
    Relaying,         // the bridge accepted; bytes go both ways
    OneDirectionEnded, // one side has finished sending; the other still may
    Rejoining,        // the bridge closed first; the same client is being joined afresh
};

enum class TSessionEnd {
    ClientClosed,
    BridgeClosed,
    Refused,       // EndText: the bridge's reason, masked as the log masks it
    NoAnswer,      // EndText: the failure text
    HalfOpenLimit, // one direction had ended and the other carried nothing for the limit
    KeepAlive,     // a peer stopped answering the keepalive probes
    EndedByAdministrator,
    TunnelStopped,
};

// One reading of a session.
struct TSessionView {
    std::uint64_t Id = 0; // unique in the process
    std::string Client;   // "address:port" of the local client
    std::chrono::system_clock::time_point Started;
    std::chrono::steady_clock::duration Duration{}; // so far, or until its end
    std::uint64_t BytesToBridge = 0;
    std::uint64_t BytesFromBridge = 0;
    TSessionState State = TSessionState::Joining; // the last one, for an ended session
    std::string TlsProtocol; // empty on a plain link
    bool Live = true;
    TSessionEnd End = TSessionEnd::ClientClosed; // ended sessions only
    std::string EndText;                         // ended sessions only, where End carries a text
};

class TSessionList;

// One live session, held by its connection's thread from the first run to the last; releasing it ends the session.
class TLiveSession {
public:
    TLiveSession(std::shared_ptr<TSessionList> AList, std::uint64_t AId, TTcpConnection &ALocal, std::string AClient);
    ~TLiveSession();
    TLiveSession(const TLiveSession &) = delete;
    TLiveSession &operator=(const TLiveSession &) = delete;

    std::uint64_t Id() const { return FId; }
    void SetState(TSessionState AState) { FState.store(AState, std::memory_order_relaxed); }
    // How the latest run ended: the session's end unless a later run ends it otherwise, or the administrator or a
    // stop of the tunnel ended it. Written by the session's own thread only.
    void SetRunEnd(TSessionEnd AEnd, std::string AText = std::string());
    void SetTlsProtocol(const std::string &AProtocol);

    // What the relay counts, each by the one thread that relays that direction.
    TByteCounter BytesToBridge{0};
    TByteCounter BytesFromBridge{0};

private:
    friend class TSessionList;
    TSessionView View(std::chrono::steady_clock::time_point ANow) const; // FList's lock held

    const std::shared_ptr<TSessionList> FList;
    const std::uint64_t FId;
    TTcpConnection &FLocal; // lives as long as this object: its thread holds both
    const std::string FClient;
    const std::chrono::system_clock::time_point FStarted = std::chrono::system_clock::now();
    const std::chrono::steady_clock::time_point FStartedSteady = std::chrono::steady_clock::now();
    std::atomic<TSessionState> FState{TSessionState::Joining};
    std::string FTlsProtocol; // FList's lock
    TSessionEnd FRunEnd = TSessionEnd::ClientClosed;
    std::string FRunEndText;
    bool FEndedByAdministrator = false; // FList's lock
    std::list<TLiveSession *>::iterator FEntry;
};

class TSessionList : public std::enable_shared_from_this<TSessionList> {
public:
    static constexpr std::size_t kEndedKept = 100;

    // ACounters receives each ended session's bytes, so that the tunnel's totals go on counting them.
    explicit TSessionList(std::shared_ptr<TTunnelCounters> ACounters) : FCounters(std::move(ACounters)) {}

    // A new session for the accepted connection; the list keeps it until it is released. The list must be held by
    // a shared_ptr.
    std::shared_ptr<TLiveSession> Begin(TTcpConnection &ALocal, std::string AClient);
    // A connection that ended before its session could run: listed at once among the ended.
    void EndedUnstarted(std::string AClient, TSessionEnd AEnd, std::string AText);

    // The live sessions in the order they started, then the ended ones, oldest first.
    std::vector<TSessionView> Snapshot() const;
    // The tunnel's counters with the bytes of its live sessions added.
    TTunnelStats Stats() const;
    // Closes the live session's local connection as a stop of the tunnel does; false when no live session has AId.
    bool EndSession(std::uint64_t AId);
    // From now on a session that ends was ended by the tunnel's stop.
    void TunnelStopping() { FStopping.store(true); }

    // Called on the session's thread with each session that has ended; set before the tunnel starts.
    std::function<void(const TSessionView &)> OnEnded;

private:
    friend class TLiveSession;
    void Ended(TLiveSession &ASession);
    void KeepEnded(TSessionView AView); // FLock held

    const std::shared_ptr<TTunnelCounters> FCounters;
    std::atomic<bool> FStopping{false};
    mutable std::mutex FLock; // guards FLive, FEnded and the fields of the live sessions marked so
    std::list<TLiveSession *> FLive;
    std::deque<TSessionView> FEnded;
};

// A new, process-wide unique session number.
std::uint64_t NextSessionId();
