// The tunnel set: which tunnels a start displaces, the order kept for the next start, and an exit with several busy
// tunnels that waits for them all at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "FakeBridge.h"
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

// Busy tunnels: a hundred sessions each that relay, and one that does not notice a stop, as a session inside a slow
// call would not (here it stays inside its first log line until released). Each tunnel's stop therefore waits its
// full time, twice, and a stop that waits for one tunnel after another takes three times as long for three tunnels.
// The relaying sessions' bridge answers and keeps its side open; it serves its connections one after another on a
// single thread, so that the sessions' own threads are the only ones that grow with their count (a 32-bit process has
// room for few).
class TBusyTunnels {
public:
    TBusyTunnels() : FServing([this] { Serve(); }) {}
    ~TBusyTunnels() {
        FListener.Stop();
        FServing.join();
    }

    // Starts ATunnels tunnels with ASessions relaying sessions and the one held session each, and returns how long
    // StopAll took.
    steady_clock::duration StopTimeOf(int ATunnels, int ASessions) {
        TTunnelSet set;
        set.OnLog = [hold = FHold](const std::string &ALine) { hold->Log(ALine); };
        std::vector<TTestSocket> clients;
        for (int t = 0; t < ATunnels; ++t) {
            const std::string id = "k" + std::to_string(t);
            const int port = UnusedPort();
            set.Start({id, "", 0}, SettingsFor(id, port, FListener.Port()));
            FHold->HoldNext(t + 1);
            clients.push_back(TTestSocket::Connect(port));
            EXPECT_TRUE(FHold->WaitHeld(t + 1));
            for (int s = 0; s < ASessions; ++s) {
                clients.push_back(TTestSocket::Connect(port));
                // The bridge's line reached the client: the session relays.
                EXPECT_EQ(clients.back().ReadLine(), "live\n");
            }
        }
        EXPECT_EQ(set.Total().SessionsOpen, ATunnels * (ASessions + 1));
        const auto started = steady_clock::now();
        std::string failure;
        set.StopAll(failure);
        const auto took = steady_clock::now() - started;
        EXPECT_EQ(failure.rfind("EIdTerminateThreadsTimeout", 0), 0u) << failure;
        EXPECT_TRUE(FHold->ReleaseAndWaitForAll(ATunnels * (ASessions + 1))) << "every session ends in the end";
        std::lock_guard<std::mutex> guard(FLock);
        FHeld.clear();
        return took;
    }

private:
    // Shared with the sessions, which outlive the set's stop.
    class THold {
    public:
        void Log(const std::string &ALine) {
            std::unique_lock<std::mutex> lock(FLock);
            if (EndsWith(ALine, "Прийнято вхідне підключення.") && FHeld < FHoldUpTo) {
                ++FHeld;
                FChanged.notify_all();
                FChanged.wait(lock, [this] { return FReleased; });
            } else if (EndsWith(ALine, "Сесію клієнта закрито.")) {
                ++FEnded;
                FChanged.notify_all();
            }
        }
        void HoldNext(int AUpTo) {
            std::lock_guard<std::mutex> guard(FLock);
            FHoldUpTo = AUpTo;
        }
        bool WaitHeld(int ACount) {
            std::unique_lock<std::mutex> lock(FLock);
            return FChanged.wait_for(lock, milliseconds(kTestWaitMs), [&] { return FHeld >= ACount; });
        }
        // Lets the held sessions go and waits until ACount sessions have ended; then holds anew.
        bool ReleaseAndWaitForAll(int ACount) {
            std::unique_lock<std::mutex> lock(FLock);
            FReleased = true;
            FChanged.notify_all();
            const bool ended = FChanged.wait_for(lock, seconds(60), [&] { return FEnded >= ACount; });
            FReleased = false;
            FHeld = FHoldUpTo = FEnded = 0;
            return ended;
        }

    private:
        static bool EndsWith(const std::string &AText, const std::string &AEnd) {
            return AText.size() >= AEnd.size() && AText.compare(AText.size() - AEnd.size(), AEnd.size(), AEnd) == 0;
        }
        std::mutex FLock;
        std::condition_variable FChanged;
        int FHoldUpTo = 0, FHeld = 0, FEnded = 0;
        bool FReleased = false;
    };

    void Serve() {
        for (TTestSocket session = FListener.Accept(kNoTimeLimit); session.Valid();
             session = FListener.Accept(kNoTimeLimit)) {
            session.ReadLine();
            session.SendAll("OK\r\nlive\n");
            std::lock_guard<std::mutex> guard(FLock);
            FHeld.push_back(std::move(session));
        }
    }

    const std::shared_ptr<THold> FHold = std::make_shared<THold>();
    TTestListener FListener{0, "127.0.0.1", 512};
    std::mutex FLock; // guards FHeld
    std::vector<TTestSocket> FHeld;
    std::thread FServing;
};

TEST(TunnelSet, StoppingThreeBusyTunnelsTakesAboutAsLongAsOne) {
    constexpr int kSessions = 100;
    TBusyTunnels tunnels;
    const steady_clock::duration one = tunnels.StopTimeOf(1, kSessions);
    const steady_clock::duration three = tunnels.StopTimeOf(3, kSessions);
    const double ratio = duration<double>(three) / duration<double>(one);
    std::printf("stop: one tunnel %.0f ms, three %.0f ms, ratio %.2f\n", duration<double, std::milli>(one).count(),
                duration<double, std::milli>(three).count(), ratio);
    EXPECT_LT(ratio, 1.5);
}

} // namespace
