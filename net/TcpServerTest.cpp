#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>
#ifndef _WIN32
#include <sys/socket.h>
#endif
#include <thread>

#include "TestLatch.h"
#include "TestPeer.h"
#include "TcpServer.h"

namespace {

using namespace std::chrono;

// Echoes one line per run and returns, so a second line needs the handler to run again on the same connection.
void EchoOneLine(TAcceptedPeer &AThread) {
    TTcpConnection &connection = AThread.Connection();
    connection.SetReadTimeout(kTestWaitMs);
    connection.WriteLn(connection.ReadLn());
}

TEST(TcpServer, RunsTheHandlerAgainWhileTheConnectionStaysOpen) {
    std::atomic<int> runs{0};
    TTcpServer server(0, [&](TAcceptedPeer &AThread) {
        ++runs;
        EchoOneLine(AThread);
    });
    server.Activate();
    server.Activate();
    TTestSocket client = TTestSocket::Connect(server.BoundPort());
    client.SendAll("one\r\ntwo\r\n");
    EXPECT_EQ("one\r\n", client.ReadLine());
    EXPECT_EQ("two\r\n", client.ReadLine());
    client.Close();
    server.Deactivate();
    EXPECT_FALSE(server.Active());
    EXPECT_GE(runs.load(), 2) << "one run per line";
}

#ifndef _WIN32
// True when a connect to the address and port is answered (not refused) within the test's wait.
bool Reaches(const char *AAddress, int APort) {
    socket_t s = open_tcp_socket();
    TIpv4Endpoint endpoint{};
    resolve_ipv4(AAddress, static_cast<std::uint16_t>(APort), endpoint);
    bool reached = s != invalid_socket && start_connect(s, endpoint) &&
                   wait_socket(s, TWaitFor::Connected, kTestWaitMs) == TWaitResult::Ready &&
                   pending_socket_error(s) == 0;
    if (s != invalid_socket)
        close_socket(s);
    return reached;
}
#endif

TEST(TcpServer, ListensOnTheAddressItIsGiven) {
    // Every 127/8 address is this machine, so 127.0.0.2 stands for an address other than the bound one.
    const struct {
        const char *Bind;
        bool OtherAddressReaches;
    } cases[] = {{kAllInterfaces, true}, {"127.0.0.1", false}, {"localhost", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Bind);
        TTcpServer server(0, EchoOneLine, c.Bind);
        server.Activate();
        TTestSocket client = TTestSocket::Connect(server.BoundPort());
        client.SendAll("hi\n");
        EXPECT_EQ("hi\r\n", client.ReadLine());
#ifndef _WIN32
        EXPECT_EQ(c.OtherAddressReaches, Reaches("127.0.0.2", server.BoundPort()));
#endif
    }
}

TEST(TcpServer, AnAddressThatIsNotThisMachinesCannotBeBound) {
    TTcpServer server(0, EchoOneLine, "192.0.2.1"); // a documentation address, never a local one
    EXPECT_THROW(server.Activate(), EIdSocketError);
    EXPECT_FALSE(server.Active());
}

TEST(TcpServer, AHeldPortCannotBeBound) {
    TTcpServer first(0, EchoOneLine);
    first.Activate();
    TTcpServer second(first.BoundPort(), EchoOneLine);
    try {
        second.Activate();
        ADD_FAILURE() << "bound twice";
    } catch (const EIdCouldNotBindSocket &error) {
        EXPECT_STREQ("Could not bind socket. Address and port are already in use.", error.what());
    }
    EXPECT_FALSE(second.Active());
    EXPECT_NO_THROW(second.Deactivate());
}

TEST(TcpServer, RebindsAPortWhoseOldConnectionsLinger) {
    TTcpServer server(0, [](TAcceptedPeer &AThread) { AThread.Connection().Disconnect(); });
    server.Activate();
    const int port = server.BoundPort();
    {
        TTestSocket client = TTestSocket::Connect(port);
        bool closed = false;
        client.ReadUntilClosed(closed); // the server closed first: its side lingers in TIME_WAIT
        EXPECT_TRUE(closed);
    }
    server.Deactivate();
    TTcpServer again(port, EchoOneLine);
    EXPECT_NO_THROW(again.Activate());
}

TEST(TcpServer, DeactivateClosesLiveSessionsAndWaitsForThem) {
    std::atomic<int> ended{0};
    TTestLatch reading(8);
    TTcpServer server(0, [&](TAcceptedPeer &AThread) {
        reading.CountDown();
        try {
            for (;;)
                AThread.Connection().ReadFromStack(100);
        } catch (const EIdException &) {
            ++ended;
        }
    });
    server.Activate();
    std::vector<TTestSocket> clients;
    for (int i = 0; i < 8; ++i)
        clients.push_back(TTestSocket::Connect(server.BoundPort()));
    ASSERT_TRUE(reading.Wait(kTestWaitMs));
    auto started = steady_clock::now();
    server.Deactivate();
    EXPECT_LT(steady_clock::now() - started, milliseconds(kTerminateWaitMs));
    EXPECT_EQ(8, ended.load());
    for (auto &client : clients) {
        bool closed = false;
        client.ReadUntilClosed(closed);
        EXPECT_TRUE(closed);
    }
    TTcpClient late;
    EXPECT_THROW(late.Connect("127.0.0.1", server.BoundPort()), EIdSocketError) << "nothing listens any more";
}

#ifndef _WIN32
// The listening socket can fail under a running listener (under Wine when its server aborts): the listener is made
// again on the same port, and says so.
TEST(TcpServer, AListenerThatFailsIsMadeAgainOnTheSamePort) {
    std::mutex lock;
    std::vector<TListenerEvent> events;
    TTestLatch restored;
    TTcpServer server(0, EchoOneLine);
    server.OnListener = [&](TListenerEvent AEvent, const std::string &AMessage) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(AEvent);
        if (AEvent == TListenerEvent::Lost) {
            EXPECT_EQ(0u, AMessage.find("Socket Error # ")) << AMessage;
        }
        if (AEvent == TListenerEvent::Restored)
            restored.CountDown();
    };
    server.Activate();
    const int port = server.BoundPort();
    ::shutdown(server.ListenerHandle(), SHUT_RD); // accept now fails: the socket no longer listens
    ASSERT_TRUE(restored.Wait(kTestWaitMs));
    EXPECT_EQ(port, server.BoundPort());
    TTestSocket client = TTestSocket::Connect(port);
    client.SendAll("again\n");
    EXPECT_EQ("again\r\n", client.ReadLine());
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ((std::vector<TListenerEvent>{TListenerEvent::Lost, TListenerEvent::Restored}), events);
}
#endif

// A session that ignores the close outlives the wait and the listener object itself; it must still find its
// connection and the handler's state alive (ASan shows it if not).
TEST(TcpServer, ASessionThatOutlivesTheWaitFailsDeactivationAndFinishesOnItsOwn) {
    auto started = std::make_shared<TTestLatch>(), release = std::make_shared<TTestLatch>();
    auto finished = std::make_shared<TTestLatch>();
    auto server = std::make_unique<TTcpServer>(0, [=](TAcceptedPeer &AThread) {
        started->CountDown();
        release->Wait(6 * kTerminateWaitMs); // deaf to the close until the test lets it go
        AThread.Connection().Disconnect();
        finished->CountDown();
    });
    server->Activate();
    TTestSocket client = TTestSocket::Connect(server->BoundPort());
    ASSERT_TRUE(started->Wait(kTestWaitMs));
    const auto deactivating = steady_clock::now();
    EXPECT_THROW(server->Deactivate(), EIdTerminateThreadsTimeout);
    EXPECT_GE(steady_clock::now() - deactivating, milliseconds(kTerminateWaitMs));
    EXPECT_TRUE(server->Active());
    server.reset();
    release->CountDown();
    EXPECT_TRUE(finished->Wait(kTestWaitMs));
}

} // namespace
