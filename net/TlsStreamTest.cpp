// The TLS link against socat's TLS server on loopback, with certificates the openssl command makes for the test.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>
#include <mutex>
#include <thread>

#include "FakeBridge.h"
#include "TcpConnection.h"
#include "TlsCases.h"
#include "TlsTestBridge.h"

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
    if (c.Negotiated)
        EXPECT_EQ(c.Negotiated, client.TlsPeer().Protocol);
    EXPECT_NE(std::string::npos, client.TlsPeer().Subject.find(std::string(c.Served) + " bridge"));
    EXPECT_EQ(NormalisedFingerprint(TestCertificates().Fingerprint(c.Served)), client.TlsPeer().Fingerprint);
    client.WriteLn("ping");
    EXPECT_EQ("ping", client.ReadLn());
}

// The failure texts are the ones the session's error line shows.
INSTANTIATE_TEST_SUITE_P(Cases, TlsCheck, testing::ValuesIn(TlsCases()),
                         [](const testing::TestParamInfo<TTlsCase> &AInfo) { return AInfo.param.Name; });

// Over TLS 1.3 and TLS 1.2, and through a TLS 1.3 bridge that sends a session ticket and a key update (asking for one
// back) after every 256 KiB it echoes: what passes both ways is byte for byte what was sent, and the far side's
// close_notify after the client's is the orderly end. The client closes amid the echo: a key update asked for after
// its close_notify gets no answer, and the bridge goes on until its end.
TEST(TlsLink, CarriesFourMebibytesBothWaysAndPassesTheEndsOn) {
    const struct {
        const char *What;
        const char *FrontOptions; // socat's, or nullptr for the TLS test bridge
        const char *Protocol;
    } cases[] = {
        {"socat, TLS 1.3", "", "TLSv1.3"},
        {"socat, TLS 1.2", ",openssl-max-proto-version=TLS1.2", "TLSv1.2"},
        {"handshake messages amid the transfer", nullptr, "TLSv1.3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        TFakeBridge echo(EchoScript());
        std::unique_ptr<TTlsFront> front;
        std::unique_ptr<TTlsTestBridge> bridge;
        if (c.FrontOptions) {
            front = std::make_unique<TTlsFront>(TestCertificates().Path("good"), echo.Port(), c.FrontOptions);
        } else {
            bridge = std::make_unique<TTlsTestBridge>(TestCertificates().Path("good"));
            bridge->SendPostHandshakeEvery(256 << 10);
        }
        TTcpClient client;
        client.SetTls(TrustingTestCa());
        client.Connect("127.0.0.1", front ? front->Port() : bridge->Port());
        EXPECT_EQ(c.Protocol, client.TlsPeer().Protocol);
        if (bridge) {
            client.WriteLn("REQ_CONNECT|kassa_shop_1|secret-password");
            ASSERT_EQ("OK", client.ReadLn());
        }
        const std::string sent = RandomBytes(4 << 20, 18);
        std::string writeFailure;
        std::thread writer([&] {
            try {
                client.WriteBuffer(sent.data(), sent.size());
                client.ShutdownSend(); // close_notify, then the half-close: the echo ends once it has seen them
            } catch (const EIdException &failure) {
                writeFailure = failure.what();
            }
        });
        std::string received;
        try {
            for (;;) {
                client.ReadFromStack(kTestSendWaitMs);
                received.append(client.BufferedBytes(), client.InputBufferSize());
                client.SkipBuffer(client.InputBufferSize());
            }
        } catch (const EIdConnClosedGracefully &) {
            // the far side's close_notify after the echo's end: the orderly end
        } catch (const EIdException &failure) {
            ADD_FAILURE() << "after " << received.size() << " bytes: " << failure.what();
            client.Disconnect(); // ends the writer too
        }
        writer.join();
        EXPECT_EQ("", writeFailure);
        EXPECT_EQ(sent.size(), received.size());
        EXPECT_TRUE(sent == received);
        if (bridge)
            EXPECT_GE(bridge->PostHandshakeSent(), 8) << "the messages must come amid the transfer";
    }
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

// A later connection to the same front takes up the session of an earlier one; once the front serves another
// certificate (its sessions gone with it), the offered session is of no use and the check refuses as at first.
TEST(TlsLink, LaterConnectionsResumeAndAChangedCertificateIsStillChecked) {
    const struct {
        const char *What;
        bool Pin;
        const char *Front;
        const char *Refusal;
    } cases[] = {
        {"pinned, TLS 1.3", true, "", "відбиток сертифіката моста не збігається"},
        {"by the test CA, TLS 1.2", false, ",openssl-max-proto-version=TLS1.2", "не підписаний довіреним центром"},
    };
    for (const auto &c : cases) {
        TFakeBridge echo(EchoScript());
        TTlsOptions options = TrustingTestCa();
        if (c.Pin)
            options.Fingerprint = TestCertificates().Fingerprint("good");
        auto front = std::make_unique<TTlsFront>(TestCertificates().Path("good"), echo.Port(), c.Front);
        const int port = front->Port();
        for (bool resumed : {false, true}) {
            TTcpClient client;
            client.SetTls(options);
            client.Connect("127.0.0.1", port);
            client.WriteLn("ping"); // the echo brings the tickets a TLS 1.3 front sends after the handshake
            EXPECT_EQ("ping", client.ReadLn()) << c.What;
            EXPECT_EQ(resumed, client.TlsPeer().Resumed) << c.What;
            EXPECT_EQ(NormalisedFingerprint(TestCertificates().Fingerprint("good")), client.TlsPeer().Fingerprint)
                << c.What;
            client.DisconnectGracefully(kTestWaitMs);
        }
        front.reset();
        front = std::make_unique<TTlsFront>(TestCertificates().Path("self"), echo.Port(), c.Front, port);
        TTcpClient later;
        later.SetTls(options);
        try {
            later.Connect("127.0.0.1", port);
            ADD_FAILURE() << c.What << ": the link was made";
        } catch (const ETlsError &error) {
            EXPECT_NE(std::string::npos, std::string(error.what()).find(c.Refusal)) << c.What << ": " << error.what();
        }
    }
}

// OpenSSL writes the link with write(), which knows no MSG_NOSIGNAL: once a TLS link has been made, a write to a
// connection whose peer has gone fails with EPIPE instead of ending the process with SIGPIPE.
TEST(TlsLink, AfterALinkAWriteToAConnectionWhosePeerHasGoneFailsWithoutASignal) {
    TFakeBridge echo(EchoScript());
    TTlsFront front(TestCertificates().Path("good"), echo.Port());
    TTcpClient client;
    client.SetTls(TrustingTestCa());
    client.Connect("127.0.0.1", front.Port());
    int ends[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, ends));
    close(ends[1]);
    errno = 0;
    EXPECT_EQ(-1, write(ends[0], "x", 1));
    EXPECT_EQ(EPIPE, errno);
    close(ends[0]);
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
