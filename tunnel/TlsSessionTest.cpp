// Sessions over the TLS link, against socat's TLS server in front of the test bridge.
#include <gtest/gtest.h>

#include "TlsFront.h"
#include "TunnelTestFixture.h"

namespace {

class TlsSessionTest : public TTunnelFixture {
protected:
    void StartBehindFront(TFakeBridge::TScript AScript, const TTlsOptions &ATls) {
        Bridge = std::make_unique<TFakeBridge>(std::move(AScript));
        Front = std::make_unique<TTlsFront>(TestCertificates().Path("good"), Bridge->Port());
        LocalPort = UnusedPort();
        Tunnel = std::make_unique<TVornuAdminTunelServer>(LocalPort, "127.0.0.1", Front->Port(), "kassa_1",
                                                          kTunnelTestPassword);
        Tunnel->OnLog = Log.Sink();
        Tunnel->Tls = ATls;
        Tunnel->Start();
    }
    std::unique_ptr<TTlsFront> Front;
};

TEST_F(TlsSessionTest, JoinLogsTheLinkOnceAndTheClientsEndReachesTheBridge) {
    std::string request, tail;
    StartBehindFront(
        [&](TTestSocket &ABridgeSide, int) {
            request = ABridgeSide.ReadLine();
            ABridgeSide.SendAll("OK\r\n");
            bool closed = false;
            tail = ABridgeSide.ReadUntilClosed(closed); // the client's half-close, passed on through the front
            ABridgeSide.SendAll(closed ? "bye" : "no end");
        },
        TrustingTestCa());
    TTestSocket local = ConnectLocal();
    local.SendAll("ping");
    local.ShutdownSend();
    bool closed = false;
    EXPECT_EQ("bye", local.ReadUntilClosed(closed));
    EXPECT_TRUE(closed);
    EXPECT_TRUE(Log.WaitFor("Сесію клієнта закрито."));
    StopTunnelAndBridge();
    EXPECT_EQ(std::string("REQ_CONNECT|kassa_1|") + kTunnelTestPassword + "\r\n", request);
    EXPECT_EQ("ping", tail);
    const std::string fingerprint = NormalisedFingerprint(TestCertificates().Fingerprint("good"));
    int linkLines = 0;
    for (const std::string &line : Log.Lines()) {
        if (line.find("З'єднання з мостом зашифровано: TLSv1.") == std::string::npos)
            continue;
        ++linkLines;
        EXPECT_NE(std::string::npos, line.find("CN=good bridge")) << line;
        EXPECT_NE(std::string::npos, line.find("SHA-256 " + FingerprintStart(fingerprint))) << line;
    }
    EXPECT_EQ(1, linkLines);
    const std::vector<TSessionView> sessions = Tunnel->Sessions();
    ASSERT_EQ(1u, sessions.size());
    EXPECT_EQ(0u, sessions[0].TlsProtocol.rfind("TLSv1.", 0)) << "the session shows its link's protocol";
}

TEST_F(TlsSessionTest, RefusedCertificateEndsTheSessionWithItsReason) {
    TTlsOptions tls = TrustingTestCa();
    tls.Fingerprint = TestCertificates().Fingerprint("self");
    StartBehindFront([](TTestSocket &, int) {}, tls);
    TTestSocket local = ConnectLocal();
    bool closed = false;
    EXPECT_EQ("ПОМИЛКА: Виняток підключення - TLS: відбиток сертифіката моста не збігається з tls_fingerprint\r\n",
              local.ReadUntilClosed(closed));
    EXPECT_TRUE(closed);
    EXPECT_TRUE(Log.WaitFor("Сесію клієнта закрито."));
    EXPECT_EQ(1, Log.Count("Помилка: TLS: відбиток сертифіката моста не збігається з tls_fingerprint"));
}

} // namespace
