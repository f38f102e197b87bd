// Each tunnel's list of its sessions: what a live one shows, how each ended one ended, the bound on the ended ones
// under churn, and ending one session while the others and the listener go on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "TestLatch.h"
#include "TunnelTestFixture.h"

namespace {

using namespace std::chrono;


// The address the tunnel lists for a client is the port on the test's own end of the connection,
// so this text matches TSessionView::Client. It has to be taken while the socket is still open, so
// tests that close the socket keep the text first.
std::string ClientOf(const TTestSocket &ASocket) {
    return "127.0.0.1:" + std::to_string(local_port(ASocket.Handle()));
}

class SessionListTest : public TTunnelFixture {
protected:
    // The session of the client with that address, once it shows live, ended, or either.
    std::optional<TSessionView> SessionOf(const std::string &AClient, std::optional<bool> ALive = true) {
        // Polled, because a session is listed on the tunnel's own threads and not by the time the
        // client's connect returns. The result is empty when nothing matched before Eventually
        // gave up, so callers assert it before reading it. With ALive empty a live or an ended
        // session will do.
        std::optional<TSessionView> found;
        Eventually([&] {
            for (const TSessionView &view : Tunnel->Sessions())
                if (view.Client == AClient && (!ALive || view.Live == *ALive))
                    found = view;
            return found.has_value();
        });
        return found;
    }
    // The echo coming back proves that the join was accepted and both directions carry bytes. A
    // byte counter may still be read a moment too early, so tests poll the counters after it.
    std::string Echoed(TTestSocket &ALocal, const std::string &AData) {
        ALocal.SendAll(AData);
        return ALocal.ReadExactly(AData.size());
    }
};

TEST_F(SessionListTest, LiveSessionsShowTheirClientsStatesAndBytesAsTheyGrow) {
    StartTunnel(AnswerThenEcho());
    TTestSocket first = ConnectLocal(), second = ConnectLocal();
    ASSERT_EQ("hello", Echoed(first, "hello"));
    ASSERT_EQ("hi", Echoed(second, "hi"));
    auto one = SessionOf(ClientOf(first)), two = SessionOf(ClientOf(second));
    ASSERT_TRUE(one && two);
    EXPECT_NE(one->Id, two->Id);
    // "hello" is 5 bytes each way through the echoing bridge. The 10 of "more bytes" later bring
    // both counters to 15.
    EXPECT_TRUE(Eventually([&] {
        auto now = SessionOf(ClientOf(first));
        return now && now->BytesToBridge == 5 && now->BytesFromBridge == 5;
    }));
    EXPECT_EQ(TSessionState::Relaying, one->State);
    EXPECT_TRUE(one->TlsProtocol.empty());
    ASSERT_EQ("more bytes", Echoed(first, "more bytes"));
    EXPECT_TRUE(Eventually([&] {
        auto now = SessionOf(ClientOf(first));
        return now && now->BytesToBridge == 15 && now->BytesFromBridge == 15 && now->Duration >= one->Duration;
    })) << "the live figures follow the relay";
    const std::vector<TSessionView> views = Tunnel->Sessions();
    ASSERT_EQ(2u, views.size());
    EXPECT_EQ(one->Id, views[0].Id) << "in the order they started";
    const TTunnelStats stats = Tunnel->Stats();
    // 15 bytes of the first session and 2 of the second, while both are still live.
    EXPECT_EQ(17u, stats.BytesToBridge) << "the tunnel's totals count the live sessions' bytes";
    EXPECT_EQ(17u, stats.BytesFromBridge);
    // Kept before Close, since a closed socket has no port left to ask for.
    const std::string firstClient = ClientOf(first);
    first.Close();
    auto ended = SessionOf(firstClient, false);
    ASSERT_TRUE(ended);
    EXPECT_EQ(15u, ended->BytesToBridge);
    EXPECT_EQ(one->Id, ended->Id);
    // The first session's 15 bytes have moved from the live part of the sum to the tunnel's
    // counters. Counted in both places the total would be 32, and in neither 2.
    EXPECT_EQ(17u, Tunnel->Stats().BytesToBridge) << "an ended session's bytes stay in the totals once";
}

// How each way of ending shows among the ended sessions, and the observer hears each once.
struct TEndCase {
    const char *Name;
    // Goes into the tunnel's HalfOpenSeconds. Only the half-open row sets it, to 1, since that row
    // has to sit the limit out.
    int HalfOpenSeconds;
    // A bridge connection's script, told when the session has ended; none: no bridge listens.
    std::function<void(TTestSocket &, TTestLatch &)> Bridge;
    // Runs on the test's thread once the session has been listed. An ASSERT inside it leaves only
    // this function, and the test goes on to wait for the end.
    std::function<void(TTestSocket &, std::uint64_t, TVornuAdminTunelServer &)> Client; // ends the session
    TSessionEnd End;
    // Where it is empty, the test checks only that the password does not appear in the text.
    std::string EndText; // expected within the end's text; empty: none
};

// GoogleTest finds this by argument lookup and names a failing case by it, instead of dumping the
// bytes of the struct.
void PrintTo(const TEndCase &ACase, std::ostream *AOut) {
    *AOut << ACase.Name;
}

// Takes the request line first and then answers with the "OK" that BridgeReplyAccepts looks for at
// the start of a reply.
void Accept(TTestSocket &ABridge) {
    ABridge.ReadLine();
    ABridge.SendAll("OK\r\n");
}

// Only the wait matters here, so both the bytes read and the closed flag are dropped.
void ReadToClose(TTestSocket &ASocket) {
    bool closed = false;
    ASocket.ReadUntilClosed(closed);
}

// Ends the client's sending direction but keeps its receiving one, so the session is left
// half-open until the tunnel closes the connection.
void HalfCloseAndWait(TTestSocket &ALocal, std::uint64_t, TVornuAdminTunelServer &) {
    ALocal.SendAll("x");
    ALocal.ShutdownSend();
    ReadToClose(ALocal);
}

// In each row the two scripts together fix which side ends first, because the end reported depends
// on that order and not only on who closed.
const TEndCase kEndCases[] = {
    {"client closed", 0, [](TTestSocket &ABridge, TTestLatch &) { Accept(ABridge), ReadToClose(ABridge); },
     [](TTestSocket &ALocal, std::uint64_t, TVornuAdminTunelServer &) {
         ALocal.SendAll("x");
         ALocal.Close();
     },
     TSessionEnd::ClientClosed, ""},
    {"bridge closed", 0,
     [](TTestSocket &ABridge, TTestLatch &) {
         Accept(ABridge);
         // The client's byte has to arrive before the bridge ends its side. A client that has sent
         // nothing when the bridge closes is joined afresh, as the fresh join test below shows,
         // and the session would not end.
         ABridge.ReadExactly(1);
         ABridge.ShutdownSend();
         ReadToClose(ABridge);
     },
     [](TTestSocket &ALocal, std::uint64_t, TVornuAdminTunelServer &) {
         ALocal.SendAll("x");
         // The client closes only after it has seen the bridge's end, so the bridge's direction is
         // the first to finish and the end is BridgeClosed.
         ReadToClose(ALocal);
         ALocal.Close();
     },
     TSessionEnd::BridgeClosed, ""},
    {"refused", 0,
     [](TTestSocket &ABridge, TTestLatch &) {
         ABridge.ReadLine();
         // Puts the password and a control byte into the refusal. The expected text has the
         // password as *** and the byte spelled out as \x01, so the row checks both the masking
         // and the escaping.
         ABridge.SendAll(std::string("NO for ") + kTunnelTestPassword + "\x01\r\n");
     },
     [](TTestSocket &ALocal, std::uint64_t, TVornuAdminTunelServer &) { ReadToClose(ALocal); },
     TSessionEnd::Refused, "NO for ***\\x01"},
    {"no answer", 0, nullptr, [](TTestSocket &ALocal, std::uint64_t, TVornuAdminTunelServer &) { ReadToClose(ALocal); },
     TSessionEnd::NoAnswer, "Socket Error # 10061"},
    // The bridge takes the client's half-close and then neither sends nor closes.
    {"half-open limit", 1,
     [](TTestSocket &ABridge, TTestLatch &AEnded) {
         Accept(ABridge);
         // Returns when the client's half-close has come through. The wait after it keeps the
         // bridge's side open and silent until the observer has heard the end, because returning
         // from the script would close that side and give another end.
         ReadToClose(ABridge);
         AEnded.Wait(kTestWaitMs * 2);
     },
     HalfCloseAndWait,
     TSessionEnd::HalfOpenLimit, ""},
    {"administrator", 0, [](TTestSocket &ABridge, TTestLatch &) { Accept(ABridge), ReadToClose(ABridge); },
     [](TTestSocket &ALocal, std::uint64_t AId, TVornuAdminTunelServer &ATunnel) {
         ALocal.SendAll("x");
         // The session may have been found while it was still Joining. Waiting for Relaying makes
         // the administrator's close meet a running relay and not the handshake. The row has one
         // client, so its session is at index 0.
         ASSERT_TRUE(Eventually([&] { return ATunnel.Sessions().at(0).State == TSessionState::Relaying; }));
         EXPECT_TRUE(ATunnel.EndSession(AId));
         ReadToClose(ALocal);
     },
     TSessionEnd::EndedByAdministrator, ""},
    {"tunnel stopped", 0, [](TTestSocket &ABridge, TTestLatch &) { Accept(ABridge), ReadToClose(ABridge); },
     [](TTestSocket &ALocal, std::uint64_t, TVornuAdminTunelServer &ATunnel) {
         ALocal.SendAll("x");
         ASSERT_TRUE(Eventually([&] { return ATunnel.Sessions().at(0).State == TSessionState::Relaying; }));
         ATunnel.Stop();
     },
     TSessionEnd::TunnelStopped, ""},
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// beside the fixture's own.
class SessionEndKindTest : public SessionListTest, public testing::WithParamInterface<TEndCase> {};

TEST_P(SessionEndKindTest, AnEndedSessionSaysHowItEnded) {
    const TEndCase &endCase = GetParam();
    // The observer runs on the session's thread while the test's thread reads what it heard, so
    // both take this lock.
    std::mutex lock;
    std::vector<TSessionView> heard;
    TTestLatch ended;
    auto observe = [&](const TSessionView &AView) {
        std::lock_guard<std::mutex> guard(lock);
        // Stored before the count-down, so whoever the latch releases finds the view already in
        // place.
        heard.push_back(AView);
        ended.CountDown();
    };
    // A row without a bridge script starts no bridge, and the settings below then name an unused
    // port. The connect is refused there, which is Winsock's error 10061.
    if (endCase.Bridge)
        Bridge = std::make_unique<TFakeBridge>([&](TTestSocket &ASide, int) { endCase.Bridge(ASide, ended); });
    LocalPort = UnusedPort();
    TTunnelSettings settings{LocalPort, "127.0.0.1", Bridge ? Bridge->Port() : UnusedPort(), "kassa_1",
                             kTunnelTestPassword};
    settings.HalfOpenSeconds = endCase.HalfOpenSeconds;
    Tunnel = std::make_unique<TVornuAdminTunelServer>(settings);
    Tunnel->OnLog = Log.Sink();
    // Set before Start, because a session can end on its own thread as soon as the listener
    // accepts.
    Tunnel->OnSessionEnded = observe;
    Tunnel->Start();
    TTestSocket local = ConnectLocal();
    // Kept now, since some rows close the socket before the ended session is looked up.
    const std::string client = ClientOf(local);
    auto live = SessionOf(client, std::nullopt); // a failed join may have ended it already
    ASSERT_TRUE(live);
    endCase.Client(local, live->Id, *Tunnel);
    ASSERT_TRUE(ended.Wait(kTestWaitMs * 2));
    auto gone = SessionOf(client, false);
    ASSERT_TRUE(gone);
    EXPECT_EQ(endCase.End, gone->End);
    if (endCase.EndText.empty())
        EXPECT_EQ(std::string::npos, gone->EndText.find(kTunnelTestPassword));
    else
        EXPECT_NE(std::string::npos, gone->EndText.find(endCase.EndText)) << gone->EndText;
    EXPECT_EQ(live->Id, gone->Id);
    EXPECT_TRUE(Log.WaitFor("] [Admin Server] Сесію клієнта закрито.")) << "the session's usual last line";
    // Stopping before the count gives a second report of the same end the chance to show up. In
    // the "tunnel stopped" row this is the second call of Stop.
    Tunnel->Stop();
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(1u, heard.size());
    EXPECT_EQ(endCase.End, heard[0].End);
    EXPECT_FALSE(heard[0].Live);
}

INSTANTIATE_TEST_SUITE_P(Ends, SessionEndKindTest, testing::ValuesIn(kEndCases),
                         [](const testing::TestParamInfo<TEndCase> &AInfo) {
                             // GoogleTest allows only letters, digits and underscores here, so
                             // "half-open limit" becomes "half_open_limit".
                             std::string name = AInfo.param.Name;
                             std::replace_if(name.begin(), name.end(), [](char c) { return !isalnum(c); }, '_');
                             return name;
                         });

TEST_F(SessionListTest, EndingOneSessionClosesOnlyItsClientAndTheListenerGoesOn) {
    StartTunnel(AnswerThenEcho());
    TTestSocket clients[3] = {ConnectLocal(), ConnectLocal(), ConnectLocal()};
    for (TTestSocket &client : clients)
        ASSERT_EQ("ping", Echoed(client, "ping"));
    const std::string middleClient = ClientOf(clients[1]);
    auto middle = SessionOf(middleClient);
    ASSERT_TRUE(middle);
    EXPECT_FALSE(Tunnel->EndSession(middle->Id + 1000)) << "no such session";
    ASSERT_TRUE(Tunnel->EndSession(middle->Id));
    bool closed = false;
    // An administrator's end is a bare close: the client reads no error text before it.
    EXPECT_EQ("", clients[1].ReadUntilClosed(closed));
    EXPECT_TRUE(closed);
    EXPECT_TRUE(Log.WaitFor("] [Admin Server] Сесію клієнта закрито."));
    ASSERT_TRUE(SessionOf(middleClient, false));
    // EndSession looks among live sessions only, so the id of one that is still listed as ended
    // gives false.
    EXPECT_FALSE(Tunnel->EndSession(middle->Id)) << "an ended session ends once";
    EXPECT_EQ("still", Echoed(clients[0], "still"));
    EXPECT_EQ("here", Echoed(clients[2], "here"));
    TTestSocket later = ConnectLocal();
    EXPECT_EQ("new", Echoed(later, "new")) << "the listener still accepts";
    EXPECT_EQ(1, Log.Count("] [Admin Server] Сесію клієнта закрито.")) << "only that session ended";
    int live = 0;
    for (const TSessionView &view : Tunnel->Sessions())
        live += view.Live;
    // The first and third clients and the later one. The middle session is still in the list but
    // adds 0.
    EXPECT_EQ(3, live);
}

TEST_F(SessionListTest, AFreshJoinAfterTheBridgesCloseStaysTheSameSession) {
    TTestLatch secondJoin;
    // ANumber counts the bridge's connections from 0. The first script returns right after its OK,
    // which closes that connection, and the second stays until the client's side closes.
    StartTunnel([&](TTestSocket &ABridge, int ANumber) {
        Accept(ABridge);
        if (ANumber > 0) {
            secondJoin.CountDown();
            ReadToClose(ABridge);
        }
    });
    TTestSocket local = ConnectLocal();
    ASSERT_TRUE(secondJoin.Wait(kTestWaitMs));
    // The latch tells only that the bridge has sent its OK. The tunnel's thread still has to read
    // it and set Relaying, hence the poll.
    ASSERT_TRUE(Eventually([&] {
        auto views = Tunnel->Sessions();
        return views.size() == 1 && views[0].Live && views[0].State == TSessionState::Relaying;
    })) << "one session across both joins";
    // The closing line is written once for each run, not once for each session, so it stands in
    // the log while the session is still live.
    EXPECT_EQ(1, Log.Count("] [Admin Server] Сесію клієнта закрито.")) << "the first run ended";
}

// Sessions begin and end from many threads while readers list them and read the totals: at most kEndedKept ended
// ones stay, the newest, and the totals never fall or lose a byte.
TEST_F(SessionListTest, TheEndedListStaysBoundedUnderChurnAndTheTotalsStayWhole) {
    StartTunnel(AnswerThenEcho());
    // 150 sessions in all, 50 more than the ended list keeps, so it must drop old ones while the
    // reader looks on.
    constexpr int kThreads = 6, kEach = 25;
    std::atomic<bool> churning{true};
    std::atomic<int> failures{0};
    std::thread reader([&] {
        std::uint64_t last = 0;
        while (churning) {
            std::size_t ended = 0;
            for (const TSessionView &view : Tunnel->Sessions())
                ended += !view.Live;
            // A session's bytes pass from its own counters to the tunnel's when it ends. A reading
            // between the two steps would miss them, and the total would fall below the last one.
            const std::uint64_t total = Tunnel->Stats().BytesToBridge;
            if (ended > TSessionList::kEndedKept || total < last)
                ++failures;
            last = total;
        }
    });
    std::vector<std::thread> clients;
    for (int t = 0; t < kThreads; ++t)
        clients.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                // The socket closes at the end of each pass, which ends its session and starts the
                // next one's turn.
                TTestSocket local = ConnectLocal();
                if (Echoed(local, "abcd") != "abcd")
                    ++failures;
            }
        });
    for (std::thread &client : clients)
        client.join();
    const int all = kThreads * kEach;
    EXPECT_TRUE(Log.WaitFor("] [Admin Server] Сесію клієнта закрито.", all, kTestWaitMs * 4));
    churning = false;
    reader.join();
    EXPECT_EQ(0, failures);
    // Each session leaves the live ones just after its last line.
    std::vector<TSessionView> views;
    EXPECT_TRUE(Eventually([&] {
        views = Tunnel->Sessions();
        return std::none_of(views.begin(), views.end(), [](const TSessionView &AView) { return AView.Live; });
    }));
    // The 50 oldest of the 150 are gone, and exactly 100 remain.
    ASSERT_EQ(TSessionList::kEndedKept, views.size());
    // 4 bytes of "abcd" for each of 150 sessions make 600. The sessions dropped from the list
    // still count, since the totals do not come from the kept views.
    EXPECT_EQ(4u * all, Tunnel->Stats().BytesToBridge);
    EXPECT_EQ(4u * all, Tunnel->Stats().BytesFromBridge);
    EXPECT_EQ(static_cast<std::uint64_t>(all), Tunnel->Stats().SessionsTotal);
}

} // namespace
