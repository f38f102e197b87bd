#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "FakeBridge.h"

namespace {

// A target that echoes one connection until EOF, then closes it.
class TEchoTarget {
public:
    // The thread serves one connection, which has no time limit because a test may leave it
    // silent. Receive returning 0 at EOF ends the loop. Errors in the loop are swallowed, since an
    // exception leaving a thread would end the whole test program.
    TEchoTarget() {
        FThread = std::thread([this] {
            TTestSocket connection = FListener.Accept(kNoTimeLimit);
            char buffer[65536];
            try {
                connection.SetTimeout(kNoTimeLimit);
                while (std::size_t got = connection.Receive(buffer, sizeof buffer))
                    connection.Send(buffer, got);
            } catch (const std::exception &) {
            }
        });
    }
    // Stop comes first so that a thread still waiting in Accept isn't joined while the listener is
    // open. The join also waits for the echo loop, so the connection has to end by then: tests
    // declare the bridge and clients later, and those are destroyed earlier.
    ~TEchoTarget() {
        FListener.Stop();
        FThread.join();
    }
    int Port() const { return FListener.Port(); }

private:
    // Declared before the thread that uses it, so it is constructed first and destroyed last.
    TTestListener FListener;
    std::thread FThread;
};

std::string ReadToEnd(TTestSocket &ASocket) {
    std::string all;
    char buffer[65536];
    while (std::size_t got = ASocket.Receive(buffer, sizeof buffer))
        all.append(buffer, got);
    return all;
}

// The limit keeps a reply or close that never comes from holding up the test run for good.
TTestSocket ConnectWithTimeout(int APort) {
    TTestSocket client = TTestSocket::Connect(APort);
    client.SetTimeout(5000);
    return client;
}

TEST(TestBridgeRequest, AcceptsOnlyConfiguredIdAndPasswordAndJoinsItsTarget) {
    constexpr int kCommon = 3050, kOwn = 3051;
    TTestBridgeConfig strict;
    strict.TargetPort = kCommon;
    // The second ID contains the separator itself: "REQ_CONNECT|a|b|pw" has to be read as ID "a|b"
    // and password "pw", so the password starts after the last "|".
    strict.AcceptIds = {"kassa_1", "a|b"};
    strict.Password = "pw";
    TTestBridgeConfig open; // no IDs and no password configured
    open.TargetPort = kCommon;
    TTestBridgeConfig emptyPassword;
    emptyPassword.TargetPort = kCommon;
    emptyPassword.Password = "";
    TTestBridgeConfig routed = strict; // kassa_2 has a target of its own
    // A copy of strict, so its IDs and password still apply: kassa_2 is admitted by its route but
    // must give the right password too.
    routed.Routes = {{"kassa_2", {"127.0.0.2", kOwn}}};
    TTestBridgeConfig routeOnly; // a route alone makes the ID matter
    routeOnly.TargetPort = kCommon;
    routeOnly.Routes = routed.Routes;
    struct Case {
        const TTestBridgeConfig &config;
        const char *line;
        int joins; // the target's port; 0: refused
    } cases[] = {
        {strict, "REQ_CONNECT|kassa_1|pw", kCommon},  {strict, "REQ_CONNECT|a|b|pw", kCommon},
        {strict, "REQ_CONNECT|kassa_1|pwx", 0},       {strict, "REQ_CONNECT|kassa_1|", 0},
        {strict, "REQ_CONNECT|kassa_2|pw", 0},        {strict, "REQ_CONNECT|KASSA_1|pw", 0},
        {strict, "req_connect|kassa_1|pw", 0},        {open, "REQ_CONNECT|any|thing", kCommon},
        {open, "REQ_CONNECT|no-separator", 0},        {open, "HELLO", 0},
        {emptyPassword, "REQ_CONNECT|x|", kCommon},   {emptyPassword, "REQ_CONNECT|x|y", 0},
        {routed, "REQ_CONNECT|kassa_1|pw", kCommon},  {routed, "REQ_CONNECT|kassa_2|pw", kOwn},
        {routed, "REQ_CONNECT|kassa_2|pwx", 0},       {routed, "REQ_CONNECT|kassa_3|pw", 0},
        {routeOnly, "REQ_CONNECT|kassa_2|any", kOwn}, {routeOnly, "REQ_CONNECT|other|any", 0},
    };
    for (const Case &c : cases) {
        const std::optional<TTestBridgeTarget> target = TargetOfRequest(c.line, c.config);
        // A refusal has no target and counts as port 0, so one comparison covers both outcomes.
        EXPECT_EQ(c.joins, target ? target->Port : 0) << c.line;
        // The port alone wouldn't show that the host of the route was used as well.
        if (c.joins == kOwn && target) {
            EXPECT_EQ("127.0.0.2", target->Host) << c.line;
        }
    }
}

TEST(TestBridgeRelay, RelaysBothWaysWithEarlyBytesAndPassesEofOn) {
    TEchoTarget target;
    TTestBridgeConfig config;
    config.ListenPort = 0;
    config.TargetPort = target.Port();
    TTestBridge bridge(config);
    TTestSocket client = ConnectWithTimeout(bridge.Start());
    // bytes right behind the request line, in the same packet, must reach the target too
    const std::string payload(3 << 20, 'z');
    // One Send carries the request line and the first five payload bytes, so the bridge may
    // receive them together.
    client.Send("REQ_CONNECT|kassa|pw\r\nearly");
    EXPECT_EQ("OK\r\n", client.ReadLine(kTestSendWaitMs));
    // Sending needs its own thread: the echo of 3 MiB comes back meanwhile, and if nobody read it,
    // the buffers both ways could fill up and block every side.
    std::thread writer([&] {
        client.Send(payload);
        client.ShutdownSend(); // the echo target only closes once this EOF has come through
    });
    std::string echoed = ReadToEnd(client);
    writer.join();
    EXPECT_EQ("early" + payload, echoed);
}

// Each computer of a route reaches its own target, the others the common one.
TEST(TestBridgeRelay, ARoutedComputerReachesItsOwnTarget) {
    TEchoTarget common;
    // Used here as a plain target that sends a fixed text, so the reply shows which target was
    // reached.
    TFakeBridge own([](TTestSocket &AConnection, int) { AConnection.SendAll("own target"); });
    TTestBridgeConfig config;
    config.ListenPort = 0;
    config.TargetPort = common.Port();
    config.AcceptIds = {"k1"};
    // k2 is missing from AcceptIds, so its route alone has to admit it.
    config.Routes = {{"k2", {"127.0.0.1", own.Port()}}};
    TTestBridge bridge(config);
    const int port = bridge.Start();
    TTestSocket toOwn = ConnectWithTimeout(port);
    toOwn.Send("REQ_CONNECT|k2|pw\r\n");
    EXPECT_EQ("OK\r\nown target", ReadToEnd(toOwn));
    TTestSocket toCommon = ConnectWithTimeout(port);
    toCommon.Send("REQ_CONNECT|k1|pw\r\necho");
    EXPECT_EQ("OK\r\n", toCommon.ReadLine(kTestSendWaitMs));
    // Four bytes are read and not the whole stream, because the echo target keeps the connection
    // open until the client's EOF.
    EXPECT_EQ("echo", toCommon.ReadExactly(4, kTestSendWaitMs));
}

TEST(TestBridgeRelay, RefusalsSendOneLineAndClose) {
    TTestBridgeConfig config;
    config.ListenPort = 0;
    config.AcceptIds = {"kassa"};
    config.TargetPort = UnusedPort(); // closed again at once: nothing listens there
    TTestBridge bridge(config);
    const int port = bridge.Start();
    struct Case {
        const char *request;
        const char *reply;
    } cases[] = {
        {"REQ_CONNECT|other|pw\r\nearly bytes", kRefusalLine},
        {"REQ_CONNECT|kassa|pw\r\n", kTargetDownLine},
    };
    // Both cases use the same bridge, so it must go on serving after a refusal. Reading to the end
    // also catches anything sent after the one line.
    for (const Case &c : cases) {
        TTestSocket client = ConnectWithTimeout(port);
        client.Send(c.request);
        EXPECT_EQ(c.reply, ReadToEnd(client)) << c.request;
    }
}

TEST(TestBridgeRelay, StopClosesLiveSessionsAndReturns) {
    TEchoTarget target;
    TTestBridgeConfig config;
    config.ListenPort = 0;
    config.TargetPort = target.Port();
    TTestBridge bridge(config);
    const int port = bridge.Start();
    TTestSocket relaying = ConnectWithTimeout(port);
    relaying.Send("REQ_CONNECT|kassa|pw\r\n");
    // Takes the OK line off the stream, so the session is past its handshake and nothing is left
    // to read when the bridge stops.
    relaying.ReadLine(kTestSendWaitMs);
    TTestSocket handshaking = ConnectWithTimeout(port); // has sent nothing yet
    // Accepted, not only queued: a queued connection ends with the listener whatever Stop does with sessions.
    const auto acceptedBy = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (bridge.Connections() < 2 && std::chrono::steady_clock::now() < acceptedBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Stops the test here if the wait ran out, since the checks below mean nothing without both
    // connections accepted.
    ASSERT_EQ(2, bridge.Connections());
    const auto start = std::chrono::steady_clock::now();
    bridge.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // An empty result means the stream ended with no further bytes, in the relaying session as
    // well as in the one still before its request.
    EXPECT_EQ("", ReadToEnd(relaying));
    EXPECT_EQ("", ReadToEnd(handshaking));
}

} // namespace
