/*
 * Scripted bridge connections and local test sockets exchange known data through a tunnel, and its
 * counters must match what the test itself sent and answered. A script gets the number of its
 * bridge connection and uses it to pick its transfer or table row, so clients have to connect in
 * table order. Final counts come from StatsAfterSessions, which first waits for the session-end
 * lines in the log and then for the open count to fall to zero. The log and the counters keep
 * growing within a test, so callers pass the total of sessions ended so far.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "TunnelTestFixture.h"

namespace {

using namespace std::chrono;

// Begins at the bracket that closes the time stamp, so the changing time stays out of the match.
// The tag has no computer name, which holds while NameComputerInLog is off.
const std::string kSessionEnds = "] [Admin Server] Сесію клієнта закрито.";

// Polls until ACondition holds or a generous deadline passes.
bool Eventually(const std::function<bool()> &ACondition) {
    const auto deadline = steady_clock::now() + milliseconds(kTestWaitMs);
    // The condition is tested before the clock, so one that already holds returns true without a
    // sleep.
    while (!ACondition()) {
        if (steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
}

// Sends AData in pieces of random size from a thread of its own, while the caller reads the other direction.
std::thread SendInPieces(TTestSocket &ASocket, const std::string &AData, unsigned ASeed) {
    // The thread holds references to the socket and the data; both must stay alive until the
    // caller has joined it.
    return std::thread([&ASocket, &AData, ASeed] {
        std::mt19937 random(ASeed);
        for (std::size_t at = 0; at < AData.size();) {
            // A piece is 1 to 20000 bytes but no more than what is left: with 5 bytes to go and a
            // draw of 300 it is 5. The minimum of 1 keeps the loop moving.
            std::size_t piece = std::min<std::size_t>(AData.size() - at, 1 + random() % 20000);
            if (!ASocket.SendAll(AData.substr(at, piece)))
                return;
            at += piece;
        }
    });
}

void WaitForClose(TTestSocket &ASocket) {
    bool closed = false;
    ASocket.ReadUntilClosed(closed);
}

class TunnelStatsTest : public TTunnelFixture {
protected:
    // The counters are final once every session has logged its end.
    TTunnelStats StatsAfterSessions(int ACount) {
        EXPECT_TRUE(Log.WaitFor(kSessionEnds, ACount));
        TTunnelStats stats;
        // The end line alone does not show that the session has left the open count, so that is
        // polled too. The snapshot returned is the very one in which it was zero.
        EXPECT_TRUE(Eventually([&] {
            stats = Tunnel->Stats();
            return stats.SessionsOpen == 0;
        }));
        return stats;
    }
};

TEST_F(TunnelStatsTest, ByteTotalsAreExactAfterRandomTransfersBothWays) {
    struct TTransfer {
        std::string Up, Down; // local client to bridge, bridge to local client
        std::string ReachedBridge, ReachedClient;
    };
    // A fixed seed gives the same sizes in each run, so a failure can be repeated.
    std::mt19937 random(20261218);
    std::vector<TTransfer> transfers(4);
    std::uint64_t up = 0, down = 0;
    for (std::size_t i = 0; i < transfers.size(); ++i) {
        // Nothing, a few bytes, or several receives' worth: empty, small and backlogged directions all occur.
        std::size_t upSize = i == 0 ? 0 : random() % 300000, downSize = i == 1 ? 0 : random() % 300000;
        // The seeds differ for all eight payloads (1 and 2 for the first transfer, 3 and 4 for the
        // second), so bytes that landed in another session or direction would not compare equal.
        transfers[i].Up = RandomBytes(upSize, static_cast<unsigned>(2 * i + 1));
        transfers[i].Down = RandomBytes(downSize, static_cast<unsigned>(2 * i + 2));
        up += upSize;
        down += downSize;
    }
    StartTunnel([&](TTestSocket &ABridgeSide, int ANumber) {
        TTransfer &transfer = transfers[ANumber];
        ABridgeSide.ReadLine();
        ABridgeSide.SendAll("OK\r\n");
        std::thread sender = SendInPieces(ABridgeSide, transfer.Down, 100 + ANumber);
        transfer.ReachedBridge = ABridgeSide.ReadExactly(transfer.Up.size(), 4 * kTestWaitMs);
        sender.join();
        // The script leaves the close to the tunnel, which keeps the session open until the open
        // count has been compared with the number of transfers.
        WaitForClose(ABridgeSide);
    });
    // The clients connect one by one, so that bridge connection i is client i's; then all transfer at once.
    std::vector<TTestSocket> clients;
    for (std::size_t i = 0; i < transfers.size(); ++i) {
        clients.push_back(ConnectLocal());
        // Without this wait two clients' bridge connections could arrive in the other order and
        // play each other's transfer.
        ASSERT_TRUE(Eventually([&] { return Bridge->Connections() == static_cast<int>(i + 1); }));
    }
    std::vector<std::thread> transferring;
    for (std::size_t i = 0; i < transfers.size(); ++i)
        transferring.emplace_back([&, i] {
            // Sending runs beside reading here and in the script, so neither end stops reading
            // while its own send is blocked by full buffers.
            std::thread sender = SendInPieces(clients[i], transfers[i].Up, static_cast<unsigned>(200 + i));
            transfers[i].ReachedClient = clients[i].ReadExactly(transfers[i].Down.size(), 4 * kTestWaitMs);
            sender.join();
        });
    for (auto &thread : transferring)
        thread.join();
    EXPECT_EQ(static_cast<int>(transfers.size()), Tunnel->Stats().SessionsOpen);
    for (auto &client : clients)
        client.Close();
    TTunnelStats stats = StatsAfterSessions(static_cast<int>(transfers.size()));
    // ReachedBridge is written on the bridge's threads, so it is compared once the bridge is gone.
    StopTunnelAndBridge();
    for (const auto &transfer : transfers) {
        // A plain comparison keeps a mismatch from printing hundreds of thousands of random bytes;
        // the pointer difference gives the transfer's index.
        EXPECT_TRUE(transfer.ReachedBridge == transfer.Up) << "transfer " << &transfer - &transfers[0];
        EXPECT_TRUE(transfer.ReachedClient == transfer.Down) << "transfer " << &transfer - &transfers[0];
    }
    // The sums hold payload alone: neither the request line nor the bridge's "OK" line may be
    // counted.
    EXPECT_EQ(up, stats.BytesToBridge);
    EXPECT_EQ(down, stats.BytesFromBridge);
    EXPECT_EQ(transfers.size(), stats.SessionsTotal);
    EXPECT_EQ(0u, stats.SessionsRefused);
    EXPECT_EQ(0u, stats.SessionsUnreachable);
    EXPECT_FALSE(stats.LastJoinFailed);
    EXPECT_EQ("", stats.LastFailure);
}

// A bridge whose connections answer, one by one, as the cases say; each row is what the counters show after it.
TEST_F(TunnelStatsTest, RefusedAndUnansweredJoinsAreCountedUntilOneSucceeds) {
    // Counts run on from row to row. The second row keeps Refused at 1 and raises Unreachable to
    // 1; the accepted third row changes neither, clears the failed flag and leaves the second
    // row's text in place.
    static const struct {
        const char *What;
        const char *Reply; // nullptr: the bridge closes without answering
        std::uint64_t Refused, Unreachable;
        bool Failed;
        const char *LastFailure;
    } cases[] = {
        {"refused", "NO_SUCH_KASSA\r\n", 1, 0, true, "Підключення відхилено Bridge: NO_SUCH_KASSA"},
        {"closed before answering", nullptr, 1, 1, true, "Помилка: Connection Closed Gracefully."},
        {"accepted", "OK\r\n", 1, 1, false, "Помилка: Connection Closed Gracefully."},
        {"refused again", "\r\n", 2, 1, true, "Підключення відхилено Bridge: "},
    };
    StartTunnel([&](TTestSocket &ABridgeSide, int ANumber) {
        ABridgeSide.ReadLine();
        if (cases[ANumber].Reply)
            ABridgeSide.SendAll(cases[ANumber].Reply);
        else
            ABridgeSide.Close();
        WaitForClose(ABridgeSide);
    });
    auto before = system_clock::now();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        int number = static_cast<int>(&c - cases) + 1;
        TTestSocket local = ConnectLocal();
        if (c.Failed) {
            WaitForClose(local);
        } else {
            local.SendAll("ping");
            // The client closes only after the join is logged as accepted, so its close cannot be
            // taken for a failed join.
            EXPECT_TRUE(Log.WaitFor("] [Admin Server] Міст успішно встановлено."));
        }
        local.Close();
        TTunnelStats stats = StatsAfterSessions(number);
        EXPECT_EQ(static_cast<std::uint64_t>(number), stats.SessionsTotal);
        EXPECT_EQ(c.Refused, stats.SessionsRefused);
        EXPECT_EQ(c.Unreachable, stats.SessionsUnreachable);
        EXPECT_EQ(c.Failed, stats.LastJoinFailed);
        EXPECT_EQ(c.LastFailure, stats.LastFailure);
        // Searching backwards from position 0 tests whether the text starts with the refusal
        // wording: true for the first and last rows, false for the two between.
        EXPECT_EQ(std::string(c.LastFailure).rfind("Підключення відхилено", 0) == 0, stats.LastFailureRefused);
        // At least one, not exactly one: the last row's text is also the beginning of the first
        // row's line, so it is found twice.
        EXPECT_LE(1, Log.Count(c.LastFailure)) << "the text is the session's own line";
        EXPECT_LE(before, stats.LastFailureTime);
        EXPECT_GE(system_clock::now(), stats.LastFailureTime);
    }
    EXPECT_EQ(4u, Tunnel->Stats().BytesToBridge) << "the accepted session's ping";
}

TEST_F(TunnelStatsTest, ABridgeThatCannotBeReachedCountsEverySessionAsUnreachable) {
    StartTunnelTo(UnusedPort());
    for (int number = 1; number <= 2; ++number) {
        TTestSocket local = ConnectLocal();
        WaitForClose(local);
        TTunnelStats stats = StatsAfterSessions(number);
        EXPECT_EQ(static_cast<std::uint64_t>(number), stats.SessionsUnreachable);
        EXPECT_EQ(0u, stats.SessionsRefused);
        EXPECT_TRUE(stats.LastJoinFailed);
        EXPECT_FALSE(stats.LastFailureRefused);
        // Position 0 means the text starts this way; what follows the error number is left open.
        EXPECT_EQ(0u, stats.LastFailure.find("Помилка: Socket Error # 10061")) << stats.LastFailure;
    }
}

} // namespace
