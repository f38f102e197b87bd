/*
 * Runs a small TCP relay with one accept thread, one thread per client and a second one for each
 * joined session's way back. A client's thread reads the request line, checks it, connects to the
 * target and then copies bytes until both directions have ended. Stop works in a fixed order: it
 * ends accepting, shuts the sessions' sockets down and then joins their threads. A session's
 * descriptors are shared between its own thread and Stop, under the session's lock.
 */
#include "TestBridge.h"

#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

// Const pointers at namespace scope are private to their file by default; the extern declarations
// in the header make these two visible elsewhere.
const char *const kRefusalLine = "DENIED unknown computer or wrong password\r\n";
const char *const kTargetDownLine = "DENIED computer not reachable\r\n";

namespace {

const char kRequestPrefix[] = "REQ_CONNECT|";
constexpr size_t kLongestRequest = 16384;
constexpr int kHandshakeTimeoutMs = 10000;
constexpr size_t kRelayBufferSize = 1 << 20;

// The size is compared first, because the unsigned subtraction would wrap for a text shorter than
// the tail.
bool EndsWith(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Copies one direction until EOF, then passes the EOF on; on an error both sockets are shut down so the other
// direction stops too.
void Relay(int from, int to) {
    // Held on the heap: 1 MiB would take a large part of a thread's stack.
    std::unique_ptr<char[]> buffer(new char[kRelayBufferSize]);
    try {
        for (;;) {
            size_t got = RecvSome(from, buffer.get(), kRelayBufferSize);
            if (got == 0) {
                // Closes only the sending side, so a reply can still flow the other way after this
                // side has finished.
                shutdown(to, SHUT_WR);
                return;
            }
            SendAll(to, buffer.get(), got);
        }
    } catch (const std::exception &) {
        shutdown(from, SHUT_RDWR);
        shutdown(to, SHUT_RDWR);
    }
}

// Closing with unread input would reset the connection and could destroy the refusal line before the client reads
// it, so the client's early bytes are read away first, for a short while.
void DrainBeforeClose(int client) {
    // Tells the client that nothing follows the refusal. If RecvSome throws below, the outer catch
    // in ServeSession still leads to the close.
    shutdown(client, SHUT_WR);
    SetTimeouts(client, 1000);
    char sink[4096];
    while (RecvSome(client, sink, sizeof sink) > 0) {
    }
}

} // namespace

// With the ID "a|b" and the password "secret", "REQ_CONNECT|a|b|secret" is accepted: the head
// "REQ_CONNECT|a|b|" matches and "secret" remains. With only the ID "a", "b|secret" would remain
// and the request is refused.
bool IsAcceptedRequest(const std::string &line, const TestBridgeConfig &config) {
    const std::string prefix = kRequestPrefix;
    if (line.compare(0, prefix.size(), prefix) != 0)
        return false;
    if (config.acceptIds.empty())
        return line.size() > prefix.size() && line.find('|', prefix.size()) != std::string::npos &&
               (!config.password || EndsWith(line, "|" + *config.password));
    for (const std::string &id : config.acceptIds) {
        std::string head = prefix + id + "|";
        if (line.compare(0, head.size(), head) != 0)
            continue;
        if (!config.password || line.compare(head.size(), std::string::npos, *config.password) == 0)
            return true;
    }
    return false;
}

TestBridge::TestBridge(TestBridgeConfig config) : config_(std::move(config)) {}

TestBridge::~TestBridge() {
    Stop();
}

int TestBridge::Start() {
    listener_ = ListenTcp(config_.listenAddress, config_.listenPort);
    // Read back from the socket, since a configured port of 0 lets the system choose.
    int port = BoundPort(listener_.Get());
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return port;
}

void TestBridge::Stop() {
    // Lets the destructor call Stop again without harm. The flag is never cleared, so a stopped
    // bridge cannot be started anew.
    if (stopping_.exchange(true))
        return;
    if (listener_)
        shutdown(listener_.Get(), SHUT_RDWR); // wakes the blocked accept
    // Once this thread is joined, no session can be added behind the swap below.
    if (acceptThread_.joinable())
        acceptThread_.join();
    std::list<std::unique_ptr<Session>> sessions;
    {
        std::lock_guard<std::mutex> guard(sessionsLock_);
        sessions.swap(sessions_);
    }
    for (auto &session : sessions) {
        std::lock_guard<std::mutex> guard(session->lock);
        for (int fd : {session->client, session->target})
            if (fd >= 0)
                shutdown(fd, SHUT_RDWR);
    }
    // Joined without holding any lock, because a session takes its own lock while closing. All
    // sockets are shut down beforehand, so the sessions wind down side by side.
    for (auto &session : sessions)
        session->thread.join();
    listener_.Reset();
}

void TestBridge::AcceptLoop() {
    for (;;) {
        Fd client = AcceptTcp(listener_.Get());
        if (!client || stopping_)
            return;
        SetNoDelay(client.Get());
        ReapFinishedSessions();
        auto session = std::make_unique<Session>();
        session->client = client.Release();
        // Stays valid after the move into the list, which moves the pointer and not the Session
        // itself.
        Session &started = *session;
        std::lock_guard<std::mutex> guard(sessionsLock_);
        sessions_.push_back(std::move(session));
        started.thread = std::thread([this, &started] { ServeSession(started); });
    }
}

void TestBridge::ReapFinishedSessions() {
    std::list<std::unique_ptr<Session>> finished;
    {
        std::lock_guard<std::mutex> guard(sessionsLock_);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            // Taken before the splice, which moves the node into the other list and would lead the
            // iteration there.
            auto next = std::next(it);
            if ((*it)->finished)
                finished.splice(finished.end(), sessions_, it);
            it = next;
        }
    }
    for (auto &session : finished)
        session->thread.join();
}

void TestBridge::ServeSession(Session &session) {
    const int client = session.client;
    try {
        SetTimeouts(client, kHandshakeTimeoutMs);
        // Receives bytes that arrived together with the request line; they are sent to the target
        // before relaying starts, so their order is kept.
        std::string early;
        std::string line = RecvLine(client, kLongestRequest, early);
        line.pop_back();
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!IsAcceptedRequest(line, config_)) {
            SendAll(client, kRefusalLine);
            DrainBeforeClose(client);
        } else {
            Fd target;
            try {
                target = ConnectTcp(config_.targetHost, config_.targetPort);
            } catch (const std::exception &) {
                SendAll(client, kTargetDownLine);
                DrainBeforeClose(client);
            }
            if (target) {
                SetNoDelay(target.Get());
                SetTimeouts(client, 0);
                {
                    std::lock_guard<std::mutex> guard(session.lock);
                    session.target = target.Get();
                }
                if (stopping_)
                    shutdown(client, SHUT_RDWR); // Stop ran before the target was registered
                SendAll(client, "OK\r\n");
                SendAll(target.Get(), early);
                std::thread back([&] { Relay(target.Get(), client); });
                Relay(client, target.Get());
                // The way back uses target by reference, so it must end before target goes out of
                // scope.
                back.join();
                std::lock_guard<std::mutex> guard(session.lock);
                // Cleared before target's destructor closes the descriptor, so Stop cannot shut
                // down a number already reused.
                session.target = -1;
            }
        }
    } catch (const std::exception &) {
        // a client that vanished or stalled during the handshake: nothing to report, just close
    }
    {
        std::lock_guard<std::mutex> guard(session.lock);
        shutdown(client, SHUT_WR);
        close(client);
        session.client = -1;
    }
    // Set last: ReapFinishedSessions joins a thread once it sees this, and so hardly waits.
    session.finished = true;
}

} // namespace bench
