// The tunnel set: which tunnels a start displaces, the order kept for the next start, and an exit with several busy
// tunnels that waits for them all at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "FakeBridge.h"
#include "TestLatch.h"
#include "TunnelSet.h"

namespace {

using namespace std::chrono;

TTunnelSettings SettingsFor(const std::string &AId, int APort, int ABridgePort) {
    TTunnelSettings settings;
    settings.LocalPort = APort;
    settings.BridgeHost = "127.0.0.1";
    settings.BridgePort = ABridgePort;
    settings.KassaId = AId;
    settings.Password = "pw";
    settings.LocalBind = "127.0.0.1";
    return settings;
}

bool Listens(int APort) {
    int error = 0;
    return TTestSocket::TryConnect(APort, error).Valid();
}

// A start stops the tunnel on its port and the computer's own elsewhere, nothing else; the start order is what the
// next start repeats, the most recent last.
TEST(TunnelSet, AStartDisplacesOnlyItsPortAndItsComputer) {
    TFakeBridge bridge([](TTestSocket &, int) {});
    const int p1 = UnusedPort(), p2 = UnusedPort(), p3 = UnusedPort();
    TTunnelSet set;
    auto start = [&](const std::string &AId, int APort) {
        set.Start({AId, "", 0}, SettingsFor(AId, APort, bridge.Port()));
    };
    start("a", p1);
    start("b", p2);
    EXPECT_TRUE(set.Displaces("c", p1));
    EXPECT_TRUE(set.Displaces("b", p3));
    EXPECT_FALSE(set.Displaces("c", p3));

    start("c", p1);
    EXPECT_EQ(set.StartOrder(), (std::vector<std::string>{"b", "c"}));
    start("b", p3);
    EXPECT_EQ(set.StartOrder(), (std::vector<std::string>{"c", "b"}));
    EXPECT_FALSE(Listens(p2)) << "the computer's tunnel elsewhere was stopped";
    EXPECT_TRUE(Listens(p1));
    EXPECT_TRUE(Listens(p3));
    ASSERT_NE(set.OnPort(p3), nullptr);
    EXPECT_EQ(set.OnPort(p3)->Computer.Id, "b");

    EXPECT_FALSE(set.Stop("B")) << "IDs match exactly";
    EXPECT_TRUE(set.Stop("b"));
    EXPECT_FALSE(Listens(p3));
    EXPECT_EQ(set.StartOrder(), (std::vector<std::string>{"c"}));
    std::string failure;
    EXPECT_EQ(set.StopAll(failure).size(), 1u);
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(set.Empty());
    EXPECT_FALSE(Listens(p1));
}

// Busy tunnels whose bridge answers and then keeps its side open: every session's close waits a while for the
// bridge, so a stop that waits for one tunnel after another takes as many times as long as there are tunnels.
class TBusyTunnels {
public:
    TBusyTunnels()
        : FBridge([this](TTestSocket &ABridgeSide, int) {
              ABridgeSide.ReadLine();
              ABridgeSide.SendAll("OK\r\n");
              ABridgeSide.SendAll("live\n");
              FRelease.Wait(kHoldMs);
          }) {}
    ~TBusyTunnels() { FRelease.CountDown(); }

    // Starts ATunnels tunnels with ASessions live sessions each and returns how long StopAll took.
    steady_clock::duration StopTimeOf(int ATunnels, int ASessions) {
        TTunnelSet set;
        std::vector<TTestSocket> clients;
        for (int t = 0; t < ATunnels; ++t) {
            const std::string id = "k" + std::to_string(t);
            const int port = UnusedPort();
            set.Start({id, "", 0}, SettingsFor(id, port, FBridge.Port()));
            for (int s = 0; s < ASessions; ++s) {
                clients.push_back(TTestSocket::Connect(port));
                // The bridge's line reached the client: the session relays.
                EXPECT_EQ(clients.back().ReadLine(), "live\n");
            }
        }
        EXPECT_EQ(set.Total().SessionsOpen, ATunnels * ASessions);
        const auto started = steady_clock::now();
        std::string failure;
        set.StopAll(failure);
        const auto took = steady_clock::now() - started;
        EXPECT_EQ(failure, "");
        return took;
    }

private:
    static constexpr int kHoldMs = 120000;
    TTestLatch FRelease;
    TFakeBridge FBridge;
};

TEST(TunnelSet, StoppingThreeBusyTunnelsTakesAboutAsLongAsOne) {
    constexpr int kSessions = 100;
    TBusyTunnels tunnels;
    // The shortest of two runs each, taken in turns, so that a moment of load on a shared machine counts for neither.
    steady_clock::duration one = steady_clock::duration::max(), three = one;
    for (int run = 0; run < 2; ++run) {
        one = std::min(one, tunnels.StopTimeOf(1, kSessions));
        three = std::min(three, tunnels.StopTimeOf(3, kSessions));
    }
    const double ratio = duration<double>(three) / duration<double>(one);
    std::printf("stop: one tunnel %.0f ms, three %.0f ms, ratio %.2f\n", duration<double, std::milli>(one).count(),
                duration<double, std::milli>(three).count(), ratio);
    EXPECT_LT(ratio, 1.5);
}

} // namespace
