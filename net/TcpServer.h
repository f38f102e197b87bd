#pragma once
// A threaded TCP listener: one thread per accepted connection runs the execute handler, and runs it again for as long
// as the connection stays open after the handler returns, pausing before each new run: kRerunPauseMs at first,
// doubling up to kRerunPauseMostMs while runs keep ending at once.
//
// Who may touch what: the listener thread owns the listening socket. The listener thread is whichever reused thread
// holds the listening at the moment: having accepted a connection it hands the listening to another thread and
// becomes that connection's session thread, so a session starts without waiting for a thread to wake, and each
// session still has a thread of its own. Deactivate waits until the listening has ended. Each session thread owns its
// TAcceptedPeer and keeps the shared listener state alive, so a session that outlives Deactivate (or the TTcpServer
// object) still finds everything it uses. Deactivate closes the sessions' sockets from the calling thread; the
// connection object makes that safe while a session is inside a read or a write.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "TcpConnection.h"

constexpr int kListenBacklog = 15;
constexpr int kTerminateWaitMs = 5000;
constexpr int kRerunPauseMs = 100;
constexpr int kRerunPauseMostMs = 3200;
// The listener's address when none is given: every local IPv4 interface.
constexpr const char *kAllInterfaces = "0.0.0.0";

// One accepted client connection, served by a thread of its own.
class TAcceptedPeer {
public:
    explicit TAcceptedPeer(socket_t AAcceptedSocket)
        : FClient(peer_endpoint_text(AAcceptedSocket)), FConnection(AAcceptedSocket) {}
    TTcpConnection &Connection() { return FConnection; }
    // The client as "address:port", read when it was accepted.
    const std::string &Client() const { return FClient; }
    // What the handler keeps with the connection from one run to the next. Released on the connection's thread once
    // its last run has ended, before the listener counts the connection as gone, and before the connection itself.
    std::shared_ptr<void> Attachment;

private:
    const std::string FClient;
    TTcpConnection FConnection;
};

using TExecuteHandler = std::function<void(TAcceptedPeer &)>;
// Told of an accepted connection whose thread could not be started, with the reason; the connection closes after.
using TStartFailureHandler = std::function<void(TAcceptedPeer &, const std::exception &)>;

// What became of the listening socket after it failed while accepting: lost (with the failure), made again on the
// same port, or not made again (with that failure); then nothing is accepted any more.
enum class TListenerEvent { Lost, Restored, Failed };
using TListenerHandler = std::function<void(TListenerEvent, const std::string &AMessage)>;

class TTcpServer {
public:
    TTcpServer(int ADefaultPort, TExecuteHandler AOnExecute, std::string ABindAddress = kAllInterfaces);
    // Stops accepting; sessions still running finish on their own.
    ~TTcpServer();
    TTcpServer(const TTcpServer &) = delete;
    TTcpServer &operator=(const TTcpServer &) = delete;

    // Binds the address (a name or IPv4 address) on the port without address reuse, listens and starts accepting.
    // Throws EIdCouldNotBindSocket when the port is held, EIdSocketError for other failures.
    void Activate();
    // Stops accepting, closes every live session's socket and waits up to 5000 ms for the sessions to end; throws
    // EIdTerminateThreadsTimeout (and stays active) when some are still running then.
    void Deactivate();
    // Deactivate in two steps, so that several servers close their sessions first and then share one wait:
    // BeginDeactivate asks the listener to stop and closes every live session's socket, waiting for nothing;
    // WaitDeactivated waits for the listener to end, then until the sessions have ended (true, no longer active) or
    // the deadline has passed (false, still active).
    void BeginDeactivate();
    bool WaitDeactivated(std::chrono::steady_clock::time_point ADeadline);
    // Set before Activate. OnListener is called on the listener thread.
    TStartFailureHandler OnStartFailure;
    TListenerHandler OnListener;
    // The listening socket, for tests that break it.
    socket_t ListenerHandle() const { return FListener; }
    bool Active() const { return FActive; }
    // The port actually bound (useful when the default port is 0).
    int BoundPort() const { return FBoundPort; }

private:
    struct TShared {
        TExecuteHandler OnExecute;
        TStartFailureHandler OnStartFailure;
        std::mutex Lock;
        std::condition_variable SessionEnded;
        using TLiveList = std::list<std::shared_ptr<TAcceptedPeer>>;
        TLiveList LiveSessions;
        bool Deactivating = false;
        bool Listening = false; // a thread listens; it clears this when it stops without handing the listening on
        std::condition_variable ListeningEnded;
    };
    // What the accepting on one thread came to.
    struct TAcceptResult {
        enum TKind {
            Stopped,  // Stop, or the listening socket could not be made again: the listening ends
            Broken,   // the listening socket failed (Failure says how)
            Accepted, // a connection, at Served in the live list; the listening has gone to another thread, and
                      // nothing of this object may be touched any more
        } Kind;
        std::string Failure;
        TShared::TLiveList::iterator Served;
    };
    // What became of one accepted connection.
    enum class THandOver { HandedOver, TurnedAway, Deactivating };

    // Binds and listens; throws as Activate does.
    socket_t OpenListener(int APort) const;
    // The listening role, on a reused thread: accepts, hands the listening to another thread and serves what it
    // accepted, or ends the listening.
    void ListenAndServe();
    static void SetListening(TShared &AShared, bool AListening);
    // Accepting, and making the listening socket again when it fails: Stopped or Accepted.
    TAcceptResult AcceptLoop();
    // Accepting until Stop, until the listening socket fails, or until a connection is accepted and handed over.
    TAcceptResult AcceptUntilBroken();
    // Enters the accepted connection in the live list and hands the listening to another thread, so this one serves
    // the connection (AServed). A connection turned away (no memory, no thread) is closed, told to OnStartFailure
    // where it has a thread to tell it on; accepting goes on.
    THandOver HandOverListening(socket_t AAccepted, TShared::TLiveList::iterator &AServed);
    bool Relisten();
    bool WaitForStop(int AMilliseconds) const;
    void Notify(TListenerEvent AEvent, const std::string &AMessage) const;
    // AEntry is the session's own place in the live list, so leaving it costs the same with any number of sessions.
    static void RunPeer(std::shared_ptr<TShared> AShared, TShared::TLiveList::iterator AEntry);
    // Waits APauseMs unless the peer closes first; true when the connection is still open then.
    static bool PauseBeforeRerun(TTcpConnection &AConnection, int APauseMs);
    // Ends the listening: asks for it, waits for the listener thread to leave, closes the listening socket.
    void StopAccepting();
    void AskToStopAccepting(); // the first step alone

    int FDefaultPort;
    std::string FBindAddress;
    int FBoundPort = 0;
    bool FActive = false;
    std::shared_ptr<TShared> FShared;
    std::atomic<socket_t> FListener{invalid_socket}; // the listener thread's while it runs
    std::atomic<bool> FStopAccepting{false};
    std::unique_ptr<TWakeSignal> FAcceptStop; // ends the accept loop's wait at once; one per activation
};
