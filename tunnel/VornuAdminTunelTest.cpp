/*
 * Tunnels are driven from both ends: scripts play the bridge, test sockets play the local clients,
 * and the collected log tells what the sessions reported. A script first reads the request line,
 * then answers, stays silent or closes, and in table tests its connection number picks the row.
 * The session-end line marks a session as over, and after Stop the lines must already be there, so
 * they are counted without waiting. Variables that a script fills are read after the bridge has
 * been taken down.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <thread>

#include "TestLatch.h"
#include "TunnelTestFixture.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

using namespace std::chrono;

const std::string kPassword = kTunnelTestPassword;
// The two prefixes open the text sent to the local client itself: this one when the bridge
// answered with a refusal, the next when the join ended without a usable answer. The log words
// both cases differently.
const std::string kRefusalPrefix = "ПОМИЛКА: Не вдалося встановити зв'язок на мосту - ";
const std::string kErrorPrefix = "ПОМИЛКА: Виняток підключення - ";
const std::string kForwardClosedLine =
    "AdminForwardThread exception: EIdConnClosedGracefully: Connection Closed Gracefully.";

// "[hh:nn:ss] [Admin Server] " with a valid time of day.
bool IsStampAndTag(const std::string &AHead) {
    // Checks a two-digit number from 00 to AMost. Both characters are known to be digits before
    // stoi runs, so it cannot throw; the casts keep bytes above 127 from reaching isdigit as
    // negative values.
    auto digits = [&](std::size_t AAt, int AMost) {
        return std::isdigit(static_cast<unsigned char>(AHead[AAt])) &&
               std::isdigit(static_cast<unsigned char>(AHead[AAt + 1])) && std::stoi(AHead.substr(AAt, 2)) <= AMost;
    };
    // The length is tested first because the later checks index into the string. 26 is the 9
    // characters of "[hh:nn:ss" plus the 17 of the tag with its brackets and spaces.
    return AHead.size() == 26 && AHead[0] == '[' && digits(1, 23) && AHead[3] == ':' && digits(4, 59) &&
           AHead[6] == ':' && digits(7, 59) && AHead.compare(9, 17, "] [Admin Server] ") == 0;
}

// Bridge behaviours, each the script of one accepted connection.
std::string ReadRequest(TTestSocket &ABridgeSide) {
    return ABridgeSide.ReadLine();
}

void EchoUntilClosed(TTestSocket &ASocket) {
    // The 100 ms are just a polling step: a time-out goes round again, and anything other than
    // data or a time-out ends the loop. There is no overall limit, so a test must close its client
    // or stop the tunnel to let the script finish.
    for (;;) {
        std::string data;
        int result = ASocket.ReadSome(data, 65536, 100);
        if (result == TTestSocket::kGotData)
            ASocket.SendAll(data);
        else if (result != TTestSocket::kTimedOut)
            return;
    }
}

void AcceptAndEcho(TTestSocket &ABridgeSide, int) {
    ReadRequest(ABridgeSide);
    ABridgeSide.SendAll("OK\r\n");
    EchoUntilClosed(ABridgeSide);
}

using TunnelTest = TTunnelFixture;

TEST_F(TunnelTest, ReplyDecidesBetweenRelayingAndRefusal) {
    // A complete line that starts with "OK" is accepted, whatever follows it. Case and a leading
    // space matter, and "OK" without a line end before the close is a refusal with an empty
    // reason.
    static const struct {
        std::string Reply;
        bool CloseAfterReply;
        bool Accepted;
        std::string Reason;
    } cases[] = {
        {"OK\n", false, true, ""},
        {"OK\r\n", false, true, ""},
        {"OK, joined\r\n", false, true, ""},
        {"ok\r\n", false, false, "ok"},
        {" OK\r\n", false, false, " OK"},
        {"\r\n", false, false, ""},
        {"NO_SUCH_KASSA\r\n", false, false, "NO_SUCH_KASSA"},
        {"OK", true, false, ""},
    };
    StartTunnel([&](TTestSocket &ABridgeSide, int ANumber) {
        const auto &c = cases[ANumber];
        ReadRequest(ABridgeSide);
        ABridgeSide.SendAll(c.Reply);
        if (c.CloseAfterReply)
            ABridgeSide.Close();
        EchoUntilClosed(ABridgeSide);
    });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Reply);
        TTestSocket local = ConnectLocal();
        bool closed = false;
        if (c.Accepted) {
            local.SendAll("ping");
            EXPECT_EQ("ping", local.ReadExactly(4)) << "relayed, and no text of our own before it";
        } else {
            EXPECT_EQ(kRefusalPrefix + c.Reason + "\r\n", local.ReadUntilClosed(closed));
            EXPECT_TRUE(closed);
            EXPECT_TRUE(Log.WaitFor("] [Admin Server] Підключення відхилено Bridge: " + c.Reason));
        }
        local.Close();
        // The log keeps the lines of earlier rows, so the row at index 3 waits for the fourth end
        // line.
        EXPECT_TRUE(Log.WaitFor("] [Admin Server] Сесію клієнта закрито.", static_cast<int>(&c - cases) + 1));
    }
}

TEST_F(TunnelTest, RefusalReasonIsShownWithoutPasswordOrControlBytes) {
    // Each occurrence of the password becomes three stars, so two in a row give six. Control bytes
    // turn into four visible characters such as \x1B, while the bytes of Cyrillic text pass
    // unchanged.
    static const struct {
        // The row with a zero byte states its length, 10, because a string built from the bare
        // literal would end at that byte.
        std::string Reply, Shown;
    } cases[] = {
        {"ERR bad request: REQ_CONNECT|kassa_1|pw-S3cret", "ERR bad request: REQ_CONNECT|kassa_1|***"},
        {"pw-S3cretpw-S3cret!", "******!"},
        {"\x1B]0;title\x07\x1B[2K\rMist", "\\x1B]0;title\\x07\\x1B[2K\\x0DMist"},
        {std::string("cut\0here\x7F\t", 10), "cut\\x00here\\x7F\\x09"},
        {"Каса 5 не в мережі", "Каса 5 не в мережі"},
    };
    StartTunnel([&](TTestSocket &ABridgeSide, int ANumber) {
        ReadRequest(ABridgeSide);
        ABridgeSide.SendAll(cases[ANumber].Reply + "\r\n");
        EchoUntilClosed(ABridgeSide);
    });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Shown);
        TTestSocket local = ConnectLocal();
        bool closed = false;
        EXPECT_EQ(kRefusalPrefix + c.Shown + "\r\n", local.ReadUntilClosed(closed));
        EXPECT_TRUE(Log.WaitFor("] [Admin Server] Підключення відхилено Bridge: " + c.Shown));
        EXPECT_TRUE(Log.WaitFor("] [Admin Server] Сесію клієнта закрито.", static_cast<int>(&c - cases) + 1));
    }
}

TEST_F(TunnelTest, StartRefusesLineBreaksInIdOrPassword) {
    // CR and LF are refused alone as well as together, and in either field. The first row shows
    // why: what follows the break would read as a second complete request.
    static const struct {
        std::string KassaId, Password, Message;
    } cases[] = {
        {"shop1\r\nREQ_CONNECT|shop2|guess", kPassword, "Computer ID contains a line break."},
        {"shop1\nx", kPassword, "Computer ID contains a line break."},
        {"shop1\rx", kPassword, "Computer ID contains a line break."},
        {"shop1", "pw\r\nREQ_CONNECT|shop2|x", "Bridge password contains a line break."},
    };
    TFakeBridge bridge([](TTestSocket &ABridgeSide, int) { ReadRequest(ABridgeSide); });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Message);
        const int port = UnusedPort();
        TVornuAdminTunelServer tunnel({port, "127.0.0.1", bridge.Port(), c.KassaId, c.Password});
        try {
            tunnel.Start();
            ADD_FAILURE() << "started";
        } catch (const EIdException &error) {
            EXPECT_STREQ("ETunnelLineBreak", error.ClassName());
            EXPECT_EQ(c.Message, error.what());
        }
        // The line-break check throws before Start creates its server, so a second call checks
        // again. After a failed bind the server exists and a second call returns quietly instead.
        EXPECT_THROW(tunnel.Start(), ETunnelLineBreak) << "refused again, never started";
        EXPECT_NO_THROW(tunnel.Stop());
        // Uses the same port while the refused tunnel still exists, so it can start only if that
        // one never bound it.
        TVornuAdminTunelServer sound({port, "127.0.0.1", bridge.Port(), "shop1", kPassword});
        EXPECT_NO_THROW(sound.Start()) << "the refused start left the port free";
    }
    // The sound tunnels did listen, but no client came to them, so they had no reason to connect
    // either.
    EXPECT_EQ(0, bridge.Connections());
}

TEST_F(TunnelTest, RequestLineCarriesIdAndPasswordByteForByte) {
    // The separator inside an ID is not escaped: "a|b" goes out as it stands and adds a third bar
    // to the line.
    for (const std::string kassa : {"kassa_1", "a|b", "Каса 7"}) {
        std::string request;
        // The script ends once it has the request, so the join fails and the tunnel closes the
        // local connection; that is what ends the read below.
        StartTunnel([&](TTestSocket &ABridgeSide, int) { request = ReadRequest(ABridgeSide); }, kassa);
        TTestSocket local = ConnectLocal();
        bool closed = false;
        local.ReadUntilClosed(closed);
        EXPECT_TRUE(Log.WaitFor("] [Admin Server] Запит зв'язку з Касою \"" + kassa + "\"..."));
        StopTunnelAndBridge();
        EXPECT_EQ("REQ_CONNECT|" + kassa + "|" + kPassword + "\r\n", request);
    }
}

TEST_F(TunnelTest, EmptyPasswordStillSendsBothSeparators) {
    std::string request;
    // Assembled by hand because this test needs a password other than the fixture's usual one.
    Bridge = std::make_unique<TFakeBridge>([&](TTestSocket &ABridgeSide, int) { request = ReadRequest(ABridgeSide); });
    LocalPort = UnusedPort();
    Tunnel = std::make_unique<TVornuAdminTunelServer>(TTunnelSettings{LocalPort, "127.0.0.1", Bridge->Port(), "k", ""});
    Tunnel->Start();
    TTestSocket local = ConnectLocal();
    bool closed = false;
    local.ReadUntilClosed(closed);
    StopTunnelAndBridge();
    EXPECT_EQ("REQ_CONNECT|k|\r\n", request);
}

TEST_F(TunnelTest, FailedJoinSendsOneErrorLineAndCloses) {
    // Both the client's text and the log line must carry Message. In the first row it spans two
    // lines, with the line break inside the error text.
    const struct {
        const char *Situation;
        TFakeBridge::TScript Script; // nullptr: nothing listens on the bridge port
        std::string Message;
        int NotBeforeMs; // the reply's time-out: the error cannot come sooner
    } cases[] = {
        {"bridge refuses connections", nullptr, "Socket Error # 10061\r\nConnection refused.", 0},
        {"bridge closes before answering", [](TTestSocket &ABridgeSide, int) { ReadRequest(ABridgeSide); },
         "Connection Closed Gracefully.", 0},
        {"answer too long",
         [](TTestSocket &ABridgeSide, int) {
             ReadRequest(ABridgeSide);
             // No line end is sent, so the tunnel has to give up by length; the read that follows
             // keeps the connection open, or the close might be reported instead.
             ABridgeSide.SendAll(std::string(20000, 'O'));
             ABridgeSide.ReadFor(kTestWaitMs);
         },
         "Max line length exceeded.", 0},
        // Silent until the tunnel gives up and closes its side, however late that comes on a busy machine.
        {"no answer at all",
         [](TTestSocket &ABridgeSide, int) {
             ReadRequest(ABridgeSide);
             ABridgeSide.ReadFor(30000);
         },
         "Read Timeout", 5000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Situation);
        if (c.Script)
            StartTunnel(c.Script);
        else
            StartTunnelTo(UnusedPort());
        TTestSocket local = ConnectLocal();
        // The clock starts after the local connect, by when the tunnel may already be at work, so
        // the measured time can fall a little short of the real wait. Rows with a NotBeforeMs of 0
        // get a bound of -50 ms, which always holds; only the silent bridge is really timed, at
        // 4950 ms or more.
        const auto connected = steady_clock::now();
        bool closed = false;
        EXPECT_EQ(kErrorPrefix + c.Message + "\r\n", local.ReadUntilClosed(closed, 20000));
        EXPECT_TRUE(closed);
        // A timer may end up to a clock tick early.
        EXPECT_GE(duration_cast<milliseconds>(steady_clock::now() - connected).count(), c.NotBeforeMs - 50);
        EXPECT_TRUE(Log.WaitFor("] [Admin Server] Помилка: " + c.Message));
        StopTunnelAndBridge();
    }
}

// A bridge sending one byte now and then without a line end: the reply line as a whole has its deadline, and Stop
// ends such a handshake at once instead of waiting for it.
TEST_F(TunnelTest, TricklingReplyEndsAtItsDeadlineOrAtStop) {
    auto trickle = [](TTestSocket &ABridgeSide, int) {
        ReadRequest(ABridgeSide);
        const auto until = steady_clock::now() + seconds(30);
        // A byte about every 200 ms would satisfy a limit that starts anew with each receive; only
        // a deadline for the whole line ends this. Sending fails once the tunnel has closed, and
        // the 30 seconds bound the script otherwise.
        while (steady_clock::now() < until && ABridgeSide.SendAll("O"))
            ABridgeSide.ReadFor(200); // ends early once the tunnel has closed its side
    };
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "Stop during the handshake" : "deadline");
        StartTunnel(trickle);
        TTestSocket local = ConnectLocal();
        // This line shows that the session has reached its request, so the Stop below falls into
        // the wait for the reply.
        ASSERT_TRUE(Log.WaitFor("Запит зв'язку з Касою \"kassa_1\"..."));
        bool closed = false;
        if (stop) {
            EXPECT_NO_THROW(Tunnel->Stop());
            EXPECT_EQ(1, Log.Count("Помилка: Disconnected.")) << "ended by the stop, not by the deadline";
            EXPECT_EQ(1, Log.Count("Сесію клієнта закрито.")) << "before Stop returned";
        } else {
            EXPECT_EQ(kErrorPrefix + "Read Timeout\r\n", local.ReadUntilClosed(closed, 15000));
            EXPECT_TRUE(closed);
        }
        StopTunnelAndBridge();
        // The second round expects exactly one end line and waits for the request line, so the
        // first round's lines must be gone.
        Log.Clear();
    }
}

#ifndef _WIN32
// A bridge whose accept queue is full drops the session's SYN, so its connect waits; Stop must end that wait at once
// instead of waiting out the connect time-out.
TEST_F(TunnelTest, StopEndsABridgeConnectThatWaits) {
    // The zeroed port lets the system choose a free one; getsockname then writes the chosen port
    // back for the fillers and the tunnel to use.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const int full = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(0, bind(full, reinterpret_cast<sockaddr *>(&address), length));
    // A backlog of 0 asks for the shortest queue the system allows, so a few connections fill it.
    ASSERT_EQ(0, listen(full, 0));
    ASSERT_EQ(0, getsockname(full, reinterpret_cast<sockaddr *>(&address), &length));
    std::vector<int> fillers; // never accepted: they fill the queue and wait behind it
    for (int i = 0; i < 3; ++i) {
        // Non-blocking, because the connects that find the queue full would otherwise hold up the
        // test itself. Their results are ignored: pending is as good as connected here.
        fillers.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        connect(fillers.back(), reinterpret_cast<sockaddr *>(&address), length);
    }
    const int bridgePort = ntohs(address.sin_port);
    StartTunnelTo(bridgePort);
    TTestSocket local = ConnectLocal();
    // The line announces the connect, so from here on the session is at the wait that Stop has to
    // break.
    ASSERT_TRUE(Log.WaitFor("Підключення до Bridge Server за адресою 127.0.0.1:" + std::to_string(bridgePort) + "..."));
    EXPECT_NO_THROW(Tunnel->Stop());
    EXPECT_EQ(1, Log.Count("Помилка: Disconnected.")) << "ended by the stop, not by the connect time-out";
    EXPECT_EQ(1, Log.Count("Сесію клієнта закрито.")) << "before Stop returned";
    for (int filler : fillers)
        close(filler);
    close(full);
}
#endif

TEST_F(TunnelTest, SessionLogsEveryStepWithTimeAndTag) {
    StartTunnel(AcceptAndEcho);
    TTestSocket local = ConnectLocal();
    local.SendAll("x");
    // The echo proves that the relay ran before the client closes, so the log must hold the line
    // about the established bridge.
    EXPECT_EQ("x", local.ReadExactly(1));
    local.Close();
    ASSERT_TRUE(Log.WaitFor("Сесію клієнта закрито."));
    // The list is complete and in order. The client's ordinary close shows up as a "Connection
    // Closed Gracefully" error line, followed by the end line.
    const std::string expected[] = {
        "Прийнято вхідне підключення.",
        "Підключення до Bridge Server за адресою 127.0.0.1:" + std::to_string(Bridge->Port()) + "...",
        "Запит зв'язку з Касою \"kassa_1\"...",
        "Міст успішно встановлено.",
        "Помилка: Connection Closed Gracefully.",
        "Сесію клієнта закрито.",
    };
    auto lines = Log.Lines();
    // Asserted rather than expected, since the loop below uses the index of a log line to read the
    // expected texts.
    ASSERT_EQ(std::size(expected), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(IsStampAndTag(lines[i].substr(0, 26))) << lines[i];
        EXPECT_EQ(expected[i], lines[i].substr(26)) << lines[i];
    }
}

// Beside other tunnels the lines say whose they are; the switch reaches sessions that already run.
TEST_F(TunnelTest, SessionLinesNameTheComputerWhileAskedTo) {
    StartTunnel(AcceptAndEcho, "Каса 2");
    TTestSocket first = ConnectLocal();
    first.SendAll("a");
    EXPECT_EQ("a", first.ReadExactly(1));
    // The session has already relayed a byte, so its end line can carry the name only if the
    // switch is read when a line is written.
    Tunnel->NameComputerInLog(true);
    first.Close();
    ASSERT_TRUE(Log.WaitFor("] [Admin Server Каса 2] Сесію клієнта закрито."));
    Tunnel->NameComputerInLog(false);
    TTestSocket second = ConnectLocal();
    second.SendAll("b");
    EXPECT_EQ("b", second.ReadExactly(1));
    second.Close();
    ASSERT_TRUE(Log.WaitFor("Сесію клієнта закрито.", 2));
    std::vector<std::string> heads;
    // Cuts out the part between the time and the message: position 9 is the bracket after
    // "[hh:nn:ss", and the length runs up to the message's first word.
    for (const std::string &line : Log.Lines())
        if (line.find("Сесію клієнта закрито.") != std::string::npos)
            heads.push_back(line.substr(9, line.find("Сесію") - 9));
    EXPECT_EQ(heads, (std::vector<std::string>{"] [Admin Server Каса 2] ", "] [Admin Server] "}));
}

TEST_F(TunnelTest, RelaysRandomBytesBothWaysAtOnce) {
    // Each direction carries 3 MiB, 3145728 bytes, from a seed of its own, so an echo of one
    // stream cannot pass for the other.
    const std::string up = RandomBytes(3 << 20, 1), down = RandomBytes(3 << 20, 2);
    std::string bridgeGot;
    StartTunnel([&](TTestSocket &ABridgeSide, int) {
        ReadRequest(ABridgeSide);
        ABridgeSide.SendAll("OK\r\n");
        // Both ends send from a separate thread. If they sent first and read afterwards, full
        // buffers in both directions could leave each waiting for the other.
        std::thread sender([&] { ABridgeSide.SendAll(down); });
        bridgeGot = ABridgeSide.ReadExactly(up.size(), 20000);
        bool closed = false;
        ABridgeSide.ReadUntilClosed(closed, 20000); // closing first would make the tunnel start a new run
        sender.join();
    });
    TTestSocket local = ConnectLocal();
    std::thread sender([&] { local.SendAll(up); });
    EXPECT_TRUE(local.ReadExactly(down.size(), 20000) == down) << "bridge to local";
    sender.join();
    local.Close();
    // Stop would cut off what is still on its way; the session's own end comes after the last byte.
    EXPECT_TRUE(Log.WaitFor("Сесію клієнта закрито.", 1, 20000));
    StopTunnelAndBridge();
    EXPECT_TRUE(bridgeGot == up) << "local to bridge: " << bridgeGot.size() << " of " << up.size() << " bytes";
}

TEST_F(TunnelTest, BytesBeforeTheAnswerAndBehindTheReplyLineAreRelayed) {
    // Atomic because the script sets them on the bridge's thread while the test owns them.
    std::atomic<bool> earlyArrived{false}, answeredAfterEarly{false};
    TTestLatch spoken; // the local client's bytes wait in the tunnel's socket
    StartTunnel([&](TTestSocket &ABridgeSide, int) {
        ReadRequest(ABridgeSide);
        // The answer is held back until the client has sent "EARLY", so those bytes reach the
        // tunnel before the join is decided.
        answeredAfterEarly = spoken.Wait(20000);
        // Sent in one call, so the first bytes of the stream can arrive in the same receive as the
        // reply line and must not be dropped with it.
        ABridgeSide.SendAll("OK\r\nBEHIND");
        earlyArrived = ABridgeSide.ReadExactly(5) == "EARLY";
        EchoUntilClosed(ABridgeSide);
    });
    TTestSocket local = ConnectLocal();
    local.SendAll("EARLY");
    // Released after the send, never before it; otherwise the bridge could answer first and the
    // test would miss its case.
    spoken.CountDown();
    EXPECT_EQ("BEHIND", local.ReadExactly(6));
    local.Close();
    EXPECT_TRUE(Log.WaitFor("Сесію клієнта закрито."));
    StopTunnelAndBridge();
    EXPECT_TRUE(answeredAfterEarly);
    EXPECT_TRUE(earlyArrived);
}

// Only while no byte has gone either way: SessionEndTest has the bridge that spoke first.
TEST_F(TunnelTest, BridgeClosingFirstStartsANewRunOnTheSameConnection) {
    // Connection 0 is dropped right after "OK" when the script returns; later ones echo.
    StartTunnel([](TTestSocket &ABridgeSide, int ANumber) {
        ReadRequest(ABridgeSide);
        ABridgeSide.SendAll("OK\r\n");
        if (ANumber > 0)
            EchoUntilClosed(ABridgeSide);
    });
    TTestSocket local = ConnectLocal();
    // The second run logs this line again although the local client connected once, which makes it
    // the sign that the new run has begun.
    EXPECT_TRUE(Log.WaitFor("Прийнято вхідне підключення.", 2));
    local.SendAll("again");
    EXPECT_EQ("again", local.ReadExactly(5)) << "through the second bridge connection";
    EXPECT_EQ(2, Bridge->Connections());
    EXPECT_EQ(1, Log.Count(kForwardClosedLine));
    EXPECT_EQ(0, Log.Count("Помилка: Connection Closed Gracefully.")) << "the first run ended without an error";
}

TEST_F(TunnelTest, NoByteIsLostWhenASideClosesRightAfterSending) {
    const std::string burst = RandomBytes(1 << 20, 3);
    std::string bridgeReceived;
    const struct {
        const char *Situation;
        bool BridgeSends;
        bool InReplyPacket;
    } cases[] = {
        {"bridge sends and closes", true, false},
        {"bridge sends behind its reply line and closes", true, true},
        {"local client sends and closes", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Situation);
        // Declared inside the loop, so each case has a fresh latch. The script refers to it, so
        // the bridge has to be stopped before the case ends.
        TTestLatch bridgeGone;
        StartTunnel([&](TTestSocket &ABridgeSide, int ANumber) {
            ReadRequest(ABridgeSide);
            if (ANumber > 0)
                return; // the re-run after the bridge's close
            if (c.BridgeSends) {
                // With InReplyPacket the burst directly follows the line end in a single send, so
                // its start may be read along with the reply.
                ABridgeSide.SendAll(c.InReplyPacket ? "OK\r\n" + burst : "OK\r\n");
                if (!c.InReplyPacket)
                    ABridgeSide.SendAll(burst);
                // Close comes before the latch, so the client starts reading only after the bridge
                // has gone and the tunnel must deliver what was still under way.
                ABridgeSide.Close();
                bridgeGone.CountDown();
                return;
            }
            ABridgeSide.SendAll("OK\r\n");
            bool closed = false;
            bridgeReceived = ABridgeSide.ReadUntilClosed(closed, 20000);
        });
        TTestSocket local = ConnectLocal();
        if (c.BridgeSends) {
            // The socket buffers on the way hold the burst: the bridge has sent it all and closed before we read.
            EXPECT_TRUE(bridgeGone.Wait(20000)) << "the bridge could not send the burst without our reading";
            EXPECT_TRUE(local.ReadExactly(burst.size(), 20000) == burst);
        } else {
            // Earlier cases have left their own end lines in the log, so the wait below is for one
            // more than there are now.
            const int ended = Log.Count("Сесію клієнта закрито.");
            local.SendAll(burst);
            local.Close();
            ASSERT_TRUE(Log.WaitFor("Сесію клієнта закрито.", ended + 1, 20000));
            Bridge.reset(); // its script has stored what it received
            EXPECT_TRUE(bridgeReceived == burst) << bridgeReceived.size() << " of " << burst.size();
        }
        local.Close();
        StopTunnelAndBridge();
    }
}

// The bridge still talks when the local client's last bytes go out: closing the bridge connection with its bytes
// unread must not reset it before it has taken ours.
TEST_F(TunnelTest, LastLocalBytesReachABridgeThatIsStillSending) {
    const std::string last = RandomBytes(1 << 20, 4);
    std::string bridgeReceived;
    StartTunnel([&](TTestSocket &ABridgeSide, int) {
        ReadRequest(ABridgeSide);
        ABridgeSide.SendAll("OK\r\n");
        std::atomic<bool> done{false};
        std::thread talker([&] {
            const std::string chatter(4096, 'c');
            // Keeps bytes flowing toward the tunnel while it finishes, so some can be unread at
            // its close. The loop ends when told to or when a send fails.
            while (!done && ABridgeSide.SendAll(chatter))
                std::this_thread::sleep_for(milliseconds(5));
        });
        std::this_thread::sleep_for(milliseconds(300)); // a slow reader: our bytes wait in the tunnel's socket
        bool closed = false;
        bridgeReceived = ABridgeSide.ReadUntilClosed(closed, 20000);
        // Set before the join, as a talker whose sends still succeed would otherwise never end.
        done = true;
        talker.join();
    });
    TTestSocket local = ConnectLocal();
    const int ended = Log.Count("Сесію клієнта закрито.");
    // Drains the chatter on the client side; left unread it would fill the buffers and could block
    // the tunnel's sending to the client.
    std::thread reader([&] {
        bool closed = false;
        local.ReadUntilClosed(closed, 20000);
    });
    local.SendAll(last);
    // Ends only the sending half: the tunnel sees the end of the client's data while the client
    // can still receive.
    local.ShutdownSend();
    EXPECT_TRUE(Log.WaitFor("Сесію клієнта закрито.", ended + 1, 20000));
    reader.join();
    StopTunnelAndBridge();
    EXPECT_TRUE(bridgeReceived == last) << bridgeReceived.size() << " of " << last.size();
}

TEST_F(TunnelTest, StartOnAHeldPortFailsAndStopStillSucceeds) {
    TTestListener holder;
    // The bridge port is never used, since the start fails before any client can connect.
    TVornuAdminTunelServer tunnel({holder.Port(), "127.0.0.1", 7500, "k", kPassword});
    try {
        tunnel.Start();
        ADD_FAILURE() << "started";
    } catch (const EIdException &error) {
        EXPECT_STREQ("EIdCouldNotBindSocket", error.ClassName());
        EXPECT_STREQ("Could not bind socket. Address and port are already in use.", error.what());
    }
    // Start stores its server before activating it, so after the failed bind this call finds one
    // and returns at once. The first Stop below takes it away and the second has nothing left to
    // do.
    EXPECT_NO_THROW(tunnel.Start()) << "a failed tunnel is not started again";
    EXPECT_NO_THROW(tunnel.Stop());
    EXPECT_NO_THROW(tunnel.Stop());
}

TEST_F(TunnelTest, StopClosesLiveSessionsAndWaitsForThem) {
    StartTunnel(AcceptAndEcho);
    Tunnel->Start(); // a second Start changes nothing
    constexpr int kSessions = 20;
    std::vector<TTestSocket> locals;
    for (int i = 0; i < kSessions; ++i) {
        locals.push_back(ConnectLocal());
        locals.back().SendAll("hi");
        // The round trip shows that this session is relaying, so Stop meets twenty live sessions
        // rather than some still joining.
        EXPECT_EQ("hi", locals.back().ReadExactly(2));
    }
    Tunnel->Stop();
    EXPECT_EQ(kSessions, Log.Count("Сесію клієнта закрито.")) << "every session ended before Stop returned";
    for (auto &local : locals) {
        bool closed = false;
        local.ReadUntilClosed(closed, 1000);
        EXPECT_TRUE(closed);
    }
}

TEST(TunnelLog, WithoutOnLogLinesGoToStandardOutputOnlyInAConsoleProgram) {
    TVornuAdminTunelServer tunnel({0, "h", 1, "k", kPassword});
    // One capture spans both calls, so the comparison at the end also proves that "dropped" was
    // not written.
    testing::internal::CaptureStdout();
    tunnel.Log("dropped");
    SetConsoleLogFallback(true);
    tunnel.Log("Каса line");
    // The switch is global to the program, so it is put back for the tests that follow.
    SetConsoleLogFallback(false);
    EXPECT_EQ("Каса line\n", testing::internal::GetCapturedStdout());
}

#ifdef _WIN32
// The C runtime honours TZ and the system's clock does not: engine lines must show the time the window's own lines
// show, whatever TZ says.
TEST(TunnelLog, TimeStampIsTheSystemsLocalTimeWhateverTzSays) {
    // In this notation the sign is reversed: XYZ-7 is seven hours ahead of UTC. A stamp made
    // through the C runtime's local time would follow it and differ from the system's on a machine
    // set to another zone.
    _putenv("TZ=XYZ-7");
    _tzset();
    // The two start out different, so the loop reads both clocks at least once.
    std::string stamp = "none", system;
    for (int attempt = 0; attempt < 5 && stamp != system; ++attempt) { // a second may turn between the two reads
        SYSTEMTIME now;
        GetLocalTime(&now);
        char text[16];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", now.wHour, now.wMinute, now.wSecond);
        system = text;
        stamp = LogTimeStamp();
    }
    // Clears the variable and has the runtime read it again, so later tests do not run in the
    // invented zone.
    _putenv("TZ=");
    _tzset();
    EXPECT_EQ(system, stamp);
}
#endif

} // namespace
