#include <gtest/gtest.h>

#include <chrono>
#include <sys/socket.h>
#include <thread>

#include "BenchSocket.h"
#include "TestBridge.h"

namespace bench {
namespace {

// A target that echoes one connection until EOF, then closes it.
class EchoTarget {
public:
    EchoTarget() : listener_(ListenTcp("127.0.0.1", 0)), port_(BoundPort(listener_.Get())) {
        thread_ = std::thread([this] {
            Fd connection = AcceptTcp(listener_.Get());
            char buffer[65536];
            try {
                while (size_t got = RecvSome(connection.Get(), buffer, sizeof buffer))
                    SendAll(connection.Get(), buffer, got);
            } catch (const std::exception &) {
            }
        });
    }
    ~EchoTarget() {
        shutdown(listener_.Get(), SHUT_RDWR);
        thread_.join();
    }
    int Port() const { return port_; }

private:
    Fd listener_;
    int port_;
    std::thread thread_;
};

std::string ReadToEnd(int fd) {
    std::string all;
    char buffer[65536];
    while (size_t got = RecvSome(fd, buffer, sizeof buffer))
        all.append(buffer, got);
    return all;
}

Fd ConnectWithTimeout(int port) {
    Fd client = ConnectTcp("127.0.0.1", port);
    SetTimeouts(client.Get(), 5000);
    return client;
}

TEST(TestBridgeRequest, AcceptsOnlyConfiguredIdAndPassword) {
    TestBridgeConfig strict;
    strict.acceptIds = {"kassa_1", "a|b"};
    strict.password = "pw";
    TestBridgeConfig open; // no IDs and no password configured
    TestBridgeConfig emptyPassword;
    emptyPassword.password = "";
    struct Case {
        const TestBridgeConfig &config;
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
    EchoTarget target;
    TestBridgeConfig config;
    config.listenPort = 0;
    config.targetPort = target.Port();
    TestBridge bridge(config);
    Fd client = ConnectWithTimeout(bridge.Start());
    // bytes right behind the request line, in the same packet, must reach the target too
    const std::string payload(3 << 20, 'z');
    SendAll(client.Get(), "REQ_CONNECT|kassa|pw\r\nearly");
    std::string rest;
    EXPECT_EQ("OK\r\n", RecvLine(client.Get(), 100, rest));
    std::thread writer([&] {
        SendAll(client.Get(), payload);
        shutdown(client.Get(), SHUT_WR); // the echo target only closes once this EOF has come through
    });
    std::string echoed = rest + ReadToEnd(client.Get());
    writer.join();
    EXPECT_EQ("early" + payload, echoed);
}

TEST(TestBridgeRelay, RefusalsSendOneLineAndClose) {
    TestBridgeConfig config;
    config.listenPort = 0;
    config.acceptIds = {"kassa"};
    config.targetPort = BoundPort(ListenTcp("127.0.0.1", 0).Get()); // closed again at once: nothing listens there
    TestBridge bridge(config);
    const int port = bridge.Start();
    struct Case {
        const char *request;
        const char *reply;
    } cases[] = {
        {"REQ_CONNECT|other|pw\r\nearly bytes", kRefusalLine},
        {"REQ_CONNECT|kassa|pw\r\n", kTargetDownLine},
    };
    for (const Case &c : cases) {
        Fd client = ConnectWithTimeout(port);
        SendAll(client.Get(), c.request);
        EXPECT_EQ(c.reply, ReadToEnd(client.Get())) << c.request;
    }
}

TEST(TestBridgeRelay, StopClosesLiveSessionsAndReturns) {
    EchoTarget target;
    TestBridgeConfig config;
    config.listenPort = 0;
    config.targetPort = target.Port();
    TestBridge bridge(config);
    const int port = bridge.Start();
    Fd relaying = ConnectWithTimeout(port);
    SendAll(relaying.Get(), "REQ_CONNECT|kassa|pw\r\n");
    std::string rest;
    RecvLine(relaying.Get(), 100, rest);
    Fd handshaking = ConnectWithTimeout(port); // has sent nothing yet
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    bridge.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ("", ReadToEnd(relaying.Get()));
    EXPECT_EQ("", ReadToEnd(handshaking.Get()));
}

} // namespace
} // namespace bench
