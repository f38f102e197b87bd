/*
 * Accepts connections on one thread and runs a script for each on a thread of its own; the test
 * bridge is such a script, which checks a request line and then relays bytes to a target. Each
 * session owns a stop signal that its socket watches, and raising it is how waits without a time
 * limit are ended. Stopping therefore has an order: raise the signals first, then destroy the
 * bridge, whose destructor joins every session thread.
 */
#include "FakeBridge.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

// The accept thread is the last member, so the listener, script, lock and list exist before it
// runs.
TFakeBridge::TFakeBridge(TScript AScript, int APort, const std::string &AAddress)
    : FListener(APort, AAddress, 1024), FScript(std::move(AScript)), FAcceptThread([this] { AcceptLoop(); }) {}

// With the accept thread joined nothing adds sessions any more, so the list is walked without the
// lock. No stop signal is raised here: a script that waits without limit holds the destructor
// until StopSessions is called.
TFakeBridge::~TFakeBridge() {
    FListener.Stop();
    FAcceptThread.join();
    for (auto &session : FSessions)
        session->Thread.join();
}

void TFakeBridge::StopSessions() {
    std::lock_guard<std::mutex> guard(FLock);
    for (auto &session : FSessions)
        session->Stop.Raise();
}

void TFakeBridge::AcceptLoop() {
    while (!FListener.Stopped()) {
        TTestSocket connection = FListener.Accept(kNoTimeLimit);
        if (!connection.Valid()) {
            if (!FListener.Stopped())
                std::this_thread::sleep_for(std::chrono::milliseconds(10)); // out of descriptors for a moment
            continue;
        }
        // Done at each new connection, so ended sessions stay in the list until the next one
        // arrives or the bridge is destroyed.
        JoinFinished();
        const int number = FConnections++;
        auto session = std::make_unique<TSession>();
        // The session lives on the heap and is destroyed only after its thread is joined, so this
        // reference and the signal's address stay valid while the list changes.
        TSession &started = *session;
        connection.WatchStop(&started.Stop);
        std::lock_guard<std::mutex> guard(FLock);
        FSessions.push_back(std::move(session));
        started.Thread = std::thread([this, &started, number, c = std::move(connection)]() mutable {
            // An exception leaving a thread's function would end the whole program, so a failed
            // script is only reported.
            try {
                FScript(c, number);
            } catch (const std::exception &AError) {
                std::fprintf(stderr, "fake bridge connection %d: %s\n", number, AError.what());
            }
            c.Close();
            started.Finished = true;
        });
    }
}

void TFakeBridge::JoinFinished() {
    std::list<std::unique_ptr<TSession>> finished;
    {
        std::lock_guard<std::mutex> guard(FLock);
        for (auto it = FSessions.begin(); it != FSessions.end();) {
            // Taken before the splice, after which the iterator belongs to the other list and
            // would step through that one.
            auto next = std::next(it);
            if ((*it)->Finished)
                finished.splice(finished.end(), FSessions, it);
            it = next;
        }
    }
    // Joined outside the lock, so StopSessions need not wait for threads to finish.
    for (auto &session : finished)
        session->Thread.join();
}

// A reply that does not begin with "OK" is sent and ends the script; the accept loop's wrapper
// then closes the connection.
TFakeBridge::TScript AnswerThenEcho(TBridgeAnswer AAnswer, int AIdleMs) {
    return [AAnswer = std::move(AAnswer), AIdleMs](TTestSocket &ABridgeSide, int) {
        const std::string request = ABridgeSide.ReadLine(AIdleMs);
        const std::string reply = AAnswer ? AAnswer(request) : "OK\r\n";
        if (!ABridgeSide.SendAll(reply) || reply.compare(0, 2, "OK") != 0)
            return;
        std::string data;
        while (ABridgeSide.ReadSome(data, 65536, AIdleMs) == TTestSocket::kGotData && ABridgeSide.SendAll(data))
            data.clear();
    };
}

const char *const kRefusalLine = "DENIED unknown computer or wrong password\r\n";
const char *const kTargetDownLine = "DENIED computer not reachable\r\n";

namespace {

const char kRequestPrefix[] = "REQ_CONNECT|";
constexpr std::size_t kLongestRequest = 16384;
constexpr int kHandshakeTimeoutMs = 10000;
constexpr std::size_t kRelayBufferSize = 1 << 20;

// The sizes are compared first, as the unsigned subtraction would wrap for a text shorter than its
// tail.
bool EndsWith(const std::string &AText, const std::string &ATail) {
    return AText.size() >= ATail.size() && AText.compare(AText.size() - ATail.size(), ATail.size(), ATail) == 0;
}

// Copies one direction until EOF, then passes the EOF on; on a failure the session's stop signal ends the other
// direction too.
void Relay(TTestSocket &AFrom, TTestSocket &ATo) {
    std::unique_ptr<char[]> buffer(new char[kRelayBufferSize]);
    try {
        while (std::size_t got = AFrom.Receive(buffer.get(), kRelayBufferSize))
            ATo.Send(buffer.get(), got);
        ATo.ShutdownSend();
    } catch (const std::exception &) {
        AFrom.StopSignal()->Raise();
    }
}

// Closing with unread input would reset the connection and could destroy the refusal line before the client reads
// it, so the client's early bytes are read away first, for a short while.
void DrainBeforeClose(TTestSocket &AClient) {
    AClient.ShutdownSend();
    AClient.ReadFor(1000);
}

} // namespace

std::optional<TTestBridgeTarget> TargetOfRequest(const std::string &ALine, const TTestBridgeConfig &AConfig) {
    const std::string prefix = kRequestPrefix;
    const TTestBridgeTarget common{AConfig.TargetHost, AConfig.TargetPort};
    if (ALine.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    // Without listed computers the ID is not checked, but a second "|" must follow the prefix:
    // with password "pw", "REQ_CONNECT|7|pw" passes and "REQ_CONNECT|pw" does not.
    if (AConfig.AcceptIds.empty() && AConfig.Routes.empty()) {
        if (ALine.size() > prefix.size() && ALine.find('|', prefix.size()) != std::string::npos &&
            (!AConfig.Password || EndsWith(ALine, "|" + *AConfig.Password)))
            return common;
        return std::nullopt;
    }
    // For the ID "a|b" the head is "REQ_CONNECT|a|b|", and what follows it must equal the password
    // exactly.
    const auto names = [&](const std::string &AId) {
        const std::string head = prefix + AId + "|";
        return ALine.compare(0, head.size(), head) == 0 &&
               (!AConfig.Password || ALine.compare(head.size(), std::string::npos, *AConfig.Password) == 0);
    };
    // Routes come first, so an ID that is also in AcceptIds goes to its own target.
    for (const auto &route : AConfig.Routes)
        if (names(route.first))
            return route.second;
    for (const std::string &id : AConfig.AcceptIds)
        if (names(id))
            return common;
    return std::nullopt;
}

// Sessions may run before this returns; they read only FConfig, which stays unchanged after
// construction, so no lock is needed.
int TTestBridge::Start() {
    FBridge = std::make_unique<TFakeBridge>([this](TTestSocket &AClient, int) { Serve(AClient); }, FConfig.ListenPort,
                                            FConfig.ListenAddress);
    return FBridge->Port();
}

void TTestBridge::Stop() {
    if (!FBridge)
        return;
    FBridge->StopSessions();
    FBridge.reset(); // joins the sessions, which every wait of theirs now ends
}

void TTestBridge::Serve(TTestSocket &AClient) const {
    try {
        AClient.SetTimeout(kHandshakeTimeoutMs);
        std::string line = AClient.ReadLine(kHandshakeTimeoutMs, kLongestRequest);
        // A line without its newline is incomplete and counts as no request.
        if (line.empty() || line.back() != '\n')
            throw std::runtime_error("no request line");
        line.pop_back();
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::optional<TTestBridgeTarget> joinedTo = TargetOfRequest(line, FConfig);
        if (!joinedTo) {
            AClient.Send(kRefusalLine);
            DrainBeforeClose(AClient);
            return;
        }
        int error = 0;
        TTestSocket target = TTestSocket::TryConnect(joinedTo->Port, error, joinedTo->Host);
        if (!target.Valid()) {
            AClient.Send(kTargetDownLine);
            DrainBeforeClose(AClient);
            return;
        }
        // Both sockets now watch one signal, so StopSessions or a failure in either direction ends
        // the waits of both.
        target.WatchStop(AClient.StopSignal());
        // The handshake's limit is lifted, as a joined session may stay silent for long.
        AClient.SetTimeout(kNoTimeLimit);
        target.SetTimeout(kNoTimeLimit);
        AClient.Send("OK\r\n");
        // The bytes that came behind the request line are still in AClient and go to the target first.
        std::thread back([&] { Relay(target, AClient); });
        Relay(AClient, target);
        // The thread uses both sockets by reference, so it has to end before target goes out of
        // scope.
        back.join();
    } catch (const std::exception &) {
        // a client that vanished or stalled during the handshake: nothing to report, just close
    }
    AClient.ShutdownSend();
}
