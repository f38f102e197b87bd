#include "VornuAdminTunel.h"

#include "AdminForwardThread.h"
#include "PeerText.h"
#include "Relay.h"
#include "TcpServer.h"
#include "TunnelLog.h"

// What a session needs, shared by every session thread: a session that outlives Stop (after the Terminate Thread
// Timeout) keeps it alive, so it never reaches into a released server.
struct TSessionContext {
    std::string BridgeHost;
    int BridgePort;
    std::string KassaId;
    std::string Password;
    TLogEvent OnLog;
    std::shared_ptr<TTunnelCounters> Counters;

    void Log(const std::string &AText) const { WriteLogLine(OnLog, SessionLogLine(AText)); }
};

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
        FLocal.TieReadsTo(&FLocalClosed);
        FBridge.TieReadsTo(&FLocalClosed);
    }
    ~THandshakeTie() {
        FLocal.TieReadsTo(nullptr);
        FBridge.TieReadsTo(nullptr);
    }
    THandshakeTie(const THandshakeTie &) = delete;
    THandshakeTie &operator=(const THandshakeTie &) = delete;

private:
    TWakeSignal FLocalClosed;
    TTcpConnection &FLocal, &FBridge;
};

void RelayAccepted(const TSessionContext &AContext, TTcpClient &ABridge, TTcpConnection &ALocal) {
    AContext.Log("Міст успішно встановлено.");
    AContext.Counters->JoinAccepted();
    // Leaving this scope, also by a failure, stops and waits for the forward thread first.
    TAdminForwardThread forward(ABridge, ALocal, AContext.OnLog, AContext.Counters->BytesFromBridge);
    RelayChunks(
        ALocal, ABridge, [&forward] { return forward.Terminated(); }, AContext.Counters->BytesToBridge);
}

void RunSession(const TSessionContext &AContext, TPeerThread &AThread) {
    TCountedSession counted(*AContext.Counters);
    TTcpConnection &local = AThread.Connection();
    AContext.Log("Прийнято вхідне підключення.");
    TTcpClient bridge;
    bridge.SetReadTimeout(kBridgeReadTimeoutMs);
    THandshakeTie handshake(local, bridge);
    bool answered = false;
    try {
        AContext.Log("Підключення до Bridge Server за адресою " + AContext.BridgeHost + ":" +
                     std::to_string(AContext.BridgePort) + "...");
        bridge.Connect(AContext.BridgeHost, AContext.BridgePort, kBridgeConnectTimeoutMs);
        AContext.Log("Запит зв'язку з Касою \"" + AContext.KassaId + "\"...");
        bridge.WriteLn("REQ_CONNECT|" + AContext.KassaId + "|" + AContext.Password);
        std::string reply = bridge.ReadLn();
        answered = true;
        if (reply.compare(0, 2, "OK") == 0) {
            RelayAccepted(AContext, bridge, local);
        } else {
            const std::string reason = ShownPeerText(reply, AContext.Password);
            const std::string refusal = "Підключення відхилено Bridge: " + reason;
            AContext.Log(refusal);
            AContext.Counters->JoinRefused(refusal);
            local.WriteLn("ПОМИЛКА: Не вдалося встановити зв'язок на мосту - " + reason);
            local.Disconnect();
        }
    } catch (const EIdException &error) {
        const std::string message = ShownPeerText(error.what(), AContext.Password);
        const std::string failure = "Помилка: " + message;
        AContext.Log(failure);
        if (!answered)
            AContext.Counters->JoinUnanswered(failure);
        try {
            local.WriteLn("ПОМИЛКА: Виняток підключення - " + message);
        } catch (const EIdException &) {
        }
        local.Disconnect();
    }
    bridge.DisconnectGracefully(kBridgeCloseLingerMs);
    AContext.Log("Сесію клієнта закрито.");
}

} // namespace

TVornuAdminTunelServer::TVornuAdminTunelServer(int ALocalPort, const std::string &ABridgeHost, int ABridgePort,
                                               const std::string &AKassaId, const std::string &APassword,
                                               const std::string &ALocalBind)
    : FLocalPort(ALocalPort), FBridgeHost(ABridgeHost), FBridgePort(ABridgePort), FKassaId(AKassaId),
      FPassword(APassword), FLocalBind(ALocalBind) {}

TVornuAdminTunelServer::~TVornuAdminTunelServer() {
    try {
        Stop();
    } catch (...) {
    }
}

std::shared_ptr<const TSessionContext> TVornuAdminTunelServer::MakeSessionContext() const {
    return std::make_shared<const TSessionContext>(
        TSessionContext{FBridgeHost, FBridgePort, FKassaId, FPassword, OnLog, FCounters});
}

void TVornuAdminTunelServer::Start() {
    if (FServer)
        return;
    // A line break would end the request line early and let the rest reach the bridge as a request of its own.
    if (FKassaId.find_first_of("\r\n") != std::string::npos)
        throw ETunnelLineBreak("Computer ID contains a line break.");
    if (FPassword.find_first_of("\r\n") != std::string::npos)
        throw ETunnelLineBreak("Bridge password contains a line break.");
    auto context = MakeSessionContext();
    FServer = std::make_unique<TTcpServer>(
        FLocalPort, [context](TPeerThread &AThread) { RunSession(*context, AThread); }, FLocalBind);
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

void TVornuAdminTunelServer::HandleSession(TPeerThread &AThread) {
    RunSession(*MakeSessionContext(), AThread);
}
