#include "VornuAdminTunel.h"

#include <chrono>

#include "TcpServer.h"
#include "TunnelLog.h"
#include "TunnelSessions.h"

TVornuAdminTunelServer::TVornuAdminTunelServer(TTunnelSettings ASettings) : FSettings(std::move(ASettings)) {}

TVornuAdminTunelServer::~TVornuAdminTunelServer() {
    try {
        Stop();
    } catch (...) {
    }
}

void TVornuAdminTunelServer::Start() {
    if (FServer)
        return;
    // A line break would end the request line early and let the rest reach the bridge as a request of its own.
    if (FSettings.KassaId.find_first_of("\r\n") != std::string::npos)
        throw ETunnelLineBreak("Computer ID contains a line break.");
    if (FSettings.Password.find_first_of("\r\n") != std::string::npos)
        throw ETunnelLineBreak("Bridge password contains a line break.");
    // The sessions and the ready connections of this run share their TLS sessions; the share goes with the last of
    // them, so a later run (perhaps with other settings) takes up none of its sessions.
    const std::shared_ptr<TTlsSessionShare> tlsShare = FSettings.Tls.Enabled ? NewTlsSessionShare() : nullptr;
    std::shared_ptr<TReadyConnections> ready;
    if (FSettings.Ready.Count > 0)
        ready = std::make_shared<TReadyConnections>(
            TReadyTarget{FSettings.BridgeHost, FSettings.BridgePort, FSettings.Tls, FSettings.KeepAlive, tlsShare},
            FSettings.Ready);
    FSessions->OnEnded = OnSessionEnded;
    const auto sessions = std::make_shared<const TTunnelSessions>(TSessionSettings{FSettings, OnLog, tlsShare},
                                                                  FCounters, FSessions, FNameInLog, ready);
    FServer = std::make_unique<TTcpServer>(
        FSettings.LocalPort, [sessions](TAcceptedPeer &AThread) { sessions->HandleSession(AThread); },
        FSettings.LocalBind);
    FServer->OnStartFailure = [sessions](TAcceptedPeer &AThread, const std::exception &AError) {
        sessions->SessionNotStarted(AThread, AError);
    };
    // The listener never goes silently: its loss, its return and a return that failed are logged.
    FServer->OnListener = [sessions, port = std::to_string(FSettings.LocalPort),
                           failed = OnListenerFailed](TListenerEvent AEvent, const std::string &AMessage) {
        if (AEvent == TListenerEvent::Lost)
            sessions->SessionLog("Локальний порт " + port + " перестав приймати підключення: " + AMessage);
        else if (AEvent == TListenerEvent::Restored)
            sessions->SessionLog("Локальний порт " + port + " знову приймає підключення.");
        else {
            sessions->SessionLog("Не вдалося знову відкрити локальний порт " + port + ": " + AMessage);
            if (failed)
                failed();
        }
    };
    FServer->Activate();
    // Only a tunnel that listens opens connections to the bridge ahead of its clients.
    FReady = std::move(ready);
    if (FReady)
        FReady->Start();
}

void TVornuAdminTunelServer::Stop() {
    StopTogether({this});
}

void TVornuAdminTunelServer::StopTogether(const std::vector<TVornuAdminTunelServer *> &ATunnels) {
    std::vector<std::unique_ptr<TTcpServer>> running;
    for (TVornuAdminTunelServer *tunnel : ATunnels) {
        if (!tunnel->FServer)
            continue;
        running.push_back(std::move(tunnel->FServer));
        tunnel->FSessions->TunnelStopping();
        if (tunnel->FReady) {
            tunnel->FReady->Stop();
            tunnel->FReady.reset();
        }
    }
    // Sessions still running after the first wait get their sockets closed once more and another full wait; if that
    // runs out too, the caller hears of it and the sessions finish on their own.
    constexpr int kWaits = 2;
    for (int wait = 1; wait <= kWaits && !running.empty(); ++wait) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTerminateWaitMs);
        for (const auto &server : running)
            server->BeginDeactivate();
        std::vector<std::unique_ptr<TTcpServer>> left;
        for (auto &server : running)
            if (!server->WaitDeactivated(deadline))
                left.push_back(std::move(server));
        running = std::move(left);
    }
    if (!running.empty())
        throw EIdTerminateThreadsTimeout();
}

void TVornuAdminTunelServer::NameComputerInLog(bool AName) {
    FNameInLog->store(AName);
}

TTunnelStats TVornuAdminTunelServer::Stats() const {
    return FSessions->Stats();
}

std::vector<TSessionView> TVornuAdminTunelServer::Sessions() const {
    return FSessions->Snapshot();
}

bool TVornuAdminTunelServer::EndSession(std::uint64_t ASessionId) {
    return FSessions->EndSession(ASessionId);
}

void TVornuAdminTunelServer::Log(const std::string &ALine) const {
    WriteLogLine(OnLog, ALine);
}
