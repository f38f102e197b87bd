#pragma once
// The native peers of the load and fault cases: a bridge that joins every session to an echo of itself, and
// clients that send known bytes through the tunnel and check that every one comes back.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "FakeBridge.h"

// Answers the request line with "OK" and echoes every byte until the tunnel closes; while Refuse is set it answers
// with a refusal instead.
class TEchoBridge {
public:
    TEchoBridge();
    int Port() const { return FBridge.Port(); }
    int Connections() const { return FBridge.Connections(); }
    std::atomic<bool> Refuse{false};
    // How long a joined session may stay silent before the bridge ends it.
    std::atomic<int> SilenceLimitMs{60000};
    std::atomic<std::size_t> Received{0}; // every byte that reached the bridge, request lines included

private:
    void Serve(TTestSocket &ATunnelSide);
    TFakeBridge FBridge;
};

// ALength bytes of a fixed random pattern, starting at a place given by ASeed.
std::string SessionBytes(std::size_t ALength, unsigned ASeed);

// Whether two byte strings are the same; on a difference, their sizes and where they part (a plain comparison's
// message of megabytes would cost gigabytes to make).
testing::AssertionResult SameBytes(const std::string &AExpected, const std::string &AActual);

// Lets at most AMost sessions be connecting at once, a connection counting until its first bytes come back (the
// tunnel has accepted it). A burst of connects beyond the listen queue of 15 meets the kernel's full queue: with a
// starved acceptor Linux answers the overflow with SYN cookies that later fail, and resets a connection its client
// already counts as open.
class TConnectGate {
public:
    explicit TConnectGate(int AMost) : FFree(AMost) {}
    void Enter();
    void Leave();

private:
    std::mutex FLock;
    std::condition_variable FFreed;
    int FFree;
};

// One session through the tunnel: sends the bytes (while reading, so large ones never block both ways) and
// checks the echo. Empty when all came back unchanged; otherwise what went wrong. With a gate, the connect waits
// for it.
std::string EchoSession(int APort, std::size_t ALength, unsigned ASeed, TConnectGate *AGate = nullptr);

// What else took the machine meanwhile, so that a figure can be set beside one of another run: under Wine every socket
// call goes through one server process, and its rates fall several times over on a loaded or oversubscribed machine.
class TMachineLoad {
public:
    TMachineLoad(); // from now on
    // "load average 6.4, CPU stolen by the host 5 %, idle 73 %": the load average now, the shares since the start.
    std::string Text() const;

private:
    unsigned long long FTotal = 0, FStolen = 0, FIdle = 0;
};

struct TRunResult {
    int Succeeded = 0;
    int Failed = 0;
    std::string FirstFailure;
    double Seconds = 0;
    std::string Machine; // TMachineLoad's text over the run
};
// ACount runs of ASession spread over AThreads threads; ASession gets the run's number and returns "" or a failure.
TRunResult RunSpread(int ACount, int AThreads, const std::function<std::string(int)> &ASession);
