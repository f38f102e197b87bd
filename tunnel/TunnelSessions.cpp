#include "TunnelSessions.h"

#include <optional>

#include "AdminForwardThread.h"
#include "PeerText.h"
#include "Relay.h"

namespace {

constexpr int kBridgeReadTimeoutMs = 5000;
constexpr int kBridgeConnectTimeoutMs = 5000;
// How long a closing session waits for the bridge to close its side after ours.
constexpr int kBridgeCloseLingerMs = 500;

// While it lives, a close of the local connection (Stop closes it) ends the bridge connect and the reply wait at
// once, instead of after their time-outs.
class THandshakeTie {
public:
    THandshakeTie(TTcpConnection &ALocal, TTcpConnection &ABridge) : FLocal(ALocal), FBridge(&ABridge) {
        FLocal.TieTo(FLocalClosed.Get(), nullptr);
        FBridge->TieTo(FLocalClosed.Get(), nullptr);
    }
    ~THandshakeTie() {
        FLocal.TieTo(nullptr, nullptr);
        FBridge->TieTo(nullptr, nullptr);
    }
    THandshakeTie(const THandshakeTie &) = delete;
    THandshakeTie &operator=(const THandshakeTie &) = delete;
    // Ties ABridge in the place of the bridge connection tied so far, which is untied. A bridge connection that failed
    // raised the signal as it closed: both then get a fresh one, raised at once if the local connection closed too.
    void Retie(TTcpConnection &ABridge) {
        FBridge->TieTo(nullptr, nullptr);
        FBridge = &ABridge;
        if (Signal()->Raised()) {
            FLocal.TieTo(nullptr, nullptr);
            FFresh.emplace();
            FLocal.TieTo(Signal(), nullptr);
            if (!FLocal.CanSend())
                Signal()->Raise();
        }
        FBridge->TieTo(Signal(), nullptr);
    }

private:
    TWakeSignal *Signal() const { return FFresh ? FFresh->Get() : FLocalClosed.Get(); }

    TThreadWakeSignal FLocalClosed;
    std::optional<TThreadWakeSignal> FFresh;
    TTcpConnection &FLocal;
    TTcpConnection *FBridge;
};

// How a run that failed ended the session, unless a later run or a close from outside tells otherwise.
TSessionEnd FailedRunEnd(const std::exception &AError, const TTcpConnection &ALocal, bool AAnswered) {
    if (!AAnswered)
        return TSessionEnd::NoAnswer;
    const auto *socketError = dynamic_cast<const EIdSocketError *>(&AError);
    if (socketError && socketError->LastError() == kWsaTimedOut)
        return TSessionEnd::KeepAlive; // only the keepalive probes time a relaying connection out
    // A failed send closes its connection: a local one still open means the bridge's side failed.
    return ALocal.CanSend() ? TSessionEnd::BridgeClosed : TSessionEnd::ClientClosed;
}

} // namespace

bool BridgeReplyAccepts(const std::string &AReply) {
    return AReply.compare(0, 2, "OK") == 0;
}

void TTunnelSessions::SessionLog(const std::string &AText) const {
    WriteLogLine(FSettings.OnLog, SessionLogLine(AText, FNameInLog->load() ? FSettings.Tunnel.KassaId : std::string()));
}

TSessionEnd TTunnelSessions::RelayAccepted(TTcpClient &ABridge, TTcpConnection &ALocal, TLiveSession &ASession) const {
    SessionLog("Міст успішно встановлено.");
    FCounters->JoinAccepted();
    ASession.SetState(TSessionState::Relaying);
    THalfOpenLimit halfOpen(FSettings.Tunnel.HalfOpenSeconds,
                            [&ASession] { ASession.SetState(TSessionState::OneDirectionEnded); });
    // Leaving this scope, also by a failure, ends the forward thread and waits for it first.
    TAdminForwardThread forward(ABridge, ALocal, FSettings.OnLog, ASession.BytesFromBridge, halfOpen);
    const TRelayEnd end = RelayChunks(
        ALocal, ABridge,
        [&] { return forward.EndsRun() || (ALocal.InputBufferSize() > 0 && !forward.JoinConversation()); },
        ASession.BytesToBridge, halfOpen);
    bool clientFirst = false;
    if (end == TRelayEnd::SourceFinished && forward.JoinConversation()) {
        // The client has finished sending: the bridge hears it as a half-close, and what the bridge still sends
        // reaches the client until the bridge closes too or falls silent.
        clientFirst = halfOpen.DirectionEnded();
        ABridge.ShutdownSend();
        forward.WaitFor();
    }
    forward.Terminate();
    forward.WaitFor();
    forward.RethrowFailure();
    const bool idle = end == TRelayEnd::HalfOpenIdle || forward.End() == TRelayEnd::HalfOpenIdle;
    // The client fell silent after the bridge's close had reached it: the session ends as if the client had closed,
    // and no text of ours follows that close.
    if (end == TRelayEnd::HalfOpenIdle)
        ALocal.Disconnect();
    if (end == TRelayEnd::SourceFinished || end == TRelayEnd::HalfOpenIdle) {
        // The usual end, the client having closed: it is logged as the read's failure always was.
        EndWithError(ALocal, EIdConnClosedGracefully(), true);
        return idle ? TSessionEnd::HalfOpenLimit : clientFirst ? TSessionEnd::ClientClosed : TSessionEnd::BridgeClosed;
    }
    return end == TRelayEnd::SourceClosed ? TSessionEnd::ClientClosed : TSessionEnd::BridgeClosed;
}

void TTunnelSessions::EndWithError(TTcpConnection &ALocal, const std::exception &AError, bool AAnswered) const {
    // A failure message is the program's or the socket layer's own text: masking the password in it would garble
    // it wherever the password is one of its letters or digits.
    const std::string message = ShownText(AError.what());
    const std::string failure = "Помилка: " + message;
    SessionLog(failure);
    if (!AAnswered) {
        const auto *tls = dynamic_cast<const ETlsError *>(&AError);
        FCounters->JoinUnanswered(failure, tls ? tls->Kind() : TTlsFailure::None);
    }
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

void TTunnelSessions::ConnectFresh(TTcpClient &ABridge) const {
    ABridge.SetTls(FSettings.Tunnel.Tls, FSettings.TlsShare);
    ABridge.Connect(FSettings.Tunnel.BridgeHost, FSettings.Tunnel.BridgePort, kBridgeConnectTimeoutMs);
}

void TTunnelSessions::HandleSession(TAcceptedPeer &AThread) const {
    TCountedSession counted(*FCounters);
    const TTunnelSettings &tunnel = FSettings.Tunnel;
    TTcpConnection &local = AThread.Connection();
    auto session = std::static_pointer_cast<TLiveSession>(AThread.Attachment);
    if (session) {
        session->SetState(TSessionState::Rejoining);
    } else {
        session = FList->Begin(local, AThread.Client());
        AThread.Attachment = session;
    }
    local.SetKeepAlive(tunnel.KeepAlive);
    SessionLog("Прийнято вхідне підключення.");
    // A connection made ready ahead saves the connect (and the TLS handshake); with none ready this moment the
    // session connects as it always did.
    std::unique_ptr<TTcpClient> bridge = FReady ? FReady->Take() : nullptr;
    bool ready = bridge != nullptr;
    if (!bridge)
        bridge = std::make_unique<TTcpClient>();
    bridge->SetReadTimeout(kBridgeReadTimeoutMs);
    THandshakeTie handshake(local, *bridge);
    bool answered = false, refused = false;
    try {
        SessionLog("Підключення до Bridge Server за адресою " + tunnel.BridgeHost + ":" +
                   std::to_string(tunnel.BridgePort) + "...");
        if (!ready)
            ConnectFresh(*bridge);
        if (tunnel.Tls.Enabled) {
            SessionLog("З'єднання з мостом зашифровано: " + bridge->TlsPeer().Protocol + ", сертифікат " +
                       bridge->TlsPeer().Subject + ", SHA-256 " + FingerprintStart(bridge->TlsPeer().Fingerprint));
            session->SetTlsProtocol(bridge->TlsPeer().Protocol);
        }
        bridge->SetKeepAlive(tunnel.KeepAlive);
        SessionLog("Запит зв'язку з Касою \"" + tunnel.KassaId + "\"...");
        const std::string request = "REQ_CONNECT|" + tunnel.KassaId + "|" + tunnel.Password;
        std::string reply;
        bool asked = false;
        if (ready) {
            // The bridge may have closed the idle connection while its close was still on the way: nothing was
            // answered, so nothing was joined, and the request goes again on a connection of its own.
            try {
                bridge->WriteLn(request);
                reply = bridge->ReadLn();
                asked = true;
            } catch (const EIdConnClosedGracefully &) {
            } catch (const EIdSocketError &failure) {
                // Only a close or a reset tells that nothing was answered; any other failure ends the session.
                if (failure.LastError() != kWsaConnReset && failure.LastError() != kWsaConnAborted)
                    throw;
            }
            if (!asked) {
                auto fresh = std::make_unique<TTcpClient>();
                fresh->SetReadTimeout(kBridgeReadTimeoutMs);
                handshake.Retie(*fresh);
                bridge->Disconnect();
                bridge = std::move(fresh);
                ConnectFresh(*bridge);
                bridge->SetKeepAlive(FSettings.Tunnel.KeepAlive);
            }
        }
        if (!asked) {
            bridge->WriteLn(request);
            reply = bridge->ReadLn();
        }
        answered = true;
        if (BridgeReplyAccepts(reply)) {
            session->SetRunEnd(RelayAccepted(*bridge, local, *session));
        } else {
            const std::string reason = ShownPeerText(reply, tunnel.Password);
            const std::string refusal = "Підключення відхилено Bridge: " + reason;
            SessionLog(refusal);
            FCounters->JoinRefused(refusal);
            refused = true;
            session->SetRunEnd(TSessionEnd::Refused, reason);
            local.WriteLn("ПОМИЛКА: Не вдалося встановити зв'язок на мосту - " + reason);
            local.Disconnect();
        }
    } catch (const std::exception &error) {
        if (!refused)
            session->SetRunEnd(FailedRunEnd(error, local, answered), ShownText(error.what()));
        // Failures outside the network's own family too (no thread for the forward half, no memory) end the run
        // with its lines.
        EndWithError(local, error, answered);
    }
    bridge->DisconnectGracefully(kBridgeCloseLingerMs);
    // Still open: the listener joins the same client afresh after a pause.
    if (local.Connected())
        session->SetState(TSessionState::Rejoining);
    SessionLog("Сесію клієнта закрито.");
}

void TTunnelSessions::SessionNotStarted(TAcceptedPeer &AThread, const std::exception &AError) const {
    TCountedSession counted(*FCounters);
    SessionLog("Прийнято вхідне підключення.");
    EndWithError(AThread.Connection(), AError, false);
    FList->EndedUnstarted(AThread.Client(), TSessionEnd::NoAnswer, ShownText(AError.what()));
    SessionLog("Сесію клієнта закрито.");
}
