#include "VornuAdminTunel.h"

#include "AdminForwardThread.h"
#include "PeerText.h"
#include "Relay.h"
#include "TcpServer.h"
#include "TunnelLog.h"

namespace {

constexpr int kBridgeReadTimeoutMs = 5000;
constexpr int kBridgeConnectTimeoutMs = 5000;
// How long a closing session waits for the bridge to close its side after ours.
constexpr int kBridgeCloseLingerMs = 500;

// While it lives, a close of the local connection (Stop closes it) ends the bridge connect and the reply wait at
// once, instead of after their time-outs.
class THandshakeTie {
public:
    THandshakeTie(TTcpConnection &ALocal, TTcpConnection &ABridge) : FLocal(ALocal), FBridge(ABridge) {
        FLocal.TieTo(FLocalClosed.Get(), nullptr);
        FBridge.TieTo(FLocalClosed.Get(), nullptr);
    }
    ~THandshakeTie() {
        FLocal.TieTo(nullptr, nullptr);
        FBridge.TieTo(nullptr, nullptr);
    }
    THandshakeTie(const THandshakeTie &) = delete;
    THandshakeTie &operator=(const THandshakeTie &) = delete;

private:
    TThreadWakeSignal FLocalClosed;
    TTcpConnection &FLocal, &FBridge;
};

} // namespace

bool BridgeReplyAccepts(const std::string &AReply) {
    return AReply.compare(0, 2, "OK") == 0;
}

TVornuAdminTunelServer::TVornuAdminTunelServer(int ALocalPort, const std::string &ABridgeHost, int ABridgePort,
                                               const std::string &AKassaId, const std::string &APassword,
                                               const std::string &ALocalBind)
    : FLocalPort(ALocalPort), FBridgeHost(ABridgeHost), FBridgePort(ABridgePort), FKassaId(AKassaId),
      FPassword(APassword), FLocalBind(ALocalBind) {}

TVornuAdminTunelServer::TVornuAdminTunelServer(const TVornuAdminTunelServer &AOwner, TSessionCopy)
    : OnLog(AOwner.OnLog), KeepAlive(AOwner.KeepAlive), Tls(AOwner.Tls), FLocalPort(AOwner.FLocalPort),
      FBridgeHost(AOwner.FBridgeHost), FBridgePort(AOwner.FBridgePort), FKassaId(AOwner.FKassaId),
      FPassword(AOwner.FPassword), FLocalBind(AOwner.FLocalBind), FCounters(AOwner.FCounters) {}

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
    if (FKassaId.find_first_of("\r\n") != std::string::npos)
        throw ETunnelLineBreak("Computer ID contains a line break.");
    if (FPassword.find_first_of("\r\n") != std::string::npos)
        throw ETunnelLineBreak("Bridge password contains a line break.");
    std::shared_ptr<TVornuAdminTunelServer> sessions(new TVornuAdminTunelServer(*this, TSessionCopy{}));
    FServer = std::make_unique<TTcpServer>(
        FLocalPort, [sessions](TAcceptedPeer &AThread) { sessions->HandleSession(AThread); }, FLocalBind);
    FServer->OnStartFailure = [sessions](TAcceptedPeer &AThread, const std::exception &AError) {
        sessions->SessionNotStarted(AThread, AError);
    };
    // The listener never goes silently: its loss, its return and a return that failed are logged.
    FServer->OnListener = [sessions, failed = OnListenerFailed](TListenerEvent AEvent, const std::string &AMessage) {
        const std::string port = std::to_string(sessions->FLocalPort);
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
    try {
        server->Deactivate();
    } catch (const EIdException &) {
    }
    // Sessions still running get their sockets closed once more and another full wait; if that runs out too,
    // the caller hears of it and the sessions finish on their own.
    server->Deactivate();
}

TTunnelStats TVornuAdminTunelServer::Stats() const {
    return FCounters->Snapshot();
}

void TVornuAdminTunelServer::Log(const std::string &ALine) const {
    WriteLogLine(OnLog, ALine);
}

void TVornuAdminTunelServer::SessionLog(const std::string &AText) const {
    Log(SessionLogLine(AText));
}

void TVornuAdminTunelServer::RelayAccepted(TTcpClient &ABridge, TTcpConnection &ALocal) const {
    SessionLog("Міст успішно встановлено.");
    FCounters->JoinAccepted();
    // Leaving this scope, also by a failure, ends the forward thread and waits for it first.
    TAdminForwardThread forward(ABridge, ALocal, OnLog, FCounters->BytesFromBridge);
    const TRelayEnd end = RelayChunks(
        ALocal, ABridge,
        [&] { return forward.EndsRun() || (ALocal.InputBufferSize() > 0 && !forward.JoinConversation()); },
        FCounters->BytesToBridge);
    if (end == TRelayEnd::SourceFinished && forward.JoinConversation()) {
        // The client has finished sending: the bridge hears it as a half-close, and what the bridge still sends
        // reaches the client until the bridge closes too.
        ABridge.ShutdownSend();
        forward.WaitFor();
    }
    forward.Terminate();
    forward.WaitFor();
    forward.RethrowFailure();
    if (end == TRelayEnd::SourceFinished)
        throw EIdConnClosedGracefully(); // the usual end: the client closed first
}

void TVornuAdminTunelServer::EndWithError(TTcpConnection &ALocal, const std::string &AError, bool AAnswered) const {
    const std::string message = ShownPeerText(AError, FPassword);
    const std::string failure = "Помилка: " + message;
    SessionLog(failure);
    if (!AAnswered)
        FCounters->JoinUnanswered(failure);
    // Only a client that still sends still reads: one that closed has gone, one that half-closed gets relayed
    // bytes, never a text of ours behind them.
    if (ALocal.Connected()) {
        try {
            ALocal.WriteLn("ПОМИЛКА: Виняток підключення - " + message);
        } catch (const EIdException &) {
        }
    }
    ALocal.Disconnect();
}

void TVornuAdminTunelServer::HandleSession(TAcceptedPeer &AThread) {
    TCountedSession counted(*FCounters);
    TTcpConnection &local = AThread.Connection();
    local.SetKeepAlive(KeepAlive);
    SessionLog("Прийнято вхідне підключення.");
    TTcpClient bridge;
    bridge.SetReadTimeout(kBridgeReadTimeoutMs);
    THandshakeTie handshake(local, bridge);
    bool answered = false;
    try {
        SessionLog("Підключення до Bridge Server за адресою " + FBridgeHost + ":" + std::to_string(FBridgePort) +
                   "...");
        bridge.SetTls(Tls);
        bridge.Connect(FBridgeHost, FBridgePort, kBridgeConnectTimeoutMs);
        if (Tls.Enabled)
            SessionLog("З'єднання з мостом зашифровано: " + bridge.TlsPeer().Protocol + ", сертифікат " +
                       bridge.TlsPeer().Subject + ", SHA-256 " + FingerprintStart(bridge.TlsPeer().Fingerprint));
        bridge.SetKeepAlive(KeepAlive);
        SessionLog("Запит зв'язку з Касою \"" + FKassaId + "\"...");
        bridge.WriteLn("REQ_CONNECT|" + FKassaId + "|" + FPassword);
        std::string reply = bridge.ReadLn();
        answered = true;
        if (BridgeReplyAccepts(reply)) {
            RelayAccepted(bridge, local);
        } else {
            const std::string reason = ShownPeerText(reply, FPassword);
            const std::string refusal = "Підключення відхилено Bridge: " + reason;
            SessionLog(refusal);
            FCounters->JoinRefused(refusal);
            local.WriteLn("ПОМИЛКА: Не вдалося встановити зв'язок на мосту - " + reason);
            local.Disconnect();
        }
    } catch (const std::exception &error) {
        // Failures outside the network's own family too (no thread for the forward half, no memory) end the run
        // with its lines.
        EndWithError(local, error.what(), answered);
    }
    bridge.DisconnectGracefully(kBridgeCloseLingerMs);
    SessionLog("Сесію клієнта закрито.");
}

void TVornuAdminTunelServer::SessionNotStarted(TAcceptedPeer &AThread, const std::exception &AError) const {
    TCountedSession counted(*FCounters);
    SessionLog("Прийнято вхідне підключення.");
    EndWithError(AThread.Connection(), AError.what(), false);
    SessionLog("Сесію клієнта закрито.");
}
