// The tunnel under test (VORNU_TUNNEL) takes up its TLS sessions again: a bridge that speaks TLS itself sees the
// later handshakes resumed, and once it serves another certificate the pin still refuses it.
#include <gtest/gtest.h>

#include "LoadPeers.h"
#include "TlsFront.h"
#include "TlsTestBridge.h"
#include "TunnelUnderTest.h"

namespace {

TEST(TlsResume, LaterSessionsAreResumedAndAnotherCertificateIsStillRefusedByThePin) {
    if (KindUnderTest() != TTunnelKind::NativeConsole)
        GTEST_SKIP() << "the Windows build makes new Schannel credentials for every session, and Wine's Schannel "
                        "resumes no session even with one credentials handle for all";
    TTlsTestBridge bridge(TestCertificates().Path("good"));
    TTunnelSetup setup;
    setup.BridgePort = bridge.Port();
    // Every session makes its own handshake, none ready ahead, so that each is counted when it is made.
    setup.BridgeEntries =
        "tls=1\r\ntls_fingerprint=" + TestCertificates().Fingerprint("good") + "\r\nready_connections=0\r\n";
    TTunnelUnderTest tunnel(setup, "tls-resume");
    ASSERT_TRUE(tunnel.Started()) << tunnel.Output();
    constexpr int kSessions = 3;
    for (int i = 0; i < kSessions; ++i)
        EXPECT_EQ("", EchoSession(tunnel.Port(), 1000, i)) << tunnel.Output();
    EXPECT_EQ(kSessions, bridge.Handshakes());
    EXPECT_EQ(kSessions - 1, bridge.Resumed()) << "every session after the first takes up the one before";
    bridge.Serve(TestCertificates().Path("self"));
    TTestSocket client = TTestSocket::Connect(tunnel.Port());
    bool closed = false;
    EXPECT_EQ("ПОМИЛКА: Виняток підключення - TLS: відбиток сертифіката моста не збігається з tls_fingerprint\r\n",
              client.ReadUntilClosed(closed, 30000))
        << tunnel.Output();
    // The refusal may end the handshake before the bridge has finished its side; none of it is a resumption.
    EXPECT_LE(bridge.Handshakes(), kSessions + 1);
    EXPECT_EQ(kSessions - 1, bridge.Resumed()) << "the new certificate's sessions know none of the old";
}

} // namespace
