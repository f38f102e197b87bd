#include "TcpServer.h"

#include <algorithm>
#include <chrono>

#include "ReusedThreads.h"

TTcpServer::TTcpServer(int ADefaultPort, TExecuteHandler AOnExecute, std::string ABindAddress)
    : FDefaultPort(ADefaultPort), FBindAddress(std::move(ABindAddress)), FShared(std::make_shared<TShared>()) {
    FShared->OnExecute = std::move(AOnExecute);
}

TTcpServer::~TTcpServer() {
    StopAccepting();
}

socket_t TTcpServer::OpenListener(int APort) const {
    TIpv4Endpoint endpoint{};
    int error = 0;
    socket_t listener = open_resolved_socket(FBindAddress, APort, TOpenFor::Listen, endpoint, error);
    if (listener == invalid_socket)
        throw EIdSocketError(error);
    allow_rebind_over_time_wait(listener);
    if (!bind_socket(listener, endpoint)) {
        error = last_socket_error();
        close_socket(listener);
        if (error == kWsaAddrInUse)
            throw EIdCouldNotBindSocket();
        throw EIdSocketError(error);
    }
    if (!listen_socket(listener, kListenBacklog)) {
        error = last_socket_error();
        close_socket(listener);
        throw EIdSocketError(error);
    }
    return listener;
}

void TTcpServer::Activate() {
    if (FActive)
        return;
    socket_t listener = OpenListener(FDefaultPort);
    FBoundPort = local_port(listener);
    {
        std::lock_guard<std::mutex> guard(FShared->Lock);
        FShared->Deactivating = false;
        FShared->OnStartFailure = OnStartFailure;
    }
    FListener = listener;
    FStopAccepting = false;
    FAcceptStop = std::make_unique<TWakeSignal>();
    SetListening(*FShared, true);
    try {
        TReusedThreads::Engine().Run([this] { ListenAndServe(); });
    } catch (...) {
        SetListening(*FShared, false);
        close_socket(FListener);
        FListener = invalid_socket;
        throw;
    }
    FActive = true;
}

void TTcpServer::AskToStopAccepting() {
    FStopAccepting = true;
    if (FAcceptStop)
        FAcceptStop->Raise();
}

void TTcpServer::StopAccepting() {
    AskToStopAccepting();
    {
        std::unique_lock<std::mutex> lock(FShared->Lock);
        FShared->ListeningEnded.wait(lock, [this] { return !FShared->Listening; });
    }
    if (FListener != invalid_socket) {
        close_socket(FListener);
        FListener = invalid_socket;
    }
}

void TTcpServer::Deactivate() {
    if (!FActive)
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTerminateWaitMs);
    BeginDeactivate();
    if (!WaitDeactivated(deadline))
        throw EIdTerminateThreadsTimeout();
}

void TTcpServer::BeginDeactivate() {
    if (!FActive)
        return;
    {
        // No session is added once this is set, so every live session's socket is closed here.
        std::lock_guard<std::mutex> guard(FShared->Lock);
        FShared->Deactivating = true;
        for (auto &peer : FShared->LiveSessions)
            peer->Connection().Disconnect();
    }
    // Only asked here: the listener thread's end is waited for in WaitDeactivated, so that several servers close
    // their sessions without one waiting for another's listener.
    AskToStopAccepting();
}

bool TTcpServer::WaitDeactivated(std::chrono::steady_clock::time_point ADeadline) {
    if (!FActive)
        return true;
    StopAccepting();
    std::unique_lock<std::mutex> lock(FShared->Lock);
    if (!FShared->SessionEnded.wait_until(lock, ADeadline, [this] { return FShared->LiveSessions.empty(); }))
        return false;
    FActive = false;
    return true;
}

void TTcpServer::SetListening(TShared &AShared, bool AListening) {
    std::lock_guard<std::mutex> guard(AShared.Lock);
    AShared.Listening = AListening;
    AShared.ListeningEnded.notify_all();
}

void TTcpServer::ListenAndServe() {
    // Kept here: once the listening has gone to another thread, this object may go while this session runs.
    const std::shared_ptr<TShared> shared = FShared;
    const TAcceptResult result = AcceptLoop();
    if (result.Kind == TAcceptResult::Accepted) {
        RunPeer(shared, result.Served);
        return;
    }
    SetListening(*shared, false); // Deactivate may go on from here, so nothing of this object is touched after it
}

TTcpServer::TAcceptResult TTcpServer::AcceptLoop() {
    for (;;) {
        TAcceptResult result = AcceptUntilBroken();
        if (result.Kind == TAcceptResult::Accepted)
            return result;
        if (result.Kind == TAcceptResult::Stopped || FStopAccepting)
            return {TAcceptResult::Stopped, "", {}};
        Notify(TListenerEvent::Lost, result.Failure);
        close_socket(FListener);
        FListener = invalid_socket;
        if (!Relisten())
            return {TAcceptResult::Stopped, "", {}};
        Notify(TListenerEvent::Restored, "");
    }
}

namespace {
// Failures of accept that say the listening socket itself is gone, not just the client that was waiting.
bool ListenerBroken(int AWinsockError) {
    return AWinsockError == kWsaNotSocket || AWinsockError == kWsaBadHandle || AWinsockError == kWsaInvalidArgument ||
           AWinsockError == kWsaNetworkDown || AWinsockError == kWsaNotInitialised;
}
} // namespace

TTcpServer::TAcceptResult TTcpServer::AcceptUntilBroken() {
    const socket_t stop = FAcceptStop->Handle();
    while (!FStopAccepting) {
        TWaitResult waited =
            wait_socket(FListener, TWaitFor::Readable, stop != invalid_socket ? kNoTimeLimit : kCloseNoticeMs, stop);
        if (waited == TWaitResult::Failed)
            return {TAcceptResult::Broken, EIdSocketError(last_socket_error()).what(), {}};
        if (waited != TWaitResult::Ready)
            continue;
        socket_t accepted = accept_socket(FListener);
        if (accepted == invalid_socket) {
            const int error = last_socket_error();
            if (ListenerBroken(error))
                return {TAcceptResult::Broken, EIdSocketError(error).what(), {}};
            // A client that reset before being accepted, or out of descriptors: try again a little later.
            if (!would_block(error))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        TShared::TLiveList::iterator served;
        const THandOver handOver = HandOverListening(accepted, served);
        if (handOver == THandOver::HandedOver)
            return {TAcceptResult::Accepted, "", served}; // nothing of this object is touched from here on
        if (handOver == THandOver::Deactivating)
            break;
    }
    return {TAcceptResult::Stopped, "", {}};
}

TTcpServer::THandOver TTcpServer::HandOverListening(socket_t AAccepted, TShared::TLiveList::iterator &AServed) {
    std::shared_ptr<TAcceptedPeer> peer;
    try {
        peer = std::make_shared<TAcceptedPeer>(AAccepted);
    } catch (const std::exception &) {
        close_socket(AAccepted); // no memory even for the connection: this client goes, accepting goes on
        return THandOver::TurnedAway;
    }
    std::unique_lock<std::mutex> lock(FShared->Lock);
    if (FShared->Deactivating)
        return THandOver::Deactivating; // the peer's connection closes as it goes
    TShared::TLiveList::iterator entry;
    try {
        entry = FShared->LiveSessions.insert(FShared->LiveSessions.end(), peer);
    } catch (const std::exception &) {
        return THandOver::TurnedAway; // as above; the peer's connection closes as it goes
    }
    try {
        // Another thread listens from here on and this one serves the connection it has accepted, so the session
        // starts without waiting for a thread to wake. Never joined: the live list tells when a session has ended.
        TReusedThreads::Engine().Run([this] { ListenAndServe(); });
        AServed = entry;
        return THandOver::HandedOver;
    } catch (const std::exception &error) {
        FShared->LiveSessions.erase(entry);
        lock.unlock();
        try {
            if (FShared->OnStartFailure)
                FShared->OnStartFailure(*peer, error);
        } catch (...) {
            // As with the listener's own notices: a failing handler must not end accepting.
        }
        return THandOver::TurnedAway;
    }
}

bool TTcpServer::Relisten() {
    // A few tries a moment apart: the port may be held for a while by what broke the listener.
    constexpr int kAttempts = 5, kPauseMs = 1000;
    std::string failure;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0 && WaitForStop(kPauseMs))
            return false;
        try {
            FListener = OpenListener(FBoundPort);
            return true;
        } catch (const EIdException &error) {
            failure = error.what();
        }
    }
    Notify(TListenerEvent::Failed, failure);
    return false;
}

void TTcpServer::Notify(TListenerEvent AEvent, const std::string &AMessage) const {
    try {
        if (OnListener)
            OnListener(AEvent, AMessage);
    } catch (...) {
        // The handler's own failure (its log output) must not end the listener thread.
    }
}

bool TTcpServer::WaitForStop(int AMilliseconds) const {
    if (FAcceptStop->Handle() != invalid_socket)
        wait_socket(FAcceptStop->Handle(), TWaitFor::Readable, AMilliseconds);
    else
        for (int waited = 0; waited < AMilliseconds && !FStopAccepting; waited += kCloseNoticeMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(kCloseNoticeMs));
    return FStopAccepting;
}

void TTcpServer::RunPeer(std::shared_ptr<TShared> AShared, TShared::TLiveList::iterator AEntry) {
    std::shared_ptr<TAcceptedPeer> peer = *AEntry;
    TTcpConnection &connection = peer->Connection();
    int pauseMs = kRerunPauseMs;
    for (bool first = true; connection.Connected(); first = false) {
        if (!first && !PauseBeforeRerun(connection, pauseMs))
            break;
        const auto started = std::chrono::steady_clock::now();
        try {
            AShared->OnExecute(*peer);
        } catch (const EIdSocketError &error) {
            if (error.LastError() == kWsaConnAborted || error.LastError() == kWsaConnReset)
                connection.Disconnect();
        } catch (const EIdClosedSocket &) {
        } catch (const EIdConnClosedGracefully &) {
        } catch (...) {
            break;
        }
        // A run that lasted a while starts the pacing afresh; runs that keep ending at once wait longer each time.
        if (std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(kRerunPauseMostMs))
            pauseMs = kRerunPauseMs;
        else if (!first)
            pauseMs = std::min(pauseMs * 2, kRerunPauseMostMs);
    }
    connection.Disconnect();
    peer->Attachment.reset();
    std::lock_guard<std::mutex> guard(AShared->Lock);
    AShared->LiveSessions.erase(AEntry);
    AShared->SessionEnded.notify_all();
}

bool TTcpServer::PauseBeforeRerun(TTcpConnection &AConnection, int APauseMs) {
    // What the client sends meanwhile is kept for the next run; its close or reset ends the pause and the session.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(APauseMs);
    try {
        for (auto now = std::chrono::steady_clock::now(); now < deadline && AConnection.Connected();
             now = std::chrono::steady_clock::now()) {
            const int left = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
            if (AConnection.InputBufferSize() + kReceiveSize > kInputCapacity)
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, kCloseNoticeMs)));
            else
                AConnection.ReceiveWithin(left);
        }
    } catch (const EIdException &) {
        AConnection.Disconnect();
    }
    return AConnection.Connected();
}
