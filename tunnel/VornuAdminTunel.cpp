#include "VornuAdminTunel.h"

#include "TcpServer.h"
#include "TunnelLog.h"
#include "TunnelSessions.h"

TVornuAdminTunelServer::TVornuAdminTunelServer(int ALocalPort, const std::string &ABridgeHost, int ABridgePort,
                                               const std::string &AKassaId, const std::string &APassword,
                                               const std::string &ALocalBind)
    : FSettings{ALocalPort, ABridgeHost, ABridgePort, AKassaId, APassword, ALocalBind} {}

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
    FSessions->OnEnded = OnSessionEnded;
    const auto sessions = std::make_shared<const TTunnelSessions>(TSessionSettings{FSettings, OnLog, KeepAlive, Tls},
                                                                  FCounters, FSessions, FNameInLog);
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
}

void TVornuAdminTunelServer::Stop() {
    if (!FServer)
        return;
    std::unique_ptr<TTcpServer> server = std::move(FServer);
    FSessions->TunnelStopping();
    // Sessions still running after the first wait get their sockets closed once more and another full wait; if that
    // runs out too, the caller hears of it and the sessions finish on their own.
    constexpr int kWaits = 2;
    for (int wait = 1;; ++wait) {
        try {
            server->Deactivate();
            return;
        } catch (const EIdException &) {
            if (wait == kWaits)
                throw;
        }
    }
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
