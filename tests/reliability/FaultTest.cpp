// Faults around the tunnel under test (VORNU_TUNNEL), with native peers: nothing may be lost or changed, no
// session may stick, and the tunnel must serve the next client.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "LoadPeers.h"
#include "TestLatch.h"
#include "TlsFront.h"
#include "TunnelUnderTest.h"

namespace {

using namespace std::chrono;

constexpr int kEndWaitMs = 30000;
constexpr std::size_t kMiB = 1 << 20;
const std::string kErrorPrefix = "ПОМИЛКА: ";

// A client that keeps sending a known stream through an echo and checks every byte that comes back. Like a real
// client it stays a bounded amount ahead of the answers: a sender unbounded by its reader fills every socket buffer
// on the way, and a hundred of them at once push the whole machine's TCP memory into pressure, where the kernel drops
// segments and a stream stalls for its retransmission back-off, whatever the tunnel does.
class TStreamingClient {
public:
    explicit TStreamingClient(int APort) : FSocket(TTestSocket::Connect(APort, "127.0.0.1", kEndWaitMs)) {
        FSocket.SetTimeout(kEndWaitMs);
        FWriter = std::thread([this] {
            for (unsigned part = 0; WaitForRoom() && FSocket.SendAll(SessionBytes(kPart, part)); ++part)
                FSent += kPart;
        });
    }
    ~TStreamingClient() {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FStop = true;
        }
        FRoom.notify_all();
        FSocket.ShutdownSend();
        FWriter.join();
    }
    // Reads until AAtLeast bytes have come back (true) or the stream ends; checks them as they come.
    bool ReadUntil(std::size_t AAtLeast) {
        while (FChecked < AAtLeast && FEnd == kRunning) {
            std::string data;
            int result = FSocket.ReadSome(data, 65536, kEndWaitMs);
            if (result == TTestSocket::kGotData)
                Check(data);
            else
                FEnd = result == TTestSocket::kTimedOut ? kStuck : kEnded;
        }
        return FChecked >= AAtLeast;
    }
    // Reads on until the tunnel ends the session; false when it is still open after kEndWaitMs.
    bool Ended() {
        ReadUntil(static_cast<std::size_t>(-1));
        return FEnd == kEnded;
    }
    bool Intact() const { return FIntact; }
    TTestSocket &Socket() { return FSocket; }
    std::size_t Received() const { return FChecked; }

private:
    // False once the client is being closed.
    bool WaitForRoom() {
        std::unique_lock<std::mutex> lock(FLock);
        FRoom.wait(lock, [this] { return FStop || FSent < FChecked + kMostAhead; });
        return !FStop;
    }
    // What comes back is the stream sent, up to where the tunnel's error line may end it.
    void Check(const std::string &AData) {
        CheckBytes(AData);
        { std::lock_guard<std::mutex> lock(FLock); } // a writer between its test and its wait gets the news
        FRoom.notify_all();
    }
    void CheckBytes(const std::string &AData) {
        for (std::size_t i = 0; i < AData.size() && !FEnded;) {
            if (FAt == FExpected.size()) {
                FExpected = SessionBytes(kPart, FPart++);
                FAt = 0;
            }
            std::size_t n = std::min(AData.size() - i, FExpected.size() - FAt);
            std::size_t same = 0;
            while (same < n && AData[i + same] == FExpected[FAt + same])
                ++same;
            FChecked += same;
            if (same < n) {
                // The error line's first bytes may match the stream by chance: it starts at most that far back.
                std::size_t from = i + same - std::min(same, kErrorPrefix.size());
                while (from <= i + same && AData.compare(from, kErrorPrefix.size(), kErrorPrefix) != 0)
                    ++from;
                FIntact = from <= i + same;
                FEnded = true;
            }
            i += n;
            FAt += n;
        }
    }
    static constexpr std::size_t kPart = 64 << 10;
    static constexpr std::size_t kMostAhead = 1 << 20;
    std::string FExpected;
    std::size_t FAt = 0;
    bool FEnded = false;
    enum { kRunning, kEnded, kStuck };
    TTestSocket FSocket;
    std::mutex FLock;
    std::condition_variable FRoom;
    bool FStop = false;
    std::size_t FSent = 0; // the writer's own
    std::atomic<std::size_t> FChecked{0};
    std::thread FWriter;
    unsigned FPart = 0;
    bool FIntact = true;
    int FEnd = kRunning;
};

class FaultTest : public testing::Test {
protected:
    void StartTunnel(int ABridgePort, const std::string &ABridgeEntries = "") {
        TTunnelSetup setup;
        setup.BridgePort = ABridgePort;
        setup.BridgeEntries = ABridgeEntries;
        Tunnel =
            std::make_unique<TTunnelUnderTest>(setup, testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(Tunnel->Started()) << Tunnel->Output();
    }
    // SIGTERM or "Вихід" while 100 sessions stream both ways at full speed (ABridgeEntries: more [bridge] entries).
    void StopUnderFullLoad(const std::string &ABridgeEntries);
    std::unique_ptr<TTunnelUnderTest> Tunnel;
};

// The bridge link a case runs over: plain TCP, or TLS to a front before the bridge, with the test CA as anchor.
enum class TLink { Plain, Tls };

class LinkFaultTest : public testing::TestWithParam<TLink> {
protected:
    void StartTunnel(int ABridgePort, const std::string &AExtraSections = "") {
        TTunnelSetup setup;
        setup.BridgePort = ABridgePort;
        setup.ExtraSections = AExtraSections;
        if (GetParam() == TLink::Tls) {
            Front = std::make_unique<TTlsFront>(TestCertificates().Path(kNamedFrontCertificate), ABridgePort);
            setup.BridgePort = Front->Port();
            // The cases' bridges tell their connections apart by number: no connection made ready ahead may come
            // between them (the ready connections have cases of their own).
            setup.BridgeEntries = NamedFrontTlsEntries() + "ready_connections=0\r\n";
        }
        const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
        const std::string name = test->name();
        Tunnel = std::make_unique<TTunnelUnderTest>(setup, name.substr(0, name.find('/')) + "-" + LinkName());
        ASSERT_TRUE(Tunnel->Started()) << Tunnel->Output();
    }
    const char *LinkName() const { return GetParam() == TLink::Tls ? "tls" : "plain"; }
    std::unique_ptr<TTlsFront> Front;
    std::unique_ptr<TTunnelUnderTest> Tunnel;
};

// The test bridge program, joined to an echo target, as a process that can be killed.
class TBridgeProcess {
public:
    TBridgeProcess(int APort, int ATargetPort)
        : FChild(VORNU_TEST_BRIDGE,
                 {"--listen", std::to_string(APort), "--target", "127.0.0.1:" + std::to_string(ATargetPort)},
                 "/dev/null", "/dev/null") {
        const auto deadline = steady_clock::now() + seconds(10);
        while (!PortIsListening(APort) && steady_clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(20));
    }
    void Kill() {
        FChild.Kill();
        FChild.WaitForExit(5000);
    }

private:
    TChildProcess FChild;
};

TEST_F(FaultTest, BridgeKilledMidTransferEndsTheSessionAndTheNextClientIsServed) {
    TFakeBridge target([](TTestSocket &AConnection, int) { // the computer's database: an echo
        AConnection.SetTimeout(kEndWaitMs);
        char buffer[65536];
        try {
            while (std::size_t got = AConnection.Receive(buffer, sizeof buffer))
                AConnection.Send(buffer, got);
        } catch (const std::exception &) {
        }
    });
    const int bridgePort = FreshPort();
    auto bridge = std::make_unique<TBridgeProcess>(bridgePort, target.Port());
    StartTunnel(bridgePort);
    {
        TStreamingClient client(Tunnel->Port());
        ASSERT_TRUE(client.ReadUntil(4 * kMiB));
        bridge->Kill();
        EXPECT_TRUE(client.Ended()) << "the client must be told or closed when the bridge dies";
        EXPECT_TRUE(client.Intact()) << "every byte before the end must be the client's own";
    }
    bridge = std::make_unique<TBridgeProcess>(bridgePort, target.Port());
    EXPECT_EQ("", EchoSession(Tunnel->Port(), 4 * kMiB, 1)) << "the next client must be served";
}

TEST_F(FaultTest, BridgeResettingMidTransferEndsTheSessionWithoutAnotherJoin) {
    std::atomic<int> joins{0};
    TFakeBridge bridge([&](TTestSocket &ATunnelSide, int ANumber) {
        ATunnelSide.SetTimeout(kEndWaitMs);
        ATunnelSide.ReadLine(kEndWaitMs);
        ATunnelSide.Send("OK\r\n");
        ++joins;
        char buffer[65536];
        std::size_t echoed = 0;
        while (std::size_t got = ATunnelSide.Receive(buffer, sizeof buffer)) {
            ATunnelSide.Send(buffer, got);
            if ((echoed += got) > 4 * kMiB && ANumber == 0) {
                ATunnelSide.Reset();
                return;
            }
        }
    });
    StartTunnel(bridge.Port());
    {
        TStreamingClient client(Tunnel->Port());
        EXPECT_TRUE(client.Ended()) << "the client must be told or closed when the bridge resets";
        EXPECT_TRUE(client.Intact());
    }
    EXPECT_EQ(1, joins.load()) << "a failed bridge connection must not be replaced in the middle of a stream";
    EXPECT_EQ("", EchoSession(Tunnel->Port(), 4 * kMiB, 2)) << "the next client must be served";
}

TEST_F(FaultTest, ClientResetEndsTheBridgeConnection) {
    TTestLatch bridgeClosed; // by a close or a reset of the tunnel, never by the script's own time-out
    TFakeBridge bridge([&](TTestSocket &ATunnelSide, int ANumber) {
        ATunnelSide.SetTimeout(kEndWaitMs);
        ATunnelSide.ReadLine(kEndWaitMs);
        ATunnelSide.Send("OK\r\n");
        std::string data;
        int result;
        while ((result = ATunnelSide.ReadSome(data, 65536, kEndWaitMs)) == TTestSocket::kGotData &&
               ATunnelSide.SendAll(data))
            data.clear();
        if (ANumber == 0 && result != TTestSocket::kTimedOut && result != TTestSocket::kStopped)
            bridgeClosed.CountDown(); // a reset passed on is as good as a close
    });
    StartTunnel(bridge.Port());
    {
        TStreamingClient client(Tunnel->Port());
        ASSERT_TRUE(client.ReadUntil(4 * kMiB));
        client.Socket().Reset();
    }
    // Far below the script's own 30 s: the tunnel's end of the session, not the bridge's patience, must close it.
    EXPECT_TRUE(bridgeClosed.Wait(10000)) << "the bridge connection of a client that reset must close";
    EXPECT_EQ("", EchoSession(Tunnel->Port(), 4 * kMiB, 3)) << "the next client must be served";
}

TEST_F(FaultTest, StalledReaderGetsEveryByteAndTheTunnelStaysSmall) {
    const std::size_t total = 64 * kMiB;
    TFakeBridge bridge([&](TTestSocket &ATunnelSide, int) {
        ATunnelSide.SetTimeout(kEndWaitMs);
        ATunnelSide.ReadLine(kEndWaitMs);
        ATunnelSide.Send("OK\r\n");
        for (unsigned part = 0; part < total / kMiB; ++part)
            if (!ATunnelSide.SendAll(SessionBytes(kMiB, part)))
                return;
        ATunnelSide.ShutdownSend();
        ATunnelSide.ReadFor(kEndWaitMs); // until the tunnel closes
    });
    StartTunnel(bridge.Port());
    const long before = Tunnel->Figures().ResidentKiB;
    TTestSocket client = TTestSocket::Connect(Tunnel->Port());
    std::string first = client.ReadExactly(kMiB, kEndWaitMs);
    ASSERT_TRUE(SameBytes(SessionBytes(kMiB, 0), first));
    // The stall itself is the case: the tunnel must hold the rest back, not buffer it.
    std::this_thread::sleep_for(seconds(10));
    const long stalled = Tunnel->Figures().ResidentKiB;
    bool intact = true;
    for (unsigned part = 1; part < total / kMiB && intact; ++part)
        intact = client.ReadExactly(kMiB, kEndWaitMs) == SessionBytes(kMiB, part);
    EXPECT_TRUE(intact) << "every byte must come after the stall, in order";
    std::printf("FIGURE %s stalled reader: resident %ld KiB before, %ld KiB during a 10 s stall of 64 MiB\n",
                KindName(Tunnel->Kind()), before, stalled);
    EXPECT_LE(stalled, before + 16 * 1024) << "the tunnel must not buffer what the reader does not take";
}

// A client that shuts down its sending side still gets the whole answer, and the other way round.
TEST_P(LinkFaultTest, HalfCloseIsPassedOnBothWays) {
    const std::string request = SessionBytes(2 * kMiB, 10), answer = SessionBytes(4 * kMiB, 11),
                      late = SessionBytes(2 * kMiB, 12);
    std::string requestSeen, lateSeen;
    // How the bridge saw the client's side end: the client's half-close, then its close after the bridge's.
    std::atomic<int> requestEnd{-1}, lateEnd{-1};
    TTestLatch scriptsDone(2);
    // Runs are told apart by their request lines: a connection made ready ahead carries none until a client takes it,
    // and one that was dropped and made anew never does.
    std::atomic<int> requests{0};
    TFakeBridge bridge([&](TTestSocket &ATunnelSide, int) {
        if (ATunnelSide.ReadLine().rfind("REQ_CONNECT|", 0) != 0)
            return;
        const int run = requests++;
        ATunnelSide.SendAll("OK\r\n");
        if (run == 0) { // the client half-closes: read to its end, then answer
            requestSeen.clear();
            requestEnd = ATunnelSide.ReadToEnd(requestSeen, kEndWaitMs);
            ATunnelSide.SendAll(answer);
        } else { // the bridge half-closes in the middle of a conversation, then takes what the client still sends
            requestSeen = ATunnelSide.ReadExactly(request.size(), kEndWaitMs);
            ATunnelSide.SendAll(answer);
            ATunnelSide.ShutdownSend();
            lateEnd = ATunnelSide.ReadToEnd(lateSeen, kEndWaitMs);
        }
        scriptsDone.CountDown();
    });
    StartTunnel(bridge.Port());
    {
        TTestSocket client = TTestSocket::Connect(Tunnel->Port());
        ASSERT_TRUE(client.SendAll(request));
        client.ShutdownSend();
        EXPECT_TRUE(SameBytes(answer, client.ReadExactly(answer.size(), kEndWaitMs)))
            << "the answer after the client's half-close";
    }
    EXPECT_TRUE(SameBytes(request, requestSeen)) << "what the client sent before its half-close";
    EXPECT_EQ(TTestSocket::kPeerClosed, requestEnd.load()) << "the client's half-close reaches the bridge as a close";
    {
        TTestSocket client = TTestSocket::Connect(Tunnel->Port());
        ASSERT_TRUE(client.SendAll(request));
        bool closed = false;
        EXPECT_TRUE(SameBytes(answer, client.ReadUntilClosed(closed, kEndWaitMs)))
            << "the bridge's half-close reaches the client";
        EXPECT_TRUE(closed);
        ASSERT_TRUE(client.SendAll(late));
        client.ShutdownSend();
        client.ReadUntilClosed(closed, kEndWaitMs); // had the bridge's close already: the bridge tells the end
    }
    ASSERT_TRUE(scriptsDone.Wait(2 * kEndWaitMs)); // beyond the scripts' own time-outs
    EXPECT_TRUE(SameBytes(request, requestSeen)) << "what the client sent before the bridge's half-close";
    EXPECT_TRUE(SameBytes(late, lateSeen)) << "what the client sends after the bridge's half-close";
    EXPECT_EQ(TTestSocket::kPeerClosed, lateEnd.load()) << "the client's close after the bridge's half-close reaches it";
    EXPECT_EQ(2, requests.load()) << "no new run in the middle of a conversation";
}

// A bridge that vanishes without a close or a reset (its computer lost power): keepalive, set short in the settings
// file, frees the idle session. The bridge's socket is closed in repair mode, which sends nothing.
TEST_F(FaultTest, ABridgeThatVanishedIsNoticedByKeepalive) {
    std::atomic<bool> vanished{false}, repairRefused{false};
    TFakeBridge bridge([&](TTestSocket &ATunnelSide, int ANumber) {
        ATunnelSide.ReadLine();
        ATunnelSide.SendAll("OK\r\n");
        if (ANumber != 0)
            return;
        int on = 1;
        if (setsockopt(ATunnelSide.Handle(), IPPROTO_TCP, TCP_REPAIR, &on, sizeof on) != 0) {
            repairRefused = true; // needs CAP_NET_ADMIN
            return;
        }
        ATunnelSide.Close();
        vanished = true;
    });
    TTunnelSetup setup;
    setup.BridgePort = bridge.Port();
    setup.ExtraSections = "[keepalive]\r\nenabled=1\r\nidle_seconds=2\r\ninterval_seconds=1\r\nprobes=2\r\n";
    Tunnel = std::make_unique<TTunnelUnderTest>(setup, "keepalive");
    ASSERT_TRUE(Tunnel->Started()) << Tunnel->Output();
    TTestSocket client = TTestSocket::Connect(Tunnel->Port());
    const auto deadline = steady_clock::now() + milliseconds(kEndWaitMs);
    while (!vanished && !repairRefused && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(20));
    if (repairRefused)
        GTEST_SKIP() << "closing a socket without a trace needs CAP_NET_ADMIN";
    ASSERT_TRUE(vanished);
    const auto start = steady_clock::now();
    bool closed = false;
    client.ReadUntilClosed(closed, kEndWaitMs);
    EXPECT_TRUE(closed) << "the session of a vanished bridge must end";
    std::printf("FIGURE %s keepalive: the session of a vanished bridge ended after %.1f s (idle 2 s, 2 probes 1 s "
                "apart)\n",
                KindName(Tunnel->Kind()), duration<double>(steady_clock::now() - start).count());
}

// A peer that takes the other side's close and keeps its own side open and silent: the session ends once the open
// direction has carried nothing for the settings file's half-open limit, in either direction.
TEST_P(LinkFaultTest, AHalfOpenSessionEndsAfterItsLimit) {
    constexpr int kLimitSeconds = 2;
    constexpr int kLateSeconds = 10; // far beyond a loaded machine's lag, far below the peers' own time-outs
    TTestLatch bridgeMayGo;
    std::atomic<double> bridgeWaited{0};
    TFakeBridge bridge([&](TTestSocket &ATunnelSide, int ANumber) {
        ATunnelSide.ReadLine();
        ATunnelSide.SendAll("OK\r\n");
        bool closed = false;
        if (ANumber == 0) { // reads to the client's end and keeps its side open without a word
            ATunnelSide.ReadUntilClosed(closed, kEndWaitMs);
            bridgeMayGo.Wait(kEndWaitMs);
            return;
        }
        ATunnelSide.ReadExactly(5, kEndWaitMs); // answers, half-closes and waits for the tunnel's close
        ATunnelSide.SendAll("bye");
        ATunnelSide.ShutdownSend();
        const auto halfClosed = steady_clock::now();
        ATunnelSide.ReadUntilClosed(closed, kEndWaitMs);
        if (closed)
            bridgeWaited = duration<double>(steady_clock::now() - halfClosed).count();
    });
    StartTunnel(bridge.Port(), "[keepalive]\r\nhalf_open_seconds=" + std::to_string(kLimitSeconds) + "\r\n");
    {
        TTestSocket client = TTestSocket::Connect(Tunnel->Port());
        ASSERT_TRUE(client.SendAll("hello"));
        client.ShutdownSend();
        const auto halfClosed = steady_clock::now();
        bool closed = false;
        client.ReadUntilClosed(closed, kEndWaitMs);
        const double waited = duration<double>(steady_clock::now() - halfClosed).count();
        EXPECT_TRUE(closed) << "a bridge that keeps silent after the client's close must not hold the session";
        EXPECT_GE(waited, kLimitSeconds - 0.1);
        EXPECT_LT(waited, kLimitSeconds + kLateSeconds) << "the limit, not another time-out, must end it";
        std::printf("FIGURE %s half-open over %s: the client's half-close against a silent bridge ended after %.2f s "
                    "(limit %d s)\n",
                    KindName(Tunnel->Kind()), LinkName(), waited, kLimitSeconds);
    }
    bridgeMayGo.CountDown();
    TTestSocket client = TTestSocket::Connect(Tunnel->Port());
    ASSERT_TRUE(client.SendAll("hello"));
    bool closed = false;
    EXPECT_EQ("bye", client.ReadUntilClosed(closed, kEndWaitMs));
    const auto deadline = steady_clock::now() + milliseconds(kEndWaitMs);
    while (bridgeWaited == 0 && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(20));
    EXPECT_GE(bridgeWaited, kLimitSeconds - 0.1)
        << "a client that keeps silent after the bridge's close must not hold the session";
    EXPECT_LT(bridgeWaited, kLimitSeconds + kLateSeconds) << "the limit, not another time-out, must end it";
    std::printf("FIGURE %s half-open over %s: the bridge's half-close against a silent client ended after %.2f s "
                "(limit %d s)\n",
                KindName(Tunnel->Kind()), LinkName(), bridgeWaited.load(), kLimitSeconds);
}

// Once the bridge has spoken the conversation has begun: its greeting and close reach the client as the greeting and
// a half-close, with no text of the tunnel's behind it and no second bridge connection greeting the client again.
TEST_P(LinkFaultTest, ABridgeThatGreetsAndClosesReachesTheClientAsItsGreetingAndAHalfClose) {
    TFakeBridge bridge([&](TTestSocket &ATunnelSide, int ANumber) {
        ATunnelSide.ReadLine(kEndWaitMs);
        ATunnelSide.SendAll("OK\r\ngreeting-" + std::to_string(ANumber + 1));
    });
    StartTunnel(bridge.Port());
    TTestSocket client = TTestSocket::Connect(Tunnel->Port());
    bool closed = false;
    EXPECT_EQ("greeting-1", client.ReadUntilClosed(closed, kEndWaitMs));
    EXPECT_TRUE(closed) << "the bridge's close reaches the client";
    client.Close();
    EXPECT_EQ(1, bridge.Connections());
}

INSTANTIATE_TEST_SUITE_P(Links, LinkFaultTest, testing::Values(TLink::Plain, TLink::Tls),
                         [](const testing::TestParamInfo<TLink> &AInfo) {
                             return AInfo.param == TLink::Tls ? "Tls" : "Plain";
                         });

// The half-open limit is for a session one direction of which has ended: a pooled connection whose both sides stay
// open and silent far longer than the limit lives on, and with the limit 0 a half-open one outlives twice the default
// limit, either way round.
TEST_F(FaultTest, SilentSessionsLiveOnWhereTheHalfOpenLimitDoesNotApply) {
    constexpr int kDefaultLimitSeconds = 15;
    const struct {
        const char *What;
        int LimitSeconds;
        int SilentSeconds;
    } cases[] = {
        {"both directions open, limit 1 s", 1, 4},
        {"half-open each way, no limit", 0, 2 * kDefaultLimitSeconds + 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        const bool halfOpen = c.LimitSeconds == 0;
        TTestLatch bridgeMaySpeak, lateTaken;
        std::string lateSeen;
        // Bridge connection 0: the client half-closes, the bridge keeps its side open (or, both open, echoes); 1: the
        // bridge half-closes after its answer and takes what the client sends late.
        TFakeBridge bridge([&](TTestSocket &ATunnelSide, int ANumber) {
            ATunnelSide.ReadLine(kEndWaitMs);
            ATunnelSide.SendAll("OK\r\n");
            ATunnelSide.SendAll(ATunnelSide.ReadExactly(5, kEndWaitMs));
            if (ANumber == 1)
                ATunnelSide.ShutdownSend();
            if (halfOpen && ANumber == 0) {
                bool closed = false;
                ATunnelSide.ReadUntilClosed(closed, kEndWaitMs);
                bridgeMaySpeak.Wait(2 * c.SilentSeconds * 1000 + kEndWaitMs);
                ATunnelSide.SendAll("late");
                return;
            }
            lateSeen = ATunnelSide.ReadExactly(4, 2 * c.SilentSeconds * 1000 + kEndWaitMs);
            lateTaken.CountDown();
            if (!halfOpen)
                ATunnelSide.SendAll(lateSeen);
        });
        TTunnelSetup setup;
        setup.BridgePort = bridge.Port();
        setup.ExtraSections = "[keepalive]\r\nhalf_open_seconds=" + std::to_string(c.LimitSeconds) + "\r\n";
        Tunnel = std::make_unique<TTunnelUnderTest>(setup, "silent-" + std::to_string(c.LimitSeconds));
        ASSERT_TRUE(Tunnel->Started()) << Tunnel->Output();
        TTestSocket first = TTestSocket::Connect(Tunnel->Port());
        ASSERT_TRUE(first.SendAll("hello"));
        EXPECT_EQ("hello", first.ReadExactly(5, kEndWaitMs));
        if (halfOpen)
            first.ShutdownSend();
        TTestSocket second;
        bool closed = false;
        if (halfOpen) {
            second = TTestSocket::Connect(Tunnel->Port());
            ASSERT_TRUE(second.SendAll("howdy"));
            EXPECT_EQ("howdy", second.ReadUntilClosed(closed, kEndWaitMs));
            EXPECT_TRUE(closed) << "the bridge's half-close reaches the client";
        }
        // The silence is the case: a tunnel that wrongly applies a limit ends the session within it.
        EXPECT_EQ("", first.ReadUntilClosed(closed, c.SilentSeconds * 1000));
        EXPECT_FALSE(closed) << "the silent session lives on after " << c.SilentSeconds << " s";
        if (halfOpen) {
            EXPECT_TRUE(second.SendAll("late"));
            bridgeMaySpeak.CountDown();
            EXPECT_EQ("late", first.ReadUntilClosed(closed, kEndWaitMs)) << "the bridge still reaches the client";
            EXPECT_TRUE(closed);
            second.ShutdownSend();
        } else {
            EXPECT_TRUE(first.SendAll("late"));
            EXPECT_EQ("late", first.ReadExactly(4, kEndWaitMs)) << "the session still relays both ways";
        }
        ASSERT_TRUE(lateTaken.Wait(2 * c.SilentSeconds * 1000 + 2 * kEndWaitMs));
        EXPECT_EQ("late", lateSeen) << "the client still reaches the bridge";
        first.Close();
        second.Close();
        Tunnel.reset();
        EXPECT_EQ(halfOpen ? 2 : 1, bridge.Connections());
    }
}

// SIGTERM to the runner, or "Вихід" in the program, while 100 sessions stream both ways at full speed: every
// session is closed and the process exits 0 within its bound.
TEST_F(FaultTest, StopUnderFullLoadIsBounded) {
    StopUnderFullLoad("");
}

// The same with two connections kept ready beside the sessions: the stop ends them too, within the same bound.
TEST_F(FaultTest, StopUnderFullLoadWithTwoReadyConnectionsIsBounded) {
    StopUnderFullLoad("ready_connections=2\r\n");
}

void FaultTest::StopUnderFullLoad(const std::string &ABridgeEntries) {
    if (KindUnderTest() == TTunnelKind::ConsoleExe)
        GTEST_SKIP() << "the Windows runner takes no stop request from outside Wine; the program's exit stands for it";
    TEchoBridge bridge;
    StartTunnel(bridge.Port(), ABridgeEntries);
    // The clients come in batches smaller than the listen queue of 15, each once the one before has been answered:
    // a burst beyond the queue waits out the kernel's connect retries (1 s, then 3 s, ...) instead of testing the stop.
    constexpr int kSessions = 100, kBatch = 10;
    std::vector<std::unique_ptr<TStreamingClient>> clients;
    std::vector<std::unique_ptr<TTestLatch>> batchesAnswered;
    TTestLatch streaming(kSessions);
    std::atomic<int> ended{0};
    std::vector<std::thread> readers;
    bool allAnswered = true;
    for (int i = 0; i < kSessions; ++i) {
        if (i % kBatch == 0) {
            if (i > 0)
                allAnswered = batchesAnswered.back()->Wait(2 * kEndWaitMs) && allAnswered;
            batchesAnswered.push_back(std::make_unique<TTestLatch>(kBatch));
        }
        clients.push_back(std::make_unique<TStreamingClient>(Tunnel->Port()));
        readers.emplace_back([&client = *clients.back(), &answered = *batchesAnswered.back(), &streaming, &ended] {
            client.ReadUntil(1);
            answered.CountDown();
            if (client.ReadUntil(kMiB))
                streaming.CountDown();
            if (client.Ended())
                ++ended;
        });
    }
    const bool allStreaming = streaming.Wait(2 * kEndWaitMs) && allAnswered;
    // The clock starts once the stop is asked for: for the program, once the small Windows program that posts its
    // "Вихід" has run, whose own start under a loaded Wine takes seconds and is none of the program's doing.
    EXPECT_TRUE(Tunnel->RequestStop());
    const auto start = steady_clock::now();
    // The tunnel gives its sessions 5 s to end; the bound adds the process's own end, which under Wine, with 100
    // sessions, took 2.2-2.7 s on eight idle cores and 5.5-6.5 s on two busy ones (natively 0.1 s).
    const double bound = Tunnel->Kind() == TTunnelKind::AppExe ? 15.0 : 10.0;
    const int code = Tunnel->WaitForExit(static_cast<int>(bound * 1000) + 5000);
    const double seconds = duration<double>(steady_clock::now() - start).count();
    for (auto &reader : readers)
        reader.join();
    std::printf("FIGURE %s stop under full load%s: exit %d after %.2f s with 100 sessions streaming\n",
                KindName(Tunnel->Kind()), ABridgeEntries.empty() ? "" : ", 2 ready connections", code, seconds);
    EXPECT_TRUE(allStreaming) << "every session was streaming before the stop";
    EXPECT_EQ(0, code) << Tunnel->Output();
    EXPECT_LT(seconds, bound);
    EXPECT_EQ(kSessions, ended.load()) << "the stop closes every session";
    const auto intact = std::count_if(clients.begin(), clients.end(), [](const auto &c) { return c->Intact(); });
    EXPECT_EQ(kSessions, intact) << "every byte before the end must be the client's own";
}

} // namespace
