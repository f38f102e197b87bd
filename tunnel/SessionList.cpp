#include "SessionList.h"

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
std::atomic<std::uint64_t> LastSessionId{0};
} // namespace

std::uint64_t NextSessionId() {
    return LastSessionId.fetch_add(1, kRelaxed) + 1;
}

TLiveSession::TLiveSession(std::shared_ptr<TSessionList> AList, std::uint64_t AId, TTcpConnection &ALocal,
                           std::string AClient)
    : FList(std::move(AList)), FId(AId), FLocal(ALocal), FClient(std::move(AClient)) {}

TLiveSession::~TLiveSession() {
    try {
        FList->Ended(*this);
    } catch (...) {
        // No memory for the ended row: the session is gone from the live ones all the same.
    }
}

void TLiveSession::SetRunEnd(TSessionEnd AEnd, std::string AText) {
    FRunEnd = AEnd;
    FRunEndText = std::move(AText);
}

void TLiveSession::SetTlsProtocol(const std::string &AProtocol) {
    std::lock_guard<std::mutex> guard(FList->FLock);
    FTlsProtocol = AProtocol;
}

TSessionView TLiveSession::View(std::chrono::steady_clock::time_point ANow) const {
    TSessionView view;
    view.Id = FId;
    view.Client = FClient;
    view.Started = FStarted;
    view.Duration = ANow - FStartedSteady;
    view.BytesToBridge = BytesToBridge.load(kRelaxed);
    view.BytesFromBridge = BytesFromBridge.load(kRelaxed);
    view.State = FState.load(kRelaxed);
    view.TlsProtocol = FTlsProtocol;
    return view;
}

std::shared_ptr<TLiveSession> TSessionList::Begin(TTcpConnection &ALocal, std::string AClient) {
    auto session = std::make_shared<TLiveSession>(shared_from_this(), NextSessionId(), ALocal, std::move(AClient));
    std::lock_guard<std::mutex> guard(FLock);
    session->FEntry = FLive.insert(FLive.end(), session.get());
    return session;
}

void TSessionList::Ended(TLiveSession &ASession) {
    TSessionView view;
    {
        std::lock_guard<std::mutex> guard(FLock);
        struct TLeave {
            TSessionList &List;
            TLiveSession &Session;
            ~TLeave() {
                List.FLive.erase(Session.FEntry);
                List.FCounters->BytesToBridge.fetch_add(Session.BytesToBridge.load(kRelaxed), kRelaxed);
                List.FCounters->BytesFromBridge.fetch_add(Session.BytesFromBridge.load(kRelaxed), kRelaxed);
            }
        } leave{*this, ASession}; // also when the ended row cannot be made
        view = ASession.View(std::chrono::steady_clock::now());
        view.Live = false;
        // What ended it from outside outweighs how its last run ended: that end followed from the close.
        if (ASession.FEndedByAdministrator)
            view.End = TSessionEnd::EndedByAdministrator;
        else if (FStopping.load())
            view.End = TSessionEnd::TunnelStopped;
        else {
            view.End = ASession.FRunEnd;
            view.EndText = ASession.FRunEndText;
        }
        // The bytes move to the totals in the same step that takes the session off the list, so no reading counts
        // them twice or misses them.
        KeepEnded(view);
    }
    if (OnEnded) {
        try {
            OnEnded(view);
        } catch (...) {
            // A failing observer must not end the connection's thread.
        }
    }
}

void TSessionList::EndedUnstarted(std::string AClient, TSessionEnd AEnd, std::string AText) {
    TSessionView view;
    view.Id = NextSessionId();
    view.Client = std::move(AClient);
    view.Started = std::chrono::system_clock::now();
    view.Live = false;
    view.End = AEnd;
    view.EndText = std::move(AText);
    {
        std::lock_guard<std::mutex> guard(FLock);
        KeepEnded(view);
    }
    if (OnEnded) {
        try {
            OnEnded(view);
        } catch (...) {
        }
    }
}

void TSessionList::KeepEnded(TSessionView AView) {
    if (FEnded.size() == kEndedKept)
        FEnded.pop_front();
    FEnded.push_back(std::move(AView));
}

std::vector<TSessionView> TSessionList::Snapshot() const {
    std::vector<TSessionView> views;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(FLock);
    views.reserve(FLive.size() + FEnded.size());
    for (const TLiveSession *session : FLive)
        views.push_back(session->View(now));
    views.insert(views.end(), FEnded.begin(), FEnded.end());
    return views;
}

TTunnelStats TSessionList::Stats() const {
    std::lock_guard<std::mutex> guard(FLock);
    TTunnelStats stats = FCounters->Snapshot();
    for (const TLiveSession *session : FLive) {
        stats.BytesToBridge += session->BytesToBridge.load(kRelaxed);
        stats.BytesFromBridge += session->BytesFromBridge.load(kRelaxed);
    }
    return stats;
}

bool TSessionList::EndSession(std::uint64_t AId) {
    std::lock_guard<std::mutex> guard(FLock);
    for (TLiveSession *session : FLive) {
        if (session->FId != AId)
            continue;
        session->FEndedByAdministrator = true;
        // The session ends through its usual exits once its local connection is gone, as at a stop of the tunnel.
        session->FLocal.Disconnect();
        return true;
    }
    return false;
}
