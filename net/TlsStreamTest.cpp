// The TLS link against socat's TLS server on loopback, with certificates the openssl command makes for the test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "FakeBridge.h"
#include "TcpConnection.h"
#include "TlsCases.h"

namespace {

using TClock = std::chrono::steady_clock;

// Echoes what comes, counting it in AReceived, and closes its sending side once the peer has closed its own.
TFakeBridge::TScript EchoScript(std::atomic<std::size_t> *AReceived = nullptr) {
    return [AReceived](TTestSocket &AClient, int) {
        std::string data;
        while (AClient.ReadSome(data, 65536, kTestSendWaitMs) == TTestSocket::kGotData) {
            if (AReceived)
                *AReceived += data.size();
            if (!AClient.SendAll(data))
                return;
            data.clear();
        }
        AClient.ShutdownSend();
    };
}

class TlsCheck : public testing::TestWithParam<TTlsCase> {};

TEST_P(TlsCheck, BridgeCertificateIsCheckedAsConfigured) {
    const TTlsCase &c = GetParam();
    std::atomic<std::size_t> bridgeReceived{0};
    TFakeBridge echo(EchoScript(&bridgeReceived));
    TCaseFront front(c, echo.Port());
    TTlsOptions options;
    options.Enabled = true;
    options.CaFile = c.TrustTestCa ? TestCertificates().Path("ca") : "";
    options.Fingerprint = c.PinOf ? TestCertificates().Fingerprint(c.PinOf) : "";
    options.ServerName = c.ServerName;
    TTcpClient client;
    client.SetTls(options);
    if (c.Refusal) {
        try {
            client.Connect("127.0.0.1", front.Port());
            client.WriteLn("REQ_CONNECT|kassa_shop_1|secret-password");
            FAIL() << "the link was made";
        } catch (const ETlsError &error) {
            EXPECT_EQ(std::string("TLS: ") + c.Refusal, error.what());
            EXPECT_EQ(static_cast<int>(c.Kind), static_cast<int>(error.Kind())) << error.what();
        }
        client.Disconnect();
        EXPECT_EQ("", front.WhatPassed(bridgeReceived));
        return;
    }
    client.Connect("127.0.0.1", front.Port());
    EXPECT_EQ(0u, client.TlsPeer().Protocol.rfind("TLSv1.", 0)) << client.TlsPeer().Protocol;
    EXPECT_NE(std::string::npos, client.TlsPeer().Subject.find(std::string(c.Served) + " bridge"));
    EXPECT_EQ(NormalisedFingerprint(TestCertificates().Fingerprint(c.Served)), client.TlsPeer().Fingerprint);
    client.WriteLn("ping");
    EXPECT_EQ("ping", client.ReadLn());
}

// The failure texts are the ones the session's error line shows.
INSTANTIATE_TEST_SUITE_P(Cases, TlsCheck, testing::ValuesIn(TlsCases()),
                         [](const testing::TestParamInfo<TTlsCase> &AInfo) { return AInfo.param.Name; });

TEST(TlsLink, CarriesFourMebibytesBothWaysAndPassesTheEndsOn) {
    TFakeBridge echo(EchoScript());
    TTlsFront front(TestCertificates().Path("good"), echo.Port());
    TTcpClient client;
    client.SetTls(TrustingTestCa());
    client.Connect("127.0.0.1", front.Port());
    const std::string sent = RandomBytes(4 << 20, 18);
    std::thread writer([&] {
        client.WriteBuffer(sent.data(), sent.size());
        client.ShutdownSend(); // close_notify, then the half-close: the echo ends once it has seen them
    });
    std::string received;
    try {
        for (;;) {
            client.ReadFromStack(kTestSendWaitMs);
            received.append(client.BufferedBytes(), client.InputBufferSize());
            client.SkipBuffer(client.InputBufferSize());
        }
    } catch (const EIdConnClosedGracefully &) {
        // the front's close_notify after the echo's end: the orderly end
    }
    writer.join();
    EXPECT_EQ(sent.size(), received.size());
    EXPECT_TRUE(sent == received);
}

TEST(TlsLink, MiddleSeesNeitherRequestNorPassword) {
    TFakeBridge echo(EchoScript());
    TTlsFront front(TestCertificates().Path("good"), echo.Port());
    TRecording recording;
    {
        TFakeBridge middle(RecordingRelay(front.Port(), recording));
        TTcpClient client;
        client.SetTls(TrustingTestCa());
        client.Connect("127.0.0.1", middle.Port());
        client.WriteLn("REQ_CONNECT|kassa_shop_1|secret-password");
        EXPECT_EQ("REQ_CONNECT|kassa_shop_1|secret-password", client.ReadLn());
        client.DisconnectGracefully(kTestWaitMs);
    }
    std::lock_guard<std::mutex> guard(recording.Lock);
    EXPECT_FALSE(recording.ToFront.empty());
    for (const std::string *seen : {&recording.ToFront, &recording.FromFront}) {
        EXPECT_EQ(std::string::npos, seen->find("REQ_CONNECT"));
        EXPECT_EQ(std::string::npos, seen->find("secret-password"));
    }
}

// A front that accepts the TCP connection and never answers the handshake.
TEST(TlsLink, HandshakeEndsWithinTheConnectLimitAndAtOnceOnStop) {
    TTestListener silent;
    for (bool stopped : {false, true}) {
        TTcpClient client;
        client.SetTls(TrustingTestCa());
        TWakeSignal stop;
        client.TieTo(&stop, nullptr);
        std::thread stopper;
        if (stopped)
            stopper = std::thread([&] {
                TTestSocket held = silent.Accept();
                stop.Raise();
            });
        const auto started = TClock::now();
        if (stopped)
            EXPECT_THROW(client.Connect("127.0.0.1", silent.Port(), kTestSendWaitMs), EIdClosedSocket);
        else
            EXPECT_THROW(client.Connect("127.0.0.1", silent.Port(), 300), EIdConnectTimeout);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - started).count();
        EXPECT_LT(took, kTestWaitMs) << (stopped ? "stop" : "time limit");
        if (stopper.joinable())
            stopper.join();
        client.TieTo(nullptr, nullptr);
    }
}

// The header of a record longer than TLS allows ends the transfer at once, with its own error, whatever follows.
TEST(TlsLink, RecordLongerThanTlsAllowsIsRefusedByItsHeader) {
    TFakeBridge front(OversizedRecordFront(TestCertificates().Path("good")));
    TTcpClient client;
    client.SetTls(TrustingTestCa());
    client.Connect("127.0.0.1", front.Port());
    client.WriteLn("REQ_CONNECT|kassa_shop_1|secret-password");
    try {
        client.ReadLn();
        FAIL() << "a line was read";
    } catch (const EIdSocketError &error) {
        EXPECT_EQ(kWsaMessageTooLong, error.LastError()) << error.what();
    }
}

TEST(TlsLink, FingerprintIsTakenInAnyCaseWithColonsOrNot) {
    const std::string lower(64, 'a');
    const struct {
        std::string Text;
        std::string Normalised;
    } cases[] = {
        {lower, lower},
        {std::string(64, 'A'), lower},
        {"AA:" + std::string(62, 'a'), lower},
        {std::string(63, 'a'), ""},
        {std::string(65, 'a'), ""},
        {std::string(63, 'a') + "g", ""},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.Normalised, NormalisedFingerprint(c.Text)) << c.Text;
}

} // namespace
