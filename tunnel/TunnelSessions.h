#pragma once
// The sessions of one tunnel: what each run of a local connection does, from the bridge connect to the relay's end.
#include <atomic>
#include <exception>
#include <memory>
#include <string>

#include "SocketShim.h"
#include "ReadyConnections.h"
#include "TcpServer.h"
#include "SessionList.h"
#include "TlsStream.h"
#include "TunnelLog.h"
#include "TunnelSettings.h"
#include "TunnelStats.h"

// The bridge's decision: its reply line accepts the join when the line's first two bytes are "OK".
bool BridgeReplyAccepts(const std::string &AReply);

// Everything a session reads: the tunnel's settings, its owner's log sink as it was at Start, and the TLS sessions
// its bridge connections share (null over plain TCP).
struct TSessionSettings {
    TTunnelSettings Tunnel;
    TLogEvent OnLog;
    std::shared_ptr<TTlsSessionShare> TlsShare;
};

class TTcpClient;

// One value shared by the listener's threads, made when the tunnel starts. It lives as long as the last session, so a
// session that outlives Stop never reaches into a released server.
class TTunnelSessions {
public:
    // ANameInLog: whether the lines name the computer, as the owner switches it while other tunnels run beside.
    // AList: where each local connection is listed as one session, from its accept to its close.
    // AReady: the tunnel's ready bridge connections, or null when it keeps none.
    TTunnelSessions(TSessionSettings ASettings, std::shared_ptr<TTunnelCounters> ACounters,
                    std::shared_ptr<TSessionList> AList, std::shared_ptr<const std::atomic<bool>> ANameInLog,
                    std::shared_ptr<TReadyConnections> AReady = nullptr)
        : FSettings(std::move(ASettings)), FCounters(std::move(ACounters)), FList(std::move(AList)),
          FNameInLog(std::move(ANameInLog)), FReady(std::move(AReady)) {}

    // Serves one run of a local connection: bridge connect, handshake, relay. The listener's handler; every run ends
    // with its closing line, also after a failure of any kind. The connection's session is kept in AThread's
    // attachment from one run to the next.
    void HandleSession(TAcceptedPeer &AThread) const;
    // The lines and the error text of a connection whose session could not be started.
    void SessionNotStarted(TAcceptedPeer &AThread, const std::exception &AError) const;
    // "[hh:nn:ss] [Admin Server] " + AText, to the log sink (with the computer's ID after the tag while asked to).
    void SessionLog(const std::string &AText) const;

private:
    // How the relay ended, when it ended without a failure.
    TSessionEnd RelayAccepted(TTcpClient &ABridge, TTcpConnection &ALocal, TLiveSession &ASession) const;
    void ConnectFresh(TTcpClient &ABridge) const;
    void EndWithError(TTcpConnection &ALocal, const std::exception &AError, bool AAnswered) const;

    const TSessionSettings FSettings;
    const std::shared_ptr<TTunnelCounters> FCounters;
    const std::shared_ptr<TSessionList> FList;
    const std::shared_ptr<const std::atomic<bool>> FNameInLog;
    const std::shared_ptr<TReadyConnections> FReady;
};
