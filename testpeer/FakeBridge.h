#pragma once
// Bridges for tests, the benchmark and the test bridge program: a scriptable one, and one that answers the
// "REQ_CONNECT|<id>|<password>" request line and joins each connection to one fixed target.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestPeer.h"

// Every accepted connection runs the script on a thread of its own, with the connection's number (0 for the
// first). Scripts that have ended are joined as new connections come, so a long-running bridge keeps no threads.
class TFakeBridge {
public:
    using TScript = std::function<void(TTestSocket &, int)>;
    explicit TFakeBridge(TScript AScript, int APort = 0, const std::string &AAddress = "127.0.0.1");
    // Stops accepting and waits for every script to end.
    ~TFakeBridge();
    TFakeBridge(const TFakeBridge &) = delete;
    TFakeBridge &operator=(const TFakeBridge &) = delete;
    int Port() const { return FListener.Port(); }
    int Connections() const { return FConnections; }
    // Raises the stop signal of every connection so far: the waits of their sockets end (reads return kStopped).
    void StopSessions();

private:
    struct TSession {
        TWakeSignal Stop;
        std::atomic<bool> Finished{false};
        std::thread Thread;
    };
    void AcceptLoop();
    void JoinFinished();

    TTestListener FListener;
    TScript FScript;
    std::atomic<int> FConnections{0};
    std::mutex FLock; // guards FSessions
    std::list<std::unique_ptr<TSession>> FSessions;
    std::thread FAcceptThread;
};

// The reply a bridge sends to a request line; "OK\r\n" lets the session through.
using TBridgeAnswer = std::function<std::string(const std::string &ARequest)>;
// The script of a bridge that reads the request line, sends AAnswer's reply to it ("OK\r\n" when AAnswer is empty)
// and, after an OK, sends back every byte that arrives until the tunnel closes or stays silent for AIdleMs.
TFakeBridge::TScript AnswerThenEcho(TBridgeAnswer AAnswer = {}, int AIdleMs = kTestWaitMs);

struct TTestBridgeTarget {
    std::string Host = "127.0.0.1";
    int Port = 0;
};

struct TTestBridgeConfig {
    std::string ListenAddress = "127.0.0.1";
    int ListenPort = 7500; // 0 picks a free port
    std::string TargetHost = "127.0.0.1";
    int TargetPort = 0;
    std::vector<std::string> AcceptIds; // joined to the target above
    // Computers joined to a target of their own. With neither these nor AcceptIds every computer ID is accepted.
    std::vector<std::pair<std::string, TTestBridgeTarget>> Routes;
    std::optional<std::string> Password; // unset: every password is accepted
};

// The replies that refuse a request; a real bridge's wording is its own.
extern const char *const kRefusalLine;
extern const char *const kTargetDownLine;

// Where a request line (without CR LF) is joined: nothing unless it names an accepted computer with the right
// password. IDs may contain "|", so the line is compared whole against each accepted ID rather than split.
std::optional<TTestBridgeTarget> TargetOfRequest(const std::string &ALine, const TTestBridgeConfig &AConfig);

class TTestBridge {
public:
    explicit TTestBridge(TTestBridgeConfig AConfig) : FConfig(std::move(AConfig)) {}
    ~TTestBridge() { Stop(); }
    // Listens and starts accepting; returns the port. Throws when the port cannot be had.
    int Start();
    // Stops accepting, ends every session and joins all threads.
    void Stop();
    // Connections accepted so far.
    int Connections() const { return FBridge ? FBridge->Connections() : 0; }

private:
    void Serve(TTestSocket &AClient) const;
    TTestBridgeConfig FConfig;
    std::unique_ptr<TFakeBridge> FBridge;
};
