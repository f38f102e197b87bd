// The tunnel under test (VORNU_TUNNEL) speaking TLS to a TLS front (socat) before the echo bridge: the rules of the
// certificate check as a table, what a relay in the middle sees, and 4 MiB both ways.
#include <gtest/gtest.h>

#include "LoadPeers.h"
#include "TlsFront.h"
#include "TunnelUnderTest.h"

namespace {

constexpr int kEndWaitMs = 30000;
const std::string kTlsFailurePrefix = "ПОМИЛКА: Виняток підключення - TLS: ";

struct TTlsCase {
    const char *Name;
    const char *Served;     // the front's certificate
    bool TrustTestCa;       // tls_ca_file is the test CA; else the system's store
    const char *PinOf;      // the certificate whose fingerprint tls_fingerprint holds, or nullptr
    const char *ServerName; // tls_server_name, "" for none
    const char *Front;      // socat's extra options
    const char *Refusal;    // what the client's error line says after the prefix, or nullptr when joined
};

void PrintTo(const TTlsCase &ACase, std::ostream *AOut) {
    *AOut << ACase.Name;
}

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

class TlsTest : public testing::TestWithParam<TTlsCase> {};

TEST_P(TlsTest, TheBridgesCertificateDecidesTheJoin) {
    const TTlsCase &c = GetParam();
    TEchoBridge bridge;
    TTlsFront front(TestCertificates().Path(c.Served), bridge.Port(), c.Front);
    TTunnelSetup setup;
    setup.BridgePort = front.Port();
    setup.BridgeEntries = TlsEntries(c);
    TTunnelUnderTest tunnel(setup, std::string("tls-") + c.Name);
    ASSERT_TRUE(tunnel.Started()) << tunnel.Output();
    if (!c.Refusal) {
        EXPECT_EQ("", EchoSession(tunnel.Port(), 64 * 1024, 1)) << tunnel.Output();
        return;
    }
    TTestSocket client = TTestSocket::Connect(tunnel.Port());
    bool closed = false;
    EXPECT_EQ(kTlsFailurePrefix + c.Refusal + "\r\n", client.ReadUntilClosed(closed, kEndWaitMs)) << tunnel.Output();
    EXPECT_TRUE(closed);
}

const TTlsCase kTlsCases[] = {
    {"CaFilePasses", "good", true, nullptr, "", "", nullptr},
    {"PinPassesSelfSigned", "self", false, "self", "", "", nullptr},
    {"NoAnchorRefused", "good", false, nullptr, "", "", "сертифікат моста не підписаний довіреним центром"},
    {"WrongPinRefused", "good", true, "self", "", "", "відбиток сертифіката моста не збігається з tls_fingerprint"},
    {"WrongNameRefused", "good", true, nullptr, "bridge.example", "", "сертифікат моста виданий не для bridge.example"},
    {"ExpiredRefused", "expired", true, nullptr, "", "", "сертифікат моста прострочений або ще не дійсний"},
    {"Tls10OnlyFrontRefused", "good", true, nullptr, "", ",openssl-max-proto-version=TLS1.0,cipher=DEFAULT@SECLEVEL=0",
     "міст не пропонує TLS 1.2 чи новішого"},
};
INSTANTIATE_TEST_SUITE_P(Cases, TlsTest, testing::ValuesIn(kTlsCases),
                         [](const testing::TestParamInfo<TTlsCase> &AInfo) { return AInfo.param.Name; });

TEST(TlsTunnel, FourMebibytesBothWaysAndTheMiddleSeesNoRequestNorPassword) {
    TEchoBridge bridge;
    TTlsFront front(TestCertificates().Path("good"), bridge.Port());
    TRecording recording;
    TFakeBridge middle(RecordingRelay(front.Port(), recording));
    TTunnelSetup setup;
    setup.BridgePort = middle.Port();
    setup.BridgeEntries = "tls=1\r\ntls_ca_file=" + TunnelPath(TestCertificates().Path("ca")) + "\r\n";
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

} // namespace
