#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "FakeBridge.h"
#include "TunnelTestLog.h"
#include "VornuAdminTunel.h"

namespace {

using namespace std::chrono;

// Holds every thread that waits on it until it is opened.
class TGate {
public:
    void Wait() {
        std::unique_lock<std::mutex> lock(FLock);
        FOpened.wait(lock, [this] { return FOpen; });
    }
    void Open() {
        std::lock_guard<std::mutex> guard(FLock);
        FOpen = true;
        FOpened.notify_all();
    }

private:
    std::mutex FLock;
    std::condition_variable FOpened;
    bool FOpen = false;
};

// A session held past both of Stop's waits (here inside its log sink) outlives the server object; it must finish
// later through the log sink it shares, never through the released server (ASan reports it if it does).
TEST(TunnelStopTimeout, ASessionOutlivingStopFinishesWithoutTheReleasedServer) {
    auto log = std::make_shared<TLogCollector>();
    auto gate = std::make_shared<TGate>();
    TFakeBridge bridge([](TTestSocket &ABridgeSide, int) { ABridgeSide.ReadFor(kTestWaitMs); });
    const int localPort = UnusedPort();
    auto tunnel = std::make_unique<TVornuAdminTunelServer>(TTunnelSettings{localPort, "127.0.0.1", bridge.Port(), "k", "pw"});
    tunnel->OnLog = [log, gate](const std::string &ALine) {
        log->Sink()(ALine);
        if (ALine.find("Запит зв'язку з Касою") != std::string::npos)
            gate->Wait();
    };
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

    gate->Open();
    EXPECT_TRUE(log->WaitFor("Сесію клієнта закрито.", 1, 5000));
    EXPECT_EQ(1, log->Count("Помилка: Disconnected.")) << "the closed local connection ended the reply wait";
}

} // namespace
