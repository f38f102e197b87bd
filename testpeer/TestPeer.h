#pragma once
// The far ends that tests and the benchmark put around the engine (local clients, listeners, bridges), on the
// project's own socket layer, so the same peers run natively and under Wine.
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

#include "SocketShim.h"
#include "TcpConnection.h"

constexpr int kTestWaitMs = 5000;

// Waits until ACondition holds, up to kTestWaitMs.
template <class TCondition> bool Eventually(TCondition ACondition) {
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTestWaitMs); !ACondition();) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
constexpr int kTestSendWaitMs = 20000;
constexpr std::size_t kTestLineMost = 16384;

class TTestSocket {
public:
    explicit TTestSocket(socket_t ASocket = invalid_socket) : FSocket(ASocket) {}
    // Throws std::runtime_error when the connection is not made within the time.
    static TTestSocket Connect(int APort, const std::string &AHost = "127.0.0.1", int ATimeoutMs = kTestWaitMs);
    // An invalid socket when the connection is not made; AError then holds the Winsock number (10060: no answer).
    static TTestSocket TryConnect(int APort, int &AError, const std::string &AHost = "127.0.0.1",
                                  int ATimeoutMs = kTestWaitMs);
    ~TTestSocket() { Close(); }
    TTestSocket(TTestSocket &&AOther) noexcept;
    TTestSocket &operator=(TTestSocket &&AOther) noexcept;

    bool Valid() const { return FSocket != invalid_socket; }
    socket_t Handle() const { return FSocket; }
    // Every wait of this socket also ends once ASignal is raised (the reads then return kStopped). The signal must
    // outlive the socket's use.
    void WatchStop(TWakeSignal *ASignal) { FStop = ASignal; }
    TWakeSignal *StopSignal() const { return FStop; }
    // The longest wait of a send, and of the throwing receives below, for the next bytes (kNoTimeLimit: none).
    void SetTimeout(int ATimeoutMs) { FTimeoutMs = ATimeoutMs; }

    // False when the peer went away, the time ran out or the stop signal was raised before everything was sent.
    bool SendAll(const std::string &AData) { return SendAll(AData.data(), AData.size()); }
    bool SendAll(const char *AData, std::size_t ALength);
    void ShutdownSend() { shutdown_send(FSocket); }
    void Close();
    // Closes with a reset, as a failing program or computer does.
    void Reset();

    enum TReadResult { kGotData, kPeerClosed, kPeerReset, kTimedOut, kStopped };
    // Appends what one receive brings within the time (bytes kept from ReadLine first).
    int ReadSome(std::string &AOut, std::size_t AMost, int ATimeoutMs);
    int ReadInto(char *ABuffer, std::size_t AMost, std::size_t &AGot, int ATimeoutMs);
    // Up to and including the next LF within the time; the bytes behind it stay for the next read. Otherwise what came
    // before a close, a failure, the stop, the time-out or more than AMost bytes, without an LF at its end.
    std::string ReadLine(int ATimeoutMs = kTestWaitMs, std::size_t AMost = kTestLineMost);
    // Exactly ALength bytes, or fewer when the peer closes or the time runs out.
    std::string ReadExactly(std::size_t ALength, int ATimeoutMs = kTestWaitMs);
    // Everything until the peer closes; AClosed tells whether it did (orderly or with a reset) within the time.
    std::string ReadUntilClosed(bool &AClosed, int ATimeoutMs = kTestWaitMs);
    // Appends everything until the connection ends; returns how it ended (kPeerClosed, kPeerReset, kTimedOut, ...).
    int ReadToEnd(std::string &AOut, int ATimeoutMs = kTestWaitMs);
    // Whatever arrives within the time, without waiting for a close.
    std::string ReadFor(int ATimeoutMs);

    // The same transfers for programs that stop at the first failure: each throws std::runtime_error saying what
    // failed, and waits SetTimeout's time for the next bytes.
    void Send(const char *AData, std::size_t ALength);
    void Send(const std::string &AData) { Send(AData.data(), AData.size()); }
    std::size_t Receive(char *ABuffer, std::size_t AMost);   // 0 once the peer has closed
    void ReceiveExactly(char *ABuffer, std::size_t ALength); // a close before the end throws
    std::size_t Buffered() const { return FKept.size(); }

private:
    socket_t FSocket;
    TWakeSignal *FStop = nullptr;
    int FTimeoutMs = kTestSendWaitMs;
    std::string FKept;        // received by ReadLine behind its line
    bool FLastFilled = false; // the last receive filled its buffer
};

// Listens on a port (0: a free one) of an IPv4 address; throws std::runtime_error when it cannot.
class TTestListener {
public:
    explicit TTestListener(int APort = 0, const std::string &AAddress = "127.0.0.1", int ABacklog = 64);
    ~TTestListener();
    TTestListener(const TTestListener &) = delete;
    TTestListener &operator=(const TTestListener &) = delete;
    int Port() const { return FPort; }
    // The next connection within the time (kNoTimeLimit: none); an invalid socket on time-out, failure or stop.
    TTestSocket Accept(int ATimeoutMs = kTestWaitMs);
    // Ends a waiting Accept and every later one, from any thread.
    void Stop() { FStop.Raise(); }
    bool Stopped() const { return FStop.Raised(); }

private:
    socket_t FSocket;
    int FPort = 0;
    TWakeSignal FStop;
};

// A port on which nothing listens (it was free a moment ago).
int UnusedPort();
// A port that is free now, below the range where other programs' outgoing connections take their local ports, and
// different for every call.
int FreshPort();
// True while something listens on the port on all interfaces (a bind there fails with "address in use").
bool PortIsTaken(int APort);

std::string RandomBytes(std::size_t ALength, unsigned ASeed);
// "HOST:PORT" into its parts; throws std::runtime_error on anything else.
void SplitHostPort(const std::string &AText, std::string &AHost, int &APort);
