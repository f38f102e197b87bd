// A stand-in bridge server for tests, demos and the benchmark: answers the "REQ_CONNECT|<id>|<password>" request
// line and joins each accepted connection to one fixed target, relaying bytes both ways.
#pragma once
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchSocket.h"

namespace bench {

struct TestBridgeConfig {
    std::string listenAddress = "127.0.0.1";
    int listenPort = 7500; // 0 picks a free port
    std::string targetHost = "127.0.0.1";
    int targetPort = 0;
    std::vector<std::string> acceptIds;  // empty: every computer ID is accepted
    std::optional<std::string> password; // unset: every password is accepted
};

// The reply that refuses a request; a real bridge's wording is its own.
extern const char *const kRefusalLine;
extern const char *const kTargetDownLine;

// True when the request line (without CR LF) names an accepted computer with the right password. IDs may contain
// "|", so the line is compared whole against each accepted ID rather than split.
bool IsAcceptedRequest(const std::string &line, const TestBridgeConfig &config);

class TestBridge {
public:
    explicit TestBridge(TestBridgeConfig config);
    ~TestBridge();
    TestBridge(const TestBridge &) = delete;
    TestBridge &operator=(const TestBridge &) = delete;

    // Binds and starts accepting; returns the port listened on. Throws when the bind fails.
    int Start();
    // Stops accepting, shuts every session's sockets down so its relays return, and joins all threads.
    void Stop();

private:
    struct Session {
        std::mutex lock; // guards the two descriptors against Stop shutting them down while they close
        int client = -1;
        int target = -1;
        std::atomic<bool> finished{false};
        std::thread thread;
    };

    void AcceptLoop();
    void ServeSession(Session &session);
    void ReapFinishedSessions();

    TestBridgeConfig config_;
    Fd listener_;
    std::thread acceptThread_;
    std::mutex sessionsLock_;
    std::list<std::unique_ptr<Session>> sessions_;
    std::atomic<bool> stopping_{false};
};

} // namespace bench
