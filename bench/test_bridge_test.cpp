#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "FakeBridge.h"

namespace {

// A target that echoes one connection until EOF, then closes it.
class TEchoTarget {
public:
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
    ~TEchoTarget() {
        FListener.Stop();
        FThread.join();
    }
    int Port() const { return FListener.Port(); }

private:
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

TTestSocket ConnectWithTimeout(int APort) {
    TTestSocket client = TTestSocket::Connect(APort);
    client.SetTimeout(5000);
    return client;
}

TEST(TestBridgeRequest, AcceptsOnlyConfiguredIdAndPassword) {
    TTestBridgeConfig strict;
    strict.AcceptIds = {"kassa_1", "a|b"};
    strict.Password = "pw";
    TTestBridgeConfig open; // no IDs and no password configured
    TTestBridgeConfig emptyPassword;
    emptyPassword.Password = "";
    struct Case {
        const TTestBridgeConfig &config;
        const char *line;
        bool accepted;
    } cases[] = {
        {strict, "REQ_CONNECT|kassa_1|pw", true},   {strict, "REQ_CONNECT|a|b|pw", true},
        {strict, "REQ_CONNECT|kassa_1|pwx", false}, {strict, "REQ_CONNECT|kassa_1|", false},
        {strict, "REQ_CONNECT|kassa_2|pw", false},  {strict, "REQ_CONNECT|KASSA_1|pw", false},
        {strict, "req_connect|kassa_1|pw", false},  {open, "REQ_CONNECT|any|thing", true},
        {open, "REQ_CONNECT|no-separator", false},  {open, "HELLO", false},
        {emptyPassword, "REQ_CONNECT|x|", true},    {emptyPassword, "REQ_CONNECT|x|y", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.accepted, IsAcceptedRequest(c.line, c.config)) << c.line;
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
    client.Send("REQ_CONNECT|kassa|pw\r\nearly");
    EXPECT_EQ("OK\r\n", client.ReadLine(kTestSendWaitMs));
    std::thread writer([&] {
        client.Send(payload);
        client.ShutdownSend(); // the echo target only closes once this EOF has come through
    });
    std::string echoed = ReadToEnd(client);
    writer.join();
    EXPECT_EQ("early" + payload, echoed);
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
    relaying.ReadLine(kTestSendWaitMs);
    TTestSocket handshaking = ConnectWithTimeout(port); // has sent nothing yet
    // Accepted, not only queued: a queued connection ends with the listener whatever Stop does with sessions.
    const auto acceptedBy = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (bridge.Connections() < 2 && std::chrono::steady_clock::now() < acceptedBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(2, bridge.Connections());
    const auto start = std::chrono::steady_clock::now();
    bridge.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ("", ReadToEnd(relaying));
    EXPECT_EQ("", ReadToEnd(handshaking));
}

} // namespace
