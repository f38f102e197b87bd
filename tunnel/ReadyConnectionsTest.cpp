// Bridge connections made ready ahead of the clients: what the bridge sees of them, how they are replaced, and that
// sessions and counters go on as without them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "TunnelTestFixture.h"

namespace {

using namespace std::chrono;
using TClock = steady_clock;

const std::string kRequest = std::string("REQ_CONNECT|kassa_1|") + kTunnelTestPassword + "\r\n";

// A session line that tells of a failure other than the client's usual close.
bool IsFailureLine(const std::string &ALine) {
    return ALine.find("Помилка") != std::string::npos &&
           ALine.find("Помилка: Connection Closed Gracefully.") == std::string::npos;
}

void EchoUntilClosedOrSilent(TTestSocket &ASocket) {
    std::string data;
    while (ASocket.ReadSome(data, 65536, kTestSendWaitMs) == TTestSocket::kGotData) {
        ASocket.SendAll(data);
        data.clear();
    }
}

// What the bridge saw of each connection: when it came, and every byte until the tunnel closed it.
class TBridgeRecord {
public:
    int Accepted(TClock::time_point AAt) {
        std::lock_guard<std::mutex> guard(FLock);
        FAccepted.push_back(AAt);
        FBytes.emplace_back();
        FChanged.notify_all();
        return static_cast<int>(FAccepted.size()) - 1;
    }
    void Received(int AConnection, const std::string &AData, bool AClosed) {
        std::lock_guard<std::mutex> guard(FLock);
        FBytes[AConnection] += AData;
        if (AClosed)
            ++FClosed;
        FChanged.notify_all();
    }
    bool WaitForConnections(int ACount, int ATimeoutMs = kTestWaitMs) {
        std::unique_lock<std::mutex> lock(FLock);
        return FChanged.wait_for(lock, milliseconds(ATimeoutMs),
                                 [&] { return static_cast<int>(FAccepted.size()) >= ACount; });
    }
    bool WaitForClosed(int ACount, int ATimeoutMs = kTestWaitMs) {
        std::unique_lock<std::mutex> lock(FLock);
        return FChanged.wait_for(lock, milliseconds(ATimeoutMs), [&] { return FClosed >= ACount; });
    }
    std::vector<TClock::time_point> AcceptTimes() {
        std::lock_guard<std::mutex> guard(FLock);
        return FAccepted;
    }
    std::string Bytes(int AConnection) {
        std::lock_guard<std::mutex> guard(FLock);
        return FBytes.at(AConnection);
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<TClock::time_point> FAccepted;
    std::vector<std::string> FBytes;
    int FClosed = 0;
};

class ReadyConnectionsTest : public TTunnelFixture {
protected:
    void StartWithReady(TFakeBridge::TScript AScript, int ACount, int AMaxSeconds = kDefaultReadyMaxSeconds) {
        Bridge = std::make_unique<TFakeBridge>(std::move(AScript));
        LocalPort = UnusedPort();
        TTunnelSettings settings{LocalPort, "127.0.0.1", Bridge->Port(), "kassa_1", kTunnelTestPassword};
        settings.Ready = {ACount, AMaxSeconds};
        Tunnel = std::make_unique<TVornuAdminTunelServer>(settings);
        Tunnel->OnLog = Log.Sink();
        Tunnel->Start();
    }
    // A bridge that records every connection; with a request line it answers OK and echoes.
    TFakeBridge::TScript RecordingEchoBridge() {
        return [this](TTestSocket &ABridgeSide, int) {
            const int number = Record.Accepted(TClock::now());
            std::string line = ABridgeSide.ReadLine(kNoTimeLimit);
            Record.Received(number, line, false);
            if (line != kRequest) {
                std::string rest;
                Record.Received(number, "", ABridgeSide.ReadToEnd(rest, kTestSendWaitMs) != TTestSocket::kTimedOut);
                return;
            }
            ABridgeSide.SendAll("OK\r\n");
            EchoUntilClosedOrSilent(ABridgeSide);
            Record.Received(number, "", true);
        };
    }
    // One session from connect to echo and close.
    void EchoThrough(const std::string &AData) {
        TTestSocket local = ConnectLocal();
        ASSERT_TRUE(local.SendAll(AData));
        EXPECT_EQ(AData, local.ReadExactly(AData.size()));
    }
    TBridgeRecord Record;
};

TEST_F(ReadyConnectionsTest, ReadyConnectionCarriesNothingUntilAClientTakesItAndAnotherIsOpenedBehind) {
    StartWithReady(RecordingEchoBridge(), 1);
    ASSERT_TRUE(Record.WaitForConnections(1));
    const TTunnelStats before = Tunnel->Stats(); // a ready connection is no session
    EXPECT_EQ(0u, before.SessionsTotal);
    EXPECT_EQ(0, before.SessionsOpen);
    EXPECT_EQ(0u, Log.Lines().size());
    EchoThrough("ping");
    ASSERT_TRUE(Record.WaitForConnections(2)); // the one behind
    EXPECT_TRUE(Log.WaitFor("Сесію клієнта закрито."));
    EXPECT_EQ(1u, Tunnel->Stats().SessionsTotal); // the one behind is none either
    Tunnel->Stop();
    ASSERT_TRUE(Record.WaitForClosed(2));
    // The session's request line is the first byte its connection ever carried; the one behind carried none.
    EXPECT_EQ(kRequest, Record.Bytes(0));
    EXPECT_EQ("", Record.Bytes(1));
    EXPECT_EQ(2, Bridge->Connections());
}

TEST_F(ReadyConnectionsTest, StopClosesEveryReadyConnectionAtOnce) {
    StartWithReady(RecordingEchoBridge(), kMostReadyConnections + 2); // more than the most counts as the most
    ASSERT_TRUE(Record.WaitForConnections(kMostReadyConnections));
    Tunnel->Stop();
    // Each is closed by Stop itself: the bridge waits for bytes without a limit.
    ASSERT_TRUE(Record.WaitForClosed(kMostReadyConnections));
    EXPECT_EQ(kMostReadyConnections, Bridge->Connections());
    for (int i = 0; i < kMostReadyConnections; ++i)
        EXPECT_EQ("", Record.Bytes(i)) << i;
    EXPECT_EQ(0u, Tunnel->Stats().SessionsTotal);
    EXPECT_EQ(0u, Log.Lines().size());
}

// A bridge that closes connections left idle: each ready one dies young, silently, and the next waits a pause that
// doubles from 100 ms; sessions are still served, by the fresh path.
TEST_F(ReadyConnectionsTest, BridgeThatClosesIdleConnectionsCostsNoLineAndPacesTheReplacements) {
    const struct {
        const char *What;
        int IdleMs;
        int Connections;
    } cases[] = {{"closed after 1 s", 1000, 3}, {"closed at once", 20, 5}};
    for (const auto &c : cases) {
        TBridgeRecord record;
        StartWithReady(
            [&record, idle = c.IdleMs](TTestSocket &ABridgeSide, int) {
                const int number = record.Accepted(TClock::now());
                std::string line = ABridgeSide.ReadLine(idle);
                if (line != kRequest) {
                    record.Received(number, line, true);
                    return; // closes it
                }
                ABridgeSide.SendAll("OK\r\n");
                EchoUntilClosedOrSilent(ABridgeSide);
            },
            1);
        ASSERT_TRUE(record.WaitForConnections(c.Connections, 20000)) << c.What;
        TTestSocket local = ConnectLocal();
        ASSERT_TRUE(local.SendAll("x"));
        EXPECT_EQ("x", local.ReadExactly(1)) << c.What;
        local.Close();
        EXPECT_TRUE(Log.WaitFor("Сесію клієнта закрито.")) << c.What;
        Tunnel->Stop();
        Bridge.reset();
        const std::vector<TClock::time_point> times = record.AcceptTimes();
        // A loaded machine can only lengthen the gaps, so each is at least its lifetime and its pause.
        for (int i = 1; i < c.Connections; ++i)
            EXPECT_GE(times[i] - times[i - 1], milliseconds(c.IdleMs + (100 << (i - 1)) - 5))
                << c.What << ", connection " << i;
        for (const std::string &line : Log.Lines())
            EXPECT_FALSE(IsFailureLine(line)) << c.What << ": " << line;
        EXPECT_EQ(1u, Tunnel->Stats().SessionsTotal) << c.What;
        Log.Clear();
    }
}

// The bridge's close of an idle connection may cross the request on the way, as an orderly close or as a reset: the
// session asks again on a connection of its own, and the client sees nothing of it.
TEST_F(ReadyConnectionsTest, ReadyConnectionClosedUnderTheRequestIsReplacedByAFreshConnect) {
    const struct {
        const char *What;
        bool Reset;
    } cases[] = {{"closed", false}, {"reset", true}};
    for (const auto &c : cases) {
        TBridgeRecord record;
        StartWithReady(
            [&record, reset = c.Reset](TTestSocket &ABridgeSide, int ANumber) {
                record.Accepted(TClock::now());
                std::string line = ABridgeSide.ReadLine(kNoTimeLimit);
                if (ANumber == 0) {
                    if (reset)
                        ABridgeSide.Reset();
                    return; // closed without an answer
                }
                if (line == kRequest) {
                    ABridgeSide.SendAll("OK\r\n");
                    EchoUntilClosedOrSilent(ABridgeSide);
                }
            },
            1);
        ASSERT_TRUE(record.WaitForConnections(1)) << c.What;
        EchoThrough("hello");
        EXPECT_TRUE(Log.WaitFor("Сесію клієнта закрито.")) << c.What;
        for (const std::string &line : Log.Lines())
            EXPECT_FALSE(IsFailureLine(line)) << c.What << ": " << line;
        EXPECT_EQ(0u, Tunnel->Stats().SessionsUnreachable) << c.What;
        Tunnel->Stop();
        Bridge.reset();
        Log.Clear();
    }
}

} // namespace
