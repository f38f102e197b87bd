// Load through the tunnel under test (VORNU_TUNNEL), with native peers: every session must come through whole, and
// the tunnel must still serve afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "LoadPeers.h"
#include "TunnelUnderTest.h"

namespace {

using namespace std::chrono;

const std::string kRefusalPrefix = "ПОМИЛКА: Не вдалося встановити зв'язок на мосту - ";

// A figure for docs/RELIABILITY.md, in the test's output.
void Report(const std::string &AWhat, const TRunResult &AResult) {
    std::printf("FIGURE %s %s: %d sessions in %.1f s (%.0f/s), %d failed%s%s%s%s%s\n", KindName(KindUnderTest()),
                AWhat.c_str(), AResult.Succeeded + AResult.Failed, AResult.Seconds,
                (AResult.Succeeded + AResult.Failed) / AResult.Seconds, AResult.Failed,
                AResult.Failed ? ", first: " : "", AResult.FirstFailure.c_str(), AResult.Machine.empty() ? "" : " (",
                AResult.Machine.c_str(), AResult.Machine.empty() ? "" : ")");
    std::fflush(stdout);
}

class LoadTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // A thousand sessions need two thousand descriptors here (clients and the bridge's ends).
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    void StartTunnel(bool ASecondTunnel = false, const std::string &ABridgeEntries = "") {
        TTunnelSetup setup;
        setup.BridgePort = Bridge.Port();
        setup.SecondTunnel = ASecondTunnel;
        setup.BridgeEntries = ABridgeEntries;
        Tunnel =
            std::make_unique<TTunnelUnderTest>(setup, testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(Tunnel->Started()) << Tunnel->Output();
    }
    void ExpectStillServes() {
        EXPECT_EQ("", EchoSession(Tunnel->Port(), 100000, 4711)) << "the port must still serve";
    }
    void ExpectAllSucceeded(const std::string &AWhat, const TRunResult &AResult) {
        Report(AWhat, AResult);
        EXPECT_EQ(0, AResult.Failed) << AResult.FirstFailure;
        ExpectStillServes();
    }

    TEchoBridge Bridge;
    std::unique_ptr<TTunnelUnderTest> Tunnel;
};

TEST_F(LoadTest, ChurnOfShortSessionsByFourThreads) {
    StartTunnel();
    const int sessions = 3000;
    ExpectAllSucceeded("churn " + std::to_string(sessions) + " x 64 B by 4 threads",
                       RunSpread(sessions, 4, [&](int ARun) { return EchoSession(Tunnel->Port(), 64, ARun); }));
}

// Sessions take the ready connections faster than they are opened again: some go the fresh way, none fails, and the
// bridge sees no connection beyond the sessions and the two kept ready.
TEST_F(LoadTest, ChurnWithTwoReadyConnections) {
    StartTunnel(false, "ready_connections=2\r\n");
    const int sessions = 3000;
    ExpectAllSucceeded("churn " + std::to_string(sessions) + " x 64 B by 4 threads, 2 ready connections",
                       RunSpread(sessions, 4, [&](int ARun) { return EchoSession(Tunnel->Port(), 64, ARun); }));
    // ExpectAllSucceeded's own session, and at most the two ready ones behind the last sessions.
    EXPECT_LE(Bridge.Connections(), sessions + 1 + 2);
}

// Two tunnels of one program at once, each with its own listener and sessions, neither slowing the other to a fault.
TEST_F(LoadTest, ChurnThroughTwoTunnelsAtOnce) {
    StartTunnel(true);
    const int eachSessions = 1500;
    const int ports[] = {Tunnel->Port(), Tunnel->SecondPort()};
    ExpectAllSucceeded(
        "churn 2 x " + std::to_string(eachSessions) + " x 64 B through two tunnels by 4 threads",
        RunSpread(2 * eachSessions, 4, [&](int ARun) { return EchoSession(ports[ARun % 2], 64, ARun); }));
    EXPECT_EQ("", EchoSession(Tunnel->SecondPort(), 100000, 4712)) << "the second port must still serve";
}

TEST_F(LoadTest, BurstOfRefusedSessionsLeavesTheListener) {
    StartTunnel();
    Bridge.Refuse = true;
    const TRunResult refused = RunSpread(300, 8, [&](int) -> std::string {
        try {
            TTestSocket client = TTestSocket::Connect(Tunnel->Port(), "127.0.0.1", 60000);
            bool closed = false;
            std::string said = client.ReadUntilClosed(closed, 60000);
            if (said.compare(0, kRefusalPrefix.size(), kRefusalPrefix) != 0)
                return "told \"" + said + "\" instead of the refusal";
            return closed ? "" : "not closed after the refusal";
        } catch (const std::exception &AError) {
            return AError.what();
        }
    });
    Bridge.Refuse = false;
    ExpectAllSucceeded("refused burst of 300 by 8 threads", refused);
}

// The sessions open one after another, each joined (its first echo back) before the next connects: a client that
// connects faster than the tunnel accepts overflows the listen queue of 15 and waits out a SYN retransmission.
// Then all of them send at once and every one must get its own bytes back.
// Under Wine the sessions past about the 890th fail with "no thread for a session: Invalid argument" (the Windows
// build runs out of room for session threads there); the full load runs 850 there, so a regression below that number
// fails. Opening them slows as their number grows there (850 take 100 s), so the default run holds 600 at once.
TEST_F(LoadTest, ThousandConcurrentSessionsComeBackWhole) {
    const bool native = KindUnderTest() == TTunnelKind::NativeConsole;
    // The first sessions stay silent while the others open, which takes over a minute under Wine on a busy machine;
    // the tunnel's stop ends whatever is still open.
    Bridge.SilenceLimitMs = 20 * 60 * 1000;
    StartTunnel();
    const int count = native ? 1000 : FullLoad() ? 850 : 600;
    const std::size_t size = 4096;
    const TMachineLoad machine;
    const auto start = steady_clock::now();
    std::vector<TTestSocket> clients;
    int failed = 0;
    std::string firstFailure;
    auto fail = [&](int ASession, const std::string &AWhat) {
        if (failed++ == 0)
            firstFailure = "session " + std::to_string(ASession) + ": " + AWhat;
    };
    for (int i = 0; i < count; ++i) {
        int error = 0;
        clients.push_back(TTestSocket::TryConnect(Tunnel->Port(), error, "127.0.0.1", 60000));
        if (!clients.back().Valid())
            fail(i, "not connected, error " + std::to_string(error));
        else if (!clients.back().SendAll(SessionBytes(size, i)) ||
                 clients.back().ReadExactly(size, 60000) != SessionBytes(size, i))
            fail(i, "no echo of its first bytes");
    }
    for (int i = 0; i < count; ++i)
        if (clients[i].Valid() && !clients[i].SendAll(SessionBytes(size, count + i)))
            fail(i, "second send failed");
    for (int i = 0; i < count; ++i) {
        if (!clients[i].Valid())
            continue;
        std::string echo = clients[i].ReadExactly(size, 60000);
        if (echo != SessionBytes(size, count + i))
            fail(i, "got " + std::to_string(echo.size()) + " bytes back with all sending");
    }
    TRunResult result{count - failed, failed, firstFailure, duration<double>(steady_clock::now() - start).count(),
                      machine.Text()};
    ExpectAllSucceeded(std::to_string(count) + " concurrent x 2 x 4 KiB", result);
}

TEST_F(LoadTest, SequentialLargeSessions) {
    StartTunnel();
    const int sessions = FullLoad() ? 500 : 50;
    ExpectAllSucceeded(std::to_string(sessions) + " sequential x 4 MiB",
                       RunSpread(sessions, 1, [&](int ARun) { return EchoSession(Tunnel->Port(), 4 << 20, ARun); }));
}

// All 50 stream at once; they connect at most 10 at a time, each until the tunnel has answered it, below the listen
// queue of 15 (see TConnectGate).
TEST_F(LoadTest, FiftyLargeSessionsAtOnce) {
    StartTunnel();
    TConnectGate gate(10);
    ExpectAllSucceeded("50 x 8 MiB at once",
                       RunSpread(50, 50, [&](int ARun) { return EchoSession(Tunnel->Port(), 8 << 20, ARun, &gate); }));
}

// Waits until the tunnel's threads and descriptors have gone back to at most AAtMost's, or 30 s have passed.
TProcessFigures Settled(const TTunnelUnderTest &ATunnel, const TProcessFigures &AAtMost) {
    const auto deadline = steady_clock::now() + seconds(30);
    TProcessFigures now = ATunnel.Figures();
    while ((now.Threads > AAtMost.Threads || now.Descriptors > AAtMost.Descriptors) && steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(100));
        now = ATunnel.Figures();
    }
    return now;
}

TEST_F(LoadTest, LongChurnLeavesThreadsHandlesAndMemoryAsTheyWere) {
    StartTunnel();
    auto churn = [&](int ACount) {
        return RunSpread(ACount, 4, [&](int ARun) { return EchoSession(Tunnel->Port(), 512, ARun); });
    };
    ASSERT_EQ(0, churn(500).Failed); // warms up what the process keeps (thread caches, allocator pools)
    const TProcessFigures before = Settled(*Tunnel, Tunnel->Figures());
    const int sessions = FullLoad() ? 10000 : 3000;
    // In six rounds: a leak lifts the resident size with every session, so the lowest figure of the last three rounds
    // may lie only a small share of a session above the lowest of the first three. Wine's heap swings by up to 4 MiB
    // from one round to the next (30.3 to 34.4 MiB for the runner), which its bound must allow for.
    constexpr int kRounds = 6;
    constexpr long kMostBytesPerSession = 512;
    const int round = sessions / kRounds;
    TRunResult all{};
    std::vector<long> resident;
    TProcessFigures after = before;
    const TMachineLoad machine;
    for (int i = 0; i < kRounds; ++i) {
        const TRunResult part = churn(round);
        all.Succeeded += part.Succeeded;
        all.Failed += part.Failed;
        all.Seconds += part.Seconds;
        if (all.FirstFailure.empty())
            all.FirstFailure = part.FirstFailure;
        after = Settled(*Tunnel, before);
        resident.push_back(after.ResidentKiB);
    }
    all.Machine = machine.Text();
    ExpectAllSucceeded("churn " + std::to_string(kRounds * round) + " x 512 B for stability", all);
    std::string rounds;
    for (long kib : resident)
        rounds += " " + std::to_string(kib);
    std::printf("FIGURE %s stability: threads %d -> %d, descriptors %d -> %d, resident %ld KiB, after each round%s\n",
                KindName(Tunnel->Kind()), before.Threads, after.Threads, before.Descriptors, after.Descriptors,
                before.ResidentKiB, rounds.c_str());
    EXPECT_LE(after.Threads, before.Threads);
    EXPECT_LE(after.Descriptors, before.Descriptors);
    EXPECT_LE(after.ResidentKiB, before.ResidentKiB + 8 * 1024) << "resident size grew by more than 8 MiB";
    const auto half = resident.begin() + kRounds / 2;
    const long grown = *std::min_element(half, resident.end()) - *std::min_element(resident.begin(), half);
    const long swingKiB = Tunnel->Kind() == TTunnelKind::NativeConsole ? 0 : 4096;
    EXPECT_LE(grown * 1024, swingKiB * 1024 + kRounds / 2 * round * kMostBytesPerSession)
        << "resident size grew with the sessions: " << grown << " KiB in " << kRounds / 2 * round;
}

// A bridge that closes every joined session at once makes the tunnel run the session again on the same client:
// never faster than 10 runs a second, ever more slowly while runs keep ending at once.
TEST_F(LoadTest, RunsAgainAfterTheBridgesCloseArePaced) {
    TFakeBridge closing([](TTestSocket &ATunnelSide, int) {
        ATunnelSide.ReadLine();
        ATunnelSide.SendAll("OK\r\n");
    });
    TTunnelSetup setup;
    setup.BridgePort = closing.Port();
    Tunnel = std::make_unique<TTunnelUnderTest>(setup, "pacing");
    ASSERT_TRUE(Tunnel->Started()) << Tunnel->Output();
    TTestSocket client = TTestSocket::Connect(Tunnel->Port());
    const int windowSeconds = 6;
    client.ReadFor(windowSeconds * 1000); // the case is the window: runs are counted while the client stays
    const int runs = closing.Connections();
    std::printf("FIGURE %s re-runs: %d bridge connections in %d s for one client whose bridge closes at once\n",
                KindName(Tunnel->Kind()), runs, windowSeconds);
    EXPECT_GE(runs, 2) << "the session runs again while the client stays";
    EXPECT_LE(runs, windowSeconds * 2) << "runs must back off while they keep ending at once";
    client.Close();
}

} // namespace
