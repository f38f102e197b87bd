#pragma once
// One tunnel: a local TCP listener whose every client is joined, through the bridge server, to one remote computer.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IdExceptions.h"
#include "ReadyConnections.h"
#include "SessionList.h"
#include "SocketShim.h"
#include "TcpServer.h"
#include "TlsStream.h"
#include "TunnelLog.h"
#include "TunnelSessions.h"
#include "TunnelSettings.h"
#include "TunnelStats.h"

// Start refuses a computer ID or password that holds CR or LF.
class ETunnelLineBreak : public EIdException {
public:
    using EIdException::EIdException;
    const char *ClassName() const override { return "ETunnelLineBreak"; }
};

class TVornuAdminTunelServer {
public:
    explicit TVornuAdminTunelServer(TTunnelSettings ASettings);
    // Calls Stop; a failure of that Stop is swallowed here (call Stop first to see it).
    ~TVornuAdminTunelServer();
    TVornuAdminTunelServer(const TVornuAdminTunelServer &) = delete;
    TVornuAdminTunelServer &operator=(const TVornuAdminTunelServer &) = delete;

    // Binds LocalBind:LocalPort and starts accepting. Throws the EIdException family (ETunnelLineBreak for an ID or
    // password with CR or LF, before anything listens; EIdCouldNotBindSocket when the port is taken, EIdSocketError
    // otherwise). Does nothing when called again, also after a failed bind.
    void Start();
    // Closes every live session's local socket and waits for the sessions to end, up to 5000 ms. If some still run
    // then, their sockets are closed again and another 5000 ms are waited; if that runs out too, throws
    // EIdTerminateThreadsTimeout and the sessions finish on their own. Does nothing when not started.
    void Stop();
    // Stop for several tunnels at once: every listener and session is closed first, then they share each wait, so
    // stopping several busy tunnels takes about as long as stopping one. Every tunnel is stopped when it returns;
    // throws EIdTerminateThreadsTimeout when sessions of any of them outlived both waits.
    static void StopTogether(const std::vector<TVornuAdminTunelServer *> &ATunnels);
    // Hands a line to OnLog; without OnLog, writes it to standard output when the console fallback is on.
    void Log(const std::string &ALine) const;
    // Whether the session lines name this tunnel's computer, as they do while other tunnels run beside it; may change
    // at any time, also while sessions run.
    void NameComputerInLog(bool AName);
    // The counters of every session since construction, read at once from any thread without stopping the relay.
    TTunnelStats Stats() const;
    const TTunnelSettings &Settings() const { return FSettings; }
    // The live sessions in the order they started, then the last TSessionList::kEndedKept ended ones, oldest first;
    // from any thread, without stopping the relay. Kept after Stop until destruction.
    std::vector<TSessionView> Sessions() const;
    // Ends one live session as Stop ends each: its local connection is closed, and the session ends through its usual
    // exits and lines while the other sessions and the listener go on. False when no live session has the ID.
    bool EndSession(std::uint64_t ASessionId);
    // Called on a session's thread with each session that has ended. Set by the owner before Start.
    std::function<void(const TSessionView &)> OnSessionEnded;
    // Set by the owner before Start; sessions use the value it had when Start ran.
    TLogEvent OnLog;
    // Called on the listener thread when the listening socket failed and could not be made again on its port: no
    // client is accepted any more, while running sessions go on. Set by the owner before Start.
    std::function<void()> OnListenerFailed;

private:
    const TTunnelSettings FSettings;
    std::unique_ptr<TTcpServer> FServer;
    std::shared_ptr<TReadyConnections> FReady; // while running with Ready.Count above 0
    // Shared with the sessions, which may outlive the server after a Stop that timed out.
    std::shared_ptr<TTunnelCounters> FCounters = std::make_shared<TTunnelCounters>();
    // Shared with the sessions like the counters.
    std::shared_ptr<TSessionList> FSessions = std::make_shared<TSessionList>(FCounters);
    // Shared with the sessions like the counters.
    std::shared_ptr<std::atomic<bool>> FNameInLog = std::make_shared<std::atomic<bool>>(false);
};
