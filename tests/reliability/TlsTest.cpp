// The tunnel under test (VORNU_TUNNEL) speaking TLS to a TLS front (socat, or a hostile one) before the echo bridge:
// the rules of the certificate check as a table, what a relay in the middle sees, and 4 MiB both ways.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "LoadPeers.h"
#include "TlsCases.h"
#include "TlsTestBridge.h"
#include "TunnelUnderTest.h"

namespace {

constexpr int kEndWaitMs = 30000;
const std::string kTlsFailurePrefix = "ПОМИЛКА: Виняток підключення - TLS: ";

std::string TlsEntries(const TTlsCase &ACase) {
    std::string entries = "tls=1\r\n";
    if (ACase.TrustTestCa)
        entries += "tls_ca_file=" + TunnelPath(TestCertificates().Path("ca")) + "\r\n";
    if (ACase.PinOf)
        entries += "tls_fingerprint=" + TestCertificates().Fingerprint(ACase.PinOf) + "\r\n";
    if (*ACase.ServerName)
        entries += std::string("tls_server_name=") + ACase.ServerName + "\r\n";
    return entries;
}

// One session of a client that sends nothing: what it receives until the tunnel closes.
std::string RefusedSession(const TTunnelUnderTest &ATunnel) {
    TTestSocket client = TTestSocket::Connect(ATunnel.Port());
    bool closed = false;
    std::string line = client.ReadUntilClosed(closed, kEndWaitMs);
    return closed ? line : line + "<not closed>";
}

class TlsTest : public testing::TestWithParam<TTlsCase> {};

TEST_P(TlsTest, TheBridgesCertificateDecidesTheJoin) {
    const TTlsCase &c = GetParam();
    if (KindUnderTest() != TTunnelKind::NativeConsole && c.WineLacks)
        GTEST_SKIP() << c.WineLacks;
    TEchoBridge bridge;
    TCaseFront front(c, bridge.Port());
    TTunnelSetup setup;
    setup.BridgePort = front.Port();
    setup.BridgeEntries = TlsEntries(c);
    TTunnelUnderTest tunnel(setup, std::string("tls-") + c.Name);
    ASSERT_TRUE(tunnel.Started()) << tunnel.Output();
    if (!c.Refusal) {
        EXPECT_EQ("", EchoSession(tunnel.Port(), 64 * 1024, 1)) << tunnel.Output();
        // The session's line names the protocol; the program shows its lines in its window, not on a console.
        if (c.Negotiated && tunnel.Kind() != TTunnelKind::AppExe)
            EXPECT_NE(std::string::npos, tunnel.Output().find(std::string(": ") + c.Negotiated + ", "))
                << tunnel.Output();
        return;
    }
    long peakBefore = 0;
    if (c.Front == TFrontKind::Flood) {
        // A first refused handshake loads what any handshake needs; the flood may then add only its bound.
        front.SetFloodBytes(0);
        RefusedSession(tunnel);
        peakBefore = tunnel.Figures().PeakResidentKiB;
        front.SetFloodBytes(20u << 20);
    }
    EXPECT_EQ(kTlsFailurePrefix + c.Refusal + "\r\n", RefusedSession(tunnel)) << tunnel.Output();
    EXPECT_EQ("", front.WhatPassed(bridge.Received));
    if (c.Front == TFrontKind::Flood) {
        const long grown = tunnel.Figures().PeakResidentKiB - peakBefore;
        std::printf("FIGURE %s handshake flood of 20 MiB: peak resident size grew by %ld KiB\n",
                    KindName(tunnel.Kind()), grown);
        EXPECT_LT(grown, 2048) << "the handshake must be bounded before any check";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TlsTest, testing::ValuesIn(TlsCases()),
                         [](const testing::TestParamInfo<TTlsCase> &AInfo) { return AInfo.param.Name; });

TEST(TlsTunnel, FourMebibytesBothWaysAndTheMiddleSeesNoRequestNorPassword) {
    TEchoBridge bridge;
    TTlsFront front(TestCertificates().Path(kNamedFrontCertificate), bridge.Port());
    TRecording recording;
    TFakeBridge middle(RecordingRelay(front.Port(), recording));
    TTunnelSetup setup;
    setup.BridgePort = middle.Port();
    setup.BridgeEntries = NamedFrontTlsEntries();
    TTunnelUnderTest tunnel(setup, "tls-4mib");
    ASSERT_TRUE(tunnel.Started()) << tunnel.Output();
    EXPECT_EQ("", EchoSession(tunnel.Port(), 4 << 20, 2)) << tunnel.Output();
    std::lock_guard<std::mutex> guard(recording.Lock);
    EXPECT_GT(recording.ToFront.size(), std::size_t(4 << 20));
    for (const std::string *seen : {&recording.ToFront, &recording.FromFront}) {
        EXPECT_EQ(std::string::npos, seen->find("REQ_CONNECT"));
        EXPECT_EQ(std::string::npos, seen->find(setup.Password));
    }
}

// A bridge speaking TLS 1.3 itself sends a session ticket and a key update (asking for one back) after every 256 KiB
// it echoes: 4 MiB pass both ways byte for byte, the client's end amid the echo passes on, and the bridge's
// close_notify after it ends the session in order, without a line of the forward thread.
TEST(TlsTunnel, HandshakeMessagesAmidFourMebibytesLoseNoByteAndTheBridgesCloseEndsTheSessionInOrder) {
    if (KindUnderTest() != TTunnelKind::NativeConsole)
        GTEST_SKIP() << "Wine 8.0's Schannel offers TLS 1.2 at most, after whose handshake no handshake message comes";
    TTlsTestBridge bridge(TestCertificates().Path(kNamedFrontCertificate));
    bridge.SendPostHandshakeEvery(256 << 10);
    TTunnelSetup setup;
    setup.BridgePort = bridge.Port();
    setup.BridgeEntries = NamedFrontTlsEntries() + "ready_connections=0\r\n";
    TTunnelUnderTest tunnel(setup, "tls-post-handshake");
    ASSERT_TRUE(tunnel.Started()) << tunnel.Output();
    const std::string sent = SessionBytes(4 << 20, 3);
    TTestSocket client = TTestSocket::Connect(tunnel.Port());
    std::thread writer([&] {
        client.SendAll(sent);
        client.ShutdownSend();
    });
    bool closed = false;
    const std::string echoed = client.ReadUntilClosed(closed, kEndWaitMs);
    writer.join();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(SameBytes(sent, echoed));
    EXPECT_GE(bridge.PostHandshakeSent(), 8) << "the messages must come amid the transfer";
    EXPECT_EQ(std::string::npos, tunnel.Output().find("AdminForwardThread exception")) << tunnel.Output();
}

// After the handshake, the header of a record longer than TLS allows ends the session at once with its own line,
// without waiting for the rest of it.
TEST(TlsTunnel, ARecordLongerThanTlsAllowsEndsTheSessionWithItsOwnLine) {
    TFakeBridge front(OversizedRecordFront(TestCertificates().Path(kNamedFrontCertificate)));
    TTunnelSetup setup;
    setup.BridgePort = front.Port();
    // The front serves one request per connection and waits for it only so long: none is made ready ahead.
    setup.BridgeEntries = NamedFrontTlsEntries() + "ready_connections=0\r\n";
    TTunnelUnderTest tunnel(setup, "tls-oversized-record");
    ASSERT_TRUE(tunnel.Started()) << tunnel.Output();
    EXPECT_EQ("ПОМИЛКА: Виняток підключення - Socket Error # 10040\r\nMessage too long.\r\n", RefusedSession(tunnel))
        << tunnel.Output();
}

} // namespace
