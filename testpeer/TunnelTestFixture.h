#pragma once
// A tunnel on a free local port in front of a scriptable bridge, for the engine's tests.
#include <gtest/gtest.h>

#include <memory>

#include "FakeBridge.h"
#include "TunnelTestLog.h"
#include "VornuAdminTunel.h"

constexpr char kTunnelTestPassword[] = "pw-S3cret";

class TTunnelFixture : public testing::Test {
protected:
    void StartTunnel(TFakeBridge::TScript AScript, const std::string &AKassaId = "kassa_1") {
        Bridge = std::make_unique<TFakeBridge>(std::move(AScript));
        StartTunnelTo(Bridge->Port(), AKassaId);
    }
    void StartTunnelTo(int ABridgePort, const std::string &AKassaId = "kassa_1") {
        LocalPort = UnusedPort();
        TTunnelSettings settings{LocalPort, "127.0.0.1", ABridgePort, AKassaId, kTunnelTestPassword};
        settings.HalfOpenSeconds = HalfOpenSeconds;
        Tunnel = std::make_unique<TVornuAdminTunelServer>(settings);
        Tunnel->OnLog = Log.Sink();
        Tunnel->Start();
    }
    // Scripts may use the test's locals: stop them before those go.
    void StopTunnelAndBridge() {
        Tunnel->Stop();
        Bridge.reset();
    }
    void TearDown() override {
        if (Tunnel) {
            EXPECT_NO_THROW(Tunnel->Stop());
        }
        Tunnel.reset();
        Bridge.reset();
        for (const auto &line : Log.Lines())
            EXPECT_EQ(std::string::npos, line.find(kTunnelTestPassword)) << line;
    }
    TTestSocket ConnectLocal() { return TTestSocket::Connect(LocalPort); }

    TLogCollector Log;
    int HalfOpenSeconds = TTunnelSettings{}.HalfOpenSeconds; // the tunnel's, set before StartTunnel
    std::unique_ptr<TFakeBridge> Bridge;
    std::unique_ptr<TVornuAdminTunelServer> Tunnel;
    int LocalPort = 0;
};
