// The tunnel under test (VORNU_TUNNEL) takes up its TLS sessions again: a bridge that speaks TLS itself sees the
// later handshakes resumed, and once it serves another certificate the pin still refuses it.
#include <gtest/gtest.h>

#include <cstdio>

#include "LoadPeers.h"
#include "TlsFront.h"
#include "TlsTestBridge.h"
#include "TunnelUnderTest.h"

namespace {

// The Windows build shares one Schannel credentials handle among a tunnel's sessions, as Schannel resumes by it, but
// the Schannel of Wine 8.0 resumes nothing: its GnuTLS backend keeps no session data (secur32 imports neither
// gnutls_session_get_data nor gnutls_session_set_data) and it does not know SECPKG_ATTR_SESSION_INFO.
const char *const kWineResumesNothing = "Wine 8.0's Schannel resumes no session";

TEST(TlsResume, LaterSessionsAreResumedAndAnotherCertificateIsStillRefusedByThePin) {
    const bool resumes = KindUnderTest() == TTunnelKind::NativeConsole;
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
    const int resumed = bridge.Resumed();
    if (resumes)
        EXPECT_EQ(kSessions - 1, resumed) << "every session after the first takes up the one before";
    else
        std::printf("FIGURE %s resumed %d of %d later sessions (%s)\n", KindName(tunnel.Kind()), resumed,
                    kSessions - 1, kWineResumesNothing);
    bridge.Serve(TestCertificates().Path("self"));
    TTestSocket client = TTestSocket::Connect(tunnel.Port());
    bool closed = false;
    EXPECT_EQ("ПОМИЛКА: Виняток підключення - TLS: відбиток сертифіката моста не збігається з tls_fingerprint\r\n",
              client.ReadUntilClosed(closed, 30000))
        << tunnel.Output();
    // The refusal may end the handshake before the bridge has finished its side; none of it is a resumption.
    EXPECT_LE(bridge.Handshakes(), kSessions + 1);
    EXPECT_EQ(resumed, bridge.Resumed()) << "the new certificate's sessions know none of the old";
}

} // namespace
