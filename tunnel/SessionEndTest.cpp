// How a session ends when one side finishes sending, fails, leaves or stops reading, and how often it runs again.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "TcpServer.h"
#include "TestLatch.h"
#include "TunnelTestFixture.h"

namespace {

using namespace std::chrono;

const std::string kErrorPrefix = "ПОМИЛКА: Виняток підключення - ";
const std::string kForwardClosedLine =
    "AdminForwardThread exception: EIdConnClosedGracefully: Connection Closed Gracefully.";

void Reset(TTestSocket &ASocket) {
    reset_on_close(ASocket.Handle());
    ASocket.Close();
}

// Sends until the peer has taken nothing for AStallMs; the bytes sent.
std::size_t SendUntilStalled(TTestSocket &ASocket, const std::string &AData, int AStallMs) {
    std::size_t sent = 0;
    while (sent < AData.size()) {
        long count = send_some(ASocket.Handle(), AData.data() + sent, AData.size() - sent);
        if (count > 0) {
            sent += static_cast<std::size_t>(count);
            continue;
        }
        if (!would_block(last_socket_error()) ||
            wait_socket(ASocket.Handle(), TWaitFor::Writable, AStallMs) != TWaitResult::Ready)
            break;
    }
    return sent;
}

void ReadRequestAndAccept(TTestSocket &ABridgeSide) {
    ABridgeSide.ReadLine();
    ABridgeSide.SendAll("OK\r\n");
}


class SessionEndTest : public TTunnelFixture {};

TEST_F(SessionEndTest, TheClientsHalfCloseReachesTheBridgeAndTheReplyStillReachesTheClient) {
    std::string bridgeGot;
    StartTunnel([&](TTestSocket &ABridgeSide, int) {
        ReadRequestAndAccept(ABridgeSide);
        bool closed = false;
        bridgeGot = ABridgeSide.ReadUntilClosed(closed);
        if (closed)
            ABridgeSide.SendAll("reply after your close");
    });
    TTestSocket local = ConnectLocal();
    local.SendAll("request");
    local.ShutdownSend();
    bool closed = false;
    EXPECT_EQ("reply after your close", local.ReadUntilClosed(closed)) << "no text of ours behind the reply";
    EXPECT_TRUE(closed);
    EXPECT_TRUE(Log.WaitFor("] [Admin Server] Сесію клієнта закрито."));
    StopTunnelAndBridge();
    EXPECT_EQ("request", bridgeGot);
    EXPECT_EQ(1, Log.Count("] [Admin Server] Помилка: Connection Closed Gracefully.")) << "the usual end's lines";
    EXPECT_EQ(0, Log.Count(kForwardClosedLine));
}

TEST_F(SessionEndTest, TheBridgesHalfCloseInAConversationReachesTheClientAndTheClientMayStillSend) {
    std::string bridgeGot;
    StartTunnel([&](TTestSocket &ABridgeSide, int) {
        ReadRequestAndAccept(ABridgeSide);
        bridgeGot = ABridgeSide.ReadExactly(5);
        ABridgeSide.SendAll("bye");
        ABridgeSide.ShutdownSend();
        bool closed = false;
        bridgeGot += ABridgeSide.ReadUntilClosed(closed);
    });
    TTestSocket local = ConnectLocal();
    local.SendAll("hello");
    bool closed = false;
    EXPECT_EQ("bye", local.ReadUntilClosed(closed));
    EXPECT_TRUE(closed) << "the bridge's close reached the client";
    local.SendAll("more");
    local.Close();
    EXPECT_TRUE(Log.WaitFor("] [Admin Server] Сесію клієнта закрито."));
    EXPECT_EQ(1, Bridge->Connections()) << "no new run in the middle of a conversation";
    StopTunnelAndBridge();
    EXPECT_EQ("hellomore", bridgeGot);
}

// A new bridge session would get the middle of the client's conversation: a failed bridge ends the session.
TEST_F(SessionEndTest, ABridgeThatResetsEndsTheSessionWithTheErrorInsteadOfJoiningAgain) {
    for (bool conversationBegun : {false, true}) {
        SCOPED_TRACE(conversationBegun ? "after the client spoke" : "before the client spoke");
        StartTunnel([&](TTestSocket &ABridgeSide, int) {
            ReadRequestAndAccept(ABridgeSide);
            if (conversationBegun)
                ABridgeSide.ReadExactly(5);
            Reset(ABridgeSide);
        });
        TTestSocket local = ConnectLocal();
        if (conversationBegun)
            local.SendAll("hello");
        bool closed = false;
        std::string received = local.ReadUntilClosed(closed);
        EXPECT_TRUE(closed);
        local.Close();
        EXPECT_TRUE(Log.WaitFor("] [Admin Server] Сесію клієнта закрито."));
        EXPECT_EQ(1, Bridge->Connections());
        EXPECT_EQ(kErrorPrefix + "Socket Error # 10054\r\nConnection reset by peer.\r\n", received);
        EXPECT_EQ(1, Log.Count("] [Admin Server] Помилка: Socket Error # 10054\r\nConnection reset by peer."));
        StopTunnelAndBridge();
        Log.Clear();
    }
}

// A failure outside the network's own (here the log sink's, as no memory or no thread would be) still ends the run
// with its error line, the error text and its closing line.
TEST_F(SessionEndTest, AFailureOfAnyKindStillEndsTheSessionWithItsLines) {
    Bridge = std::make_unique<TFakeBridge>([](TTestSocket &ABridgeSide, int) {
        ReadRequestAndAccept(ABridgeSide);
        bool closed = false;
        ABridgeSide.ReadUntilClosed(closed);
    });
    LocalPort = UnusedPort();
    Tunnel = std::make_unique<TVornuAdminTunelServer>(TTunnelSettings{LocalPort, "127.0.0.1", Bridge->Port(), "k", kTunnelTestPassword});
    Tunnel->OnLog = [this](const std::string &ALine) {
        Log.Sink()(ALine);
        if (ALine.find("Міст успішно встановлено.") != std::string::npos)
            throw std::runtime_error("out of luck");
    };
    Tunnel->Start();
    TTestSocket local = ConnectLocal();
    bool closed = false;
    EXPECT_EQ(kErrorPrefix + "out of luck\r\n", local.ReadUntilClosed(closed));
    EXPECT_TRUE(closed);
    EXPECT_TRUE(Log.WaitFor("] [Admin Server] Сесію клієнта закрито."));
    EXPECT_EQ(1, Log.Count("] [Admin Server] Помилка: out of luck"));
}

TEST_F(SessionEndTest, RunsAfterTheBridgesCloseComeEverMoreSlowlyAndEndWithTheClient) {
    std::mutex lock;
    std::vector<steady_clock::time_point> runs;
    StartTunnel([&](TTestSocket &ABridgeSide, int) {
        {
            std::lock_guard<std::mutex> guard(lock);
            runs.push_back(steady_clock::now());
        }
        ReadRequestAndAccept(ABridgeSide); // and closes at once
    });
    TTestSocket local = ConnectLocal();
    ASSERT_TRUE(Eventually([&] { return Bridge->Connections() >= 5; }));
    local.Close(); // while the tunnel waits before the sixth run
    EXPECT_TRUE(Eventually([&] { return Tunnel->Stats().SessionsOpen == 0; }));
    EXPECT_EQ(5, Bridge->Connections()) << "the client's close ended the wait";
    std::lock_guard<std::mutex> guard(lock);
    for (std::size_t i = 1; i < runs.size(); ++i)
        EXPECT_GE(runs[i] - runs[i - 1], milliseconds(100 << (i - 1))) << "before run " << i + 1;
}

// Once a byte has gone either way the conversation has begun: a bridge that greets and closes is passed on as a
// half-close behind its greeting, with no text of ours after it and no fresh bridge greeting the client again,
// whether its words came with its answer or after it.
TEST_F(SessionEndTest, ABridgeThatGreetsAndClosesIsPassedOnAsAHalfCloseInsteadOfJoiningAgain) {
    for (bool withTheAnswer : {true, false}) {
        SCOPED_TRACE(withTheAnswer ? "in the answer's packet" : "after the answer");
        StartTunnel([&](TTestSocket &ABridgeSide, int ANumber) {
            ABridgeSide.ReadLine();
            const std::string greeting = "greeting-" + std::to_string(ANumber + 1);
            if (withTheAnswer) {
                ABridgeSide.SendAll("OK\r\n" + greeting);
                return;
            }
            ABridgeSide.SendAll("OK\r\n");
            // The tunnel has read the answer once it says so: the greeting can only come in a read of its own.
            Log.WaitFor("] [Admin Server] Міст успішно встановлено.");
            ABridgeSide.SendAll(greeting);
        });
        TTestSocket local = ConnectLocal();
        bool closed = false;
        EXPECT_EQ("greeting-1", local.ReadUntilClosed(closed));
        EXPECT_TRUE(closed) << "the bridge's close reached the client";
        local.Close();
        EXPECT_TRUE(Log.WaitFor("] [Admin Server] Сесію клієнта закрито."));
        EXPECT_EQ(1, Bridge->Connections());
        EXPECT_EQ(1, Log.Count(kForwardClosedLine));
        EXPECT_EQ(1, Log.Count("] [Admin Server] Помилка: Connection Closed Gracefully.")) << "the usual end's lines";
        StopTunnelAndBridge();
        Log.Clear();
    }
}

// One direction has ended and the other carries nothing: the session ends after the half-open limit, counted from
// the end or the last bytes, whichever came later; a limit of 0 waits for the other side's close. While neither
// direction has ended the limit does not apply: a pooled connection may stay silent as long as it likes.
TEST_F(SessionEndTest, AHalfOpenSessionEndsOnceItsOpenDirectionFallsSilent) {
    constexpr int kLimitSeconds = 1;
    enum TFirstEnd { kClientHalfCloses, kBridgeHalfCloses, kBridgeGreetsAndHalfCloses, kNeitherCloses };
    const struct {
        const char *What;
        // The bridge half-closes after its answer to the client, or greets and half-closes before the client has
        // spoken; neither: both keep their sides open.
        TFirstEnd FirstEnd;
        int LimitSeconds;
        int BridgeTicks; // after the client's half-close, bytes the bridge sends 300 ms apart, then it closes
        bool Ends;
    } cases[] = {
        {"the client half-closes, the bridge keeps silent", kClientHalfCloses, kLimitSeconds, 0, true},
        {"the bridge half-closes after its answer, the client keeps silent", kBridgeHalfCloses, kLimitSeconds, 0, true},
        {"the bridge greets and half-closes, the client keeps silent", kBridgeGreetsAndHalfCloses, kLimitSeconds, 0,
         true},
        {"the bridge's bytes keep flowing past the limit", kClientHalfCloses, kLimitSeconds, 6, false},
        {"no limit", kClientHalfCloses, 0, 0, false},
        {"both directions open and silent past the limit", kNeitherCloses, kLimitSeconds, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        TTestLatch bridgeMayGo;
        HalfOpenSeconds = c.LimitSeconds;
        StartTunnel([&](TTestSocket &ABridgeSide, int) {
            ReadRequestAndAccept(ABridgeSide);
            bool closed = false;
            if (c.FirstEnd == kClientHalfCloses) {
                ABridgeSide.ReadUntilClosed(closed);
                for (int i = 0; i < c.BridgeTicks; ++i) {
                    std::this_thread::sleep_for(milliseconds(300));
                    ABridgeSide.SendAll("t");
                }
                if (c.BridgeTicks > 0)
                    return; // and closes
            } else {
                if (c.FirstEnd != kBridgeGreetsAndHalfCloses)
                    ABridgeSide.ReadExactly(5);
                ABridgeSide.SendAll("bye");
                if (c.FirstEnd != kNeitherCloses)
                    ABridgeSide.ShutdownSend();
            }
            bridgeMayGo.Wait(4 * kTestWaitMs);
        });
        TTestSocket local = ConnectLocal();
        if (c.FirstEnd != kBridgeGreetsAndHalfCloses)
            local.SendAll("hello");
        if (c.FirstEnd == kClientHalfCloses)
            local.ShutdownSend();
        const auto ended = steady_clock::now();
        bool closed = false;
        // Without a limit the wait stops after longer than the limit of the other cases; with both directions open
        // it lasts four limits.
        const int waitMs = c.LimitSeconds == 0 ? 1500
                           : c.FirstEnd == kNeitherCloses ? 4000 * c.LimitSeconds
                                                          : 1000 * c.LimitSeconds + kTestWaitMs;
        const std::string received = local.ReadUntilClosed(closed, waitMs);
        EXPECT_EQ(c.Ends || c.BridgeTicks > 0, closed);
        if (c.Ends) {
            EXPECT_TRUE(Log.WaitFor("] [Admin Server] Сесію клієнта закрито."));
            EXPECT_GE(steady_clock::now() - ended, milliseconds(c.LimitSeconds * 1000 - 50)) << "not before the limit";
            EXPECT_EQ(1, Log.Count("] [Admin Server] Помилка: Connection Closed Gracefully."))
                << "the usual end's lines";
            EXPECT_EQ(c.FirstEnd == kClientHalfCloses ? "" : "bye", received)
                << "no text of ours behind the bridge's close";
            EXPECT_TRUE(Eventually([&] { return Tunnel->Stats().SessionsOpen == 0; }));
        } else if (c.BridgeTicks > 0) {
            EXPECT_EQ(std::string(c.BridgeTicks, 't'), received);
        } else {
            EXPECT_EQ(1, Tunnel->Stats().SessionsOpen);
        }
        if (c.FirstEnd == kNeitherCloses) {
            EXPECT_EQ("bye", received);
            EXPECT_EQ(0, Log.Count("] [Admin Server] Сесію клієнта закрито.")) << "the silent session lives on";
        }
        EXPECT_EQ(1, Bridge->Connections());
        bridgeMayGo.CountDown();
        StopTunnelAndBridge();
        Log.Clear();
    }
}

// Neither side reads while both send: the tunnel's writes block both ways. The client that leaves, or Stop, must end
// the session all the same, without a new run.
class BlockedBothWays : public SessionEndTest {
protected:
    void StartFloodingBridge() {
        StartTunnel([](TTestSocket &ABridgeSide, int) {
            ReadRequestAndAccept(ABridgeSide);
            const std::string chunk(1 << 16, 'b');
            while (ABridgeSide.SendAll(chunk)) {
            }
        });
    }
    const std::string FFlood = std::string(32 << 20, 'l');
};

TEST_F(BlockedBothWays, AClientThatResetsEndsItsSession) {
    StartFloodingBridge();
    TTestSocket local = ConnectLocal();
    EXPECT_GT(SendUntilStalled(local, FFlood, 300), 0u);
    Reset(local);
    EXPECT_TRUE(Log.WaitFor("] [Admin Server] Сесію клієнта закрито.", 1, 2 * kTestWaitMs));
    EXPECT_EQ(1, Bridge->Connections());
}

TEST_F(BlockedBothWays, StopEndsEverySessionWithinItsWait) {
    StartFloodingBridge();
    constexpr int kSessions = 4;
    std::vector<std::thread> senders;
    for (int i = 0; i < kSessions; ++i)
        senders.emplace_back([this] {
            TTestSocket local = ConnectLocal();
            local.SendAll(FFlood); // fails once the tunnel closes the connection
        });
    ASSERT_TRUE(Eventually([&] { return Tunnel->Stats().BytesToBridge > 0 && Bridge->Connections() == kSessions; }));
    const auto stopping = steady_clock::now();
    EXPECT_NO_THROW(Tunnel->Stop());
    EXPECT_LT(steady_clock::now() - stopping, milliseconds(kTerminateWaitMs));
    EXPECT_EQ(kSessions, Log.Count("] [Admin Server] Сесію клієнта закрито."));
    for (auto &sender : senders)
        sender.join();
}

} // namespace
