#pragma once
// Plain loopback sockets for tests: the far ends that the engine talks to (local clients, a fake bridge).
#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "SocketShim.h"

constexpr int kTestWaitMs = 5000;

class TTestSocket {
public:
    explicit TTestSocket(socket_t ASocket = invalid_socket) : FSocket(ASocket) {}
    static TTestSocket Connect(int APort, const char *AAddress = "127.0.0.1"); // fails the test when refused
    ~TTestSocket() { Close(); }
    TTestSocket(TTestSocket &&AOther) noexcept : FSocket(AOther.FSocket) { AOther.FSocket = invalid_socket; }
    TTestSocket &operator=(TTestSocket &&AOther) noexcept;

    bool Valid() const { return FSocket != invalid_socket; }
    bool SendAll(const std::string &AData);
    // Up to and including the next LF; what came before a close or a time-out otherwise.
    std::string ReadLine(int ATimeoutMs = kTestWaitMs);
    // Exactly ALength bytes, or fewer when the peer closes or the time runs out.
    std::string ReadExactly(std::size_t ALength, int ATimeoutMs = kTestWaitMs);
    // Everything until the peer closes; AClosed tells whether it did within the time.
    std::string ReadUntilClosed(bool &AClosed, int ATimeoutMs = kTestWaitMs);
    // Whatever arrives within the time, without waiting for a close.
    std::string ReadFor(int ATimeoutMs);
    void ShutdownSend() { shutdown_send(FSocket); }
    void Close();

    enum { kGotData, kPeerClosed, kPeerReset, kTimedOut };
    // Appends what one receive brings within the time.
    int ReadSome(std::string &AOut, std::size_t AMost, int ATimeoutMs);

private:
    socket_t FSocket;
};

// Listens on 127.0.0.1 on a free port.
class TTestListener {
public:
    TTestListener();
    ~TTestListener();
    int Port() const { return FPort; }
    TTestSocket Accept(int ATimeoutMs = kTestWaitMs);

private:
    socket_t FSocket;
    int FPort;
};

// A port on which nothing listens (it was free a moment ago).
int UnusedPort();

// A scriptable bridge server: every accepted connection runs the script on a thread of its own, with the
// connection's number (0 for the first).
class TFakeBridge {
public:
    using TScript = std::function<void(TTestSocket &, int)>;
    explicit TFakeBridge(TScript AScript);
    ~TFakeBridge();
    int Port() const { return FListener.Port(); }
    int Connections() const { return FConnections; }

private:
    TTestListener FListener;
    TScript FScript;
    std::atomic<bool> FStop{false};
    std::atomic<int> FConnections{0};
    std::mutex FLock;
    std::list<std::thread> FThreads;
    std::thread FAcceptThread;
};

std::string RandomBytes(std::size_t ALength, unsigned ASeed);
