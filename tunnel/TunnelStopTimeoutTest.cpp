#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "FakeBridge.h"
#include "TunnelTestLog.h"
#include "VornuAdminTunel.h"

namespace {

using namespace std::chrono;

// A session stuck waiting for the bridge's reply outlives both of Stop's waits and the server object; it must finish
// later through the log sink it shares, never through the released server (ASan reports it if it does).
TEST(TunnelStopTimeout, ASessionOutlivingStopFinishesWithoutTheReleasedServer) {
    auto log = std::make_shared<TLogCollector>();
    TFakeBridge bridge([](TTestSocket &ABridgeSide, int) {
        ABridgeSide.ReadLine();
        // One byte a second keeps every wait for the reply shorter than its time-out, for longer than Stop waits.
        for (int i = 0; i < 11; ++i) {
            ABridgeSide.SendAll("O");
            std::this_thread::sleep_for(seconds(1));
        }
    });
    const int localPort = UnusedPort();
    auto tunnel = std::make_unique<TVornuAdminTunelServer>(localPort, "127.0.0.1", bridge.Port(), "k", "pw");
    tunnel->OnLog = [log](const std::string &ALine) { log->Sink()(ALine); };
    tunnel->Start();
    TTestSocket local = TTestSocket::Connect(localPort);
    ASSERT_TRUE(log->WaitFor("Запит зв'язку з Касою \"k\"..."));

    auto started = steady_clock::now();
    EXPECT_THROW(tunnel->Stop(), EIdTerminateThreadsTimeout);
    EXPECT_GE(steady_clock::now() - started, milliseconds(9500)) << "two full waits";
    bool closed = false;
    local.ReadUntilClosed(closed, 100);
    EXPECT_TRUE(closed) << "the local socket was closed at once";
    EXPECT_NO_THROW(tunnel->Stop()) << "nothing is left to stop";
    tunnel.reset();

    EXPECT_TRUE(log->WaitFor("Сесію клієнта закрито.", 1, 5000));
    EXPECT_EQ(1, log->Count("Підключення відхилено Bridge: ")) << "the bridge closed inside its reply line";
}

} // namespace
