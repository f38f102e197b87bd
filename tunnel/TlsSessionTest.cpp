// Sessions over the TLS link, against socat's TLS server in front of the test bridge.
#include <gtest/gtest.h>

#include "TlsFront.h"
#include "TunnelTestFixture.h"

namespace {

class TlsSessionTest : public TTunnelFixture {
protected:
    // Built from the far end towards the client, because the front needs the bridge's port and the
    // tunnel needs the front's.
    void StartBehindFront(TFakeBridge::TScript AScript, const TTlsOptions &ATls) {
        Bridge = std::make_unique<TFakeBridge>(std::move(AScript));
        Front = std::make_unique<TTlsFront>(TestCertificates().Path("good"), Bridge->Port());
        StartSpeakingTlsTo(Front->Port(), ATls);
    }
    // Separate from StartBehindFront so that a test can also point a tunnel that expects TLS at a
    // bridge that speaks none.
    void StartSpeakingTlsTo(int APort, const TTlsOptions &ATls) {
        LocalPort = UnusedPort();
        TTunnelSettings settings{LocalPort, "127.0.0.1", APort, "kassa_1", kTunnelTestPassword};
        settings.Tls = ATls;
        Tunnel = std::make_unique<TVornuAdminTunelServer>(settings);
        Tunnel->OnLog = Log.Sink();
        Tunnel->Start();
    }
    std::unique_ptr<TTlsFront> Front;
};

TEST_F(TlsSessionTest, JoinLogsTheLinkOnceAndTheClientsEndReachesTheBridge) {
    // Written on the bridge's thread. The test reads both only after StopTunnelAndBridge.
    std::string request, tail;
    StartBehindFront(
        [&](TTestSocket &ABridgeSide, int) {
            request = ABridgeSide.ReadLine();
            ABridgeSide.SendAll("OK\r\n");
            bool closed = false;
            tail = ABridgeSide.ReadUntilClosed(closed); // the client's half-close, passed on through the front
            // Sent after the client's end has arrived, so "bye" reaching the client shows that the
            // other direction outlives the half-close.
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
    // Brought to the same form as the tunnel's own fingerprint, of which the log line shows only
    // the start.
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
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with". The text stops before the minor version, and TLSv1.2 and TLSv1.3 both pass.
    EXPECT_EQ(0u, sessions[0].TlsProtocol.rfind("TLSv1.", 0)) << "the session shows its link's protocol";
}

TEST_F(TlsSessionTest, RefusedCertificateEndsTheSessionWithItsReason) {
    TTlsOptions tls = TrustingTestCa();
    // The front presents "good", which the test CA vouches for, while the pin is that of "self".
    // The pin is therefore the only thing that can fail.
    tls.Fingerprint = TestCertificates().Fingerprint("self");
    // The script has nothing to do: the certificate is refused while the tunnel connects, before
    // any request is sent.
    StartBehindFront([](TTestSocket &, int) {}, tls);
    TTestSocket local = ConnectLocal();
    bool closed = false;
    // The client has not closed, so EndWithError can still write it the reason before
    // disconnecting. The log carries the same message behind its own prefix.
    EXPECT_EQ("ПОМИЛКА: Виняток підключення - TLS: відбиток сертифіката моста не збігається з tls_fingerprint\r\n",
              local.ReadUntilClosed(closed));
    EXPECT_TRUE(closed);
    EXPECT_TRUE(Log.WaitFor("Сесію клієнта закрито."));
    EXPECT_EQ(1, Log.Count("Помилка: TLS: відбиток сертифіката моста не збігається з tls_fingerprint"));
}

// The window tells a refused certificate from a bridge that gives no answer by the kind the counters keep.
TEST_F(TlsSessionTest, TheCountersKeepTheKindOfTheTlsFailure) {
    const struct {
        const char *what;
        bool front;           // behind the TLS front; else straight to a plain bridge, which takes the hello and closes
        const char *pinOf;    // the certificate pinned, nullptr for the test CA alone
        const char *badPin;   // a pin of the wrong form, or nullptr
        bool bridgeRefuses;   // the bridge behind the front refuses the request
        TTlsFailure kind;
    } cases[] = {
        {"pin of another certificate", true, "self", nullptr, false, TTlsFailure::Certificate},
        {"a bridge without TLS", false, nullptr, nullptr, false, TTlsFailure::Handshake},
        {"a pin of the wrong form", true, nullptr, "ab:cd", false, TTlsFailure::Settings},
        {"the bridge refuses over TLS", true, nullptr, nullptr, true, TTlsFailure::None},
    };
    // Each case gets its own tunnel, so the counters read at its end hold that case's failure
    // alone.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TTlsOptions tls = TrustingTestCa();
        if (c.pinOf)
            tls.Fingerprint = TestCertificates().Fingerprint(c.pinOf);
        if (c.badPin)
            tls.Fingerprint = c.badPin;
        // Copied out so that the script, which runs on the bridge's thread, holds its own values
        // and no reference to the case.
        const bool refuses = c.bridgeRefuses;
        const bool plain = !c.front;
        TFakeBridge::TScript script = [refuses, plain](TTestSocket &ABridgeSide, int) {
            if (plain) { // the client's hello is taken, so that the close that follows is no reset
                std::string hello;
                ABridgeSide.ReadSome(hello, 4096, kTestSendWaitMs);
            }
            if (refuses) {
                ABridgeSide.ReadLine();
                ABridgeSide.SendAll("NO_SUCH_KASSA\r\n");
            }
        };
        if (c.front) {
            StartBehindFront(script, tls);
        } else {
            Bridge = std::make_unique<TFakeBridge>(script);
            StartSpeakingTlsTo(Bridge->Port(), tls);
        }
        TTestSocket local = ConnectLocal();
        bool closed = false;
        // A refusal and a failed connect word their texts differently, but both begin with this
        // prefix.
        EXPECT_EQ(0u, local.ReadUntilClosed(closed).rfind("ПОМИЛКА: ", 0));
        EXPECT_TRUE(closed);
        Tunnel->Stop();
        const TTunnelStats stats = Tunnel->Stats();
        EXPECT_TRUE(stats.LastJoinFailed);
        // A refusal is a failed join too, but one the bridge did answer: it sets the refused flag
        // and leaves the TLS kind at None. The other three cases fail before any reply and keep
        // the kind of their TLS error.
        EXPECT_EQ(refuses, stats.LastFailureRefused);
        // Compared as int so that a failure prints readable numbers.
        EXPECT_EQ(static_cast<int>(c.kind), static_cast<int>(stats.LastFailureTls)) << stats.LastFailure;
        // Taken down from the client's end: the tunnel goes before the front it connects to, and
        // the front before its bridge.
        Tunnel.reset();
        Front.reset();
        Bridge.reset();
    }
}

} // namespace
