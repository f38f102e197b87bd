/*
 * Checks the error texts and numbers, then drives real connections over loopback in which the test
 * itself plays the peer. Most connection tests build a TConnectedPair, make the peer send or
 * close, and then look at what the client returns, throws and still holds in its input buffer.
 * Failures are told apart by exception class, since callers depend on which one they get. Where an
 * operation could block for good, a second thread or a bounded wait lets the test report the
 * failure instead of hanging.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "TestPeer.h"
#include "TcpConnection.h"

namespace {

// The text is the number, a CRLF and the description. A number without a known description, such
// as 4711, keeps the CRLF and ends there.
TEST(IdExceptions, SocketErrorMessagesCarryWinsockNumberAndText) {
    const struct {
        int Number;
        const char *Message;
    } cases[] = {
        {10061, "Socket Error # 10061\r\nConnection refused."},
        {11001, "Socket Error # 11001\r\nHost not found."},
        {10054, "Socket Error # 10054\r\nConnection reset by peer."},
        {10053, "Socket Error # 10053\r\nSoftware caused connection abort."},
        {10060, "Socket Error # 10060\r\nConnection timed out."},
        {10038, "Socket Error # 10038\r\nSocket operation on non-socket."},
        {4711, "Socket Error # 4711\r\n"},
    };
    for (const auto &c : cases) {
        EIdSocketError error(c.Number);
        EXPECT_STREQ(c.Message, error.what());
        EXPECT_EQ(c.Number, error.LastError());
        EXPECT_STREQ("EIdSocketError", error.ClassName());
    }
}

#ifndef _WIN32
// The platform's numbers never reach a message: each becomes the Winsock number Windows reports in its place.
TEST(SocketErrors, PosixErrorsBecomeTheirWinsockNumbers) {
    // Two errno values may share one Winsock number: EPIPE and ECONNRESET both count as a reset by
    // the peer. A number outside the table, 4711, passes through unchanged.
    const struct {
        int Errno;
        int Winsock;
    } cases[] = {
        {ECONNRESET, kWsaConnReset},     {EPIPE, kWsaConnReset},
        {EAGAIN, kWsaWouldBlock},        {EINPROGRESS, kWsaInProgress},
        {ECONNREFUSED, kWsaConnRefused}, {ESHUTDOWN, kWsaShutdown},
        {EHOSTDOWN, kWsaHostDown},       {4711, 4711},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.Winsock, WinsockNumberOfErrno(c.Errno)) << "errno " << c.Errno;
}
#endif

// A client connected to a plain loopback listener; the test plays the peer.
struct TConnectedPair {
    TTestListener Listener;
    TTcpClient Client;
    TTestSocket Peer;
    TConnectedPair() {
        // One thread can do both steps: the system completes the handshake from the listener's
        // queue, so Connect returns before Accept is called.
        Client.Connect("127.0.0.1", Listener.Port());
        Peer = Listener.Accept();
    }
};

TEST(TcpConnection, ReadLnTakesOneLineAndKeepsWhatFollows) {
    const std::string longLine(16384, 'x'); // the longest line accepted before its LF
    // Only one CR before the LF is dropped, so "a\r\r\n" gives "a\r". A close after "OK" without
    // LF gives an empty line and leaves both bytes buffered, while a close with nothing buffered
    // throws. With 16384 bytes before the LF the line is accepted, with 16385 it fails, and 32768
    // bytes without any LF fail too.
    const struct {
        std::string Sent;
        bool CloseAfter;
        std::string Line;    // expected line, when no failure
        const char *Failure; // expected class name, or nullptr
        std::size_t LeftOver;
    } cases[] = {
        {"OK\r\n", false, "OK", nullptr, 0},
        {"OK\n", false, "OK", nullptr, 0},
        {"a\r\r\n", false, "a\r", nullptr, 0},
        {"OK\r\nBEHIND", false, "OK", nullptr, 6},
        {"\r\n", false, "", nullptr, 0},
        {"OK", true, "", nullptr, 2},
        {"", true, "", "EIdConnClosedGracefully", 0},
        {longLine + "\n", false, longLine, nullptr, 0},
        {longLine + "x\n", false, "", "EIdMaxLineLengthExceeded", 0},
        {longLine + longLine, false, "", "EIdMaxLineLengthExceeded", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Sent.substr(0, 20));
        TConnectedPair pair;
        ASSERT_TRUE(pair.Peer.SendAll(c.Sent));
        if (c.CloseAfter)
            pair.Peer.Close();
        try {
            std::string line = pair.Client.ReadLn();
            // Reached only when ReadLn returned, so a case that names a failure class is reported
            // here.
            EXPECT_EQ(nullptr, c.Failure);
            EXPECT_EQ(c.Line, line);
            EXPECT_EQ(c.LeftOver, pair.Client.InputBufferSize());
        } catch (const EIdException &error) {
            EXPECT_STREQ(c.Failure ? c.Failure : "(none)", error.ClassName()) << error.what();
        }
    }
}

TEST(TcpConnection, ReadLnTimesOutWhenNoByteArrives) {
    TConnectedPair pair;
    pair.Client.SetReadTimeout(200);
    // Bytes without an LF do not complete a line, so the 200 ms run out although something was
    // received.
    pair.Peer.SendAll("partial");
    try {
        pair.Client.ReadLn();
        ADD_FAILURE() << "no time-out";
    } catch (const EIdReadTimeout &error) {
        EXPECT_STREQ("Read Timeout", error.what());
    }
}

TEST(TcpConnection, ClosedConnectionFailsAsItWasClosed) {
    TTcpClient neverConnected;
    EXPECT_FALSE(neverConnected.Connected());
    // A connection that was never opened fails with a different class than one that was open and
    // then closed, as checked further down.
    EXPECT_THROW(neverConnected.WriteLn("x"), EIdNotConnected);

    TConnectedPair pair;
    pair.Peer.SendAll("abc");
    // Takes the peer's bytes off the socket before the close; closing with unread bytes would
    // reset the connection, and the peer would not see the orderly end expected below.
    pair.Client.ReadFromStack(kTestWaitMs);
    pair.Client.Disconnect();
    pair.Client.Disconnect();
    EXPECT_FALSE(pair.Client.Connected());
    std::string seen;
    EXPECT_EQ(TTestSocket::kPeerClosed, pair.Peer.ReadToEnd(seen)) << "the peer sees an orderly close, not a reset";
    EXPECT_EQ("", seen);

    EXPECT_NO_THROW(pair.Client.ReadFromStack(100)) << "bytes are still buffered";
    char bytes[3];
    pair.Client.ReadBuffer(bytes, 3);
    EXPECT_EQ("abc", std::string(bytes, 3));
    // With the three bytes taken nothing is buffered any more, so the same call that just
    // succeeded now reports the close.
    EXPECT_THROW(pair.Client.ReadFromStack(100), EIdConnClosedGracefully);
    EXPECT_THROW(pair.Client.WriteLn("x"), EIdConnClosedGracefully);
}

TEST(TcpConnection, PeerCloseIsSeenByTheReadThatReceivesIt) {
    TConnectedPair pair;
    pair.Peer.SendAll("tail");
    pair.Peer.Close();
    // TCP may deliver the four bytes in several pieces, so one read need not bring them all.
    while (pair.Client.InputBufferSize() < 4)
        pair.Client.ReadFromStack(kTestWaitMs);
    EXPECT_NO_THROW(pair.Client.ReadFromStack(kTestWaitMs)) << "the close arrives with bytes buffered";
    EXPECT_FALSE(pair.Client.Connected());
    EXPECT_EQ(4u, pair.Client.InputBufferSize());
}

// A reader that lets the buffer fill gets its read back at once, the rest left on the wire, instead of a wait for
// room that only it can make.
TEST(TcpConnection, ReadIntoAFullBufferReturnsAtOnceAndLeavesTheRestOnTheWire) {
    TConnectedPair pair;
    // The capacity is 16384 + 65536 = 81920 bytes, so 81930 are sent and exactly 10 must stay
    // behind once the buffer is full.
    const std::string sent(kInputCapacity + 10, 'f');
    // Sends from its own thread, because a send this large may block until the client reads.
    std::thread peer([&] { pair.Peer.SendAll(sent); });
    for (int reads = 0; pair.Client.InputBufferSize() < kInputCapacity && reads < 1000; ++reads)
        pair.Client.ReadFromStack(kTestWaitMs);
    EXPECT_EQ(kInputCapacity, pair.Client.InputBufferSize());
    // Runs without a time limit on another thread, so that a read that never returns shows up as
    // an expired wait_for rather than a hung test.
    std::future<void> full = std::async(std::launch::async, [&] { pair.Client.ReadFromStack(kNoTimeLimit); });
    bool returned = full.wait_for(std::chrono::milliseconds(kTestSendWaitMs)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "a read into a full buffer waits for room only its caller can make";
    EXPECT_EQ(kInputCapacity, pair.Client.InputBufferSize());
    std::vector<char> taken(kInputCapacity);
    pair.Client.ReadBuffer(taken.data(), taken.size());
    for (int reads = 0; returned && pair.Client.InputBufferSize() < 10 && reads < 1000; ++reads)
        pair.Client.ReadFromStack(kTestWaitMs);
    EXPECT_EQ(10u, pair.Client.InputBufferSize()) << "the rest comes after the reader took the buffer";
    if (!returned)
        pair.Client.Disconnect(); // ends the stuck read
    // Waits without get, so an exception that ended the read is not rethrown here before the peer
    // thread is joined.
    full.wait();
    peer.join();
}

TEST(TcpClient, ConnectToAClosedPortIsRefused) {
    TTcpClient client;
    try {
        client.Connect("127.0.0.1", UnusedPort());
        ADD_FAILURE() << "connected";
    } catch (const EIdSocketError &error) {
        // The Winsock number is expected on every platform, not the system's own errno value.
        EXPECT_STREQ("Socket Error # 10061\r\nConnection refused.", error.what());
    }
    EXPECT_FALSE(client.Connected());
}

#ifndef _WIN32
// Linux drops the handshake of a listener whose queue is full, so the connect hangs like one to an unreachable host.
TEST(TcpClient, ConnectGivesUpAfterItsTimeOut) {
    socket_t listener = open_tcp_socket();
    // Port 0 lets the system pick a free port, which local_port reads back after the bind.
    TIpv4Endpoint endpoint{};
    resolve_ipv4("127.0.0.1", 0, endpoint);
    ASSERT_TRUE(bind_socket(listener, endpoint) && listen_socket(listener, 0));
    const int port = local_port(listener);
    // Keeps the earlier clients connected so that they go on filling the queue; nobody accepts, so
    // within the eight attempts one is expected to find it full and time out after 300 ms.
    std::vector<std::unique_ptr<TTcpClient>> queued;
    bool timedOut = false;
    for (int i = 0; i < 8 && !timedOut; ++i) {
        queued.push_back(std::make_unique<TTcpClient>());
        try {
            queued.back()->Connect("127.0.0.1", port, 300);
        } catch (const EIdConnectTimeout &error) {
            EXPECT_STREQ("Connect timed out.", error.what());
            EXPECT_FALSE(queued.back()->Connected());
            timedOut = true;
        }
    }
    EXPECT_TRUE(timedOut);
    close_socket(listener);
}
#endif

// A read without a time limit ends through its signal alone: raised by another thread, or by a close from one. A byte
// sent after 5 s frees a read that missed its signal, and is then found in the buffer.
TEST(TcpConnection, ReadTiedToASignalEndsWhenTheSignalIsRaised) {
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed from another thread" : "signal raised by another thread");
        TConnectedPair pair;
        TWakeSignal signal;
        pair.Client.TieTo(&signal, nullptr);
        std::atomic<bool> readEnded{false};
        std::thread other([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (close)
                pair.Client.Disconnect();
            else
                signal.Raise();
            // Polls every 10 ms for up to 5 s, so a read that ended in time does not hold the test
            // up for the full wait.
            for (int waited = 0; waited < 5000 && !readEnded; waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pair.Peer.SendAll("x");
        });
        // A close with nothing buffered makes the read throw, whereas a raised signal alone just
        // ends the wait and leaves the connection open.
        if (close)
            EXPECT_THROW(pair.Client.ReadFromStack(kNoTimeLimit), EIdConnClosedGracefully);
        else
            EXPECT_NO_THROW(pair.Client.ReadFromStack(kNoTimeLimit));
        readEnded = true;
        other.join();
        EXPECT_EQ(0u, pair.Client.InputBufferSize()) << "the read ended only when the byte came";
        // The signal is declared after the pair and so is destroyed before it; the tie must be
        // gone by then, because a tied signal has to outlive its tie.
        pair.Client.TieTo(nullptr, nullptr);
    }
}

// One thread reads, one writes, a third closes: under TSan this shows races on the descriptor; everywhere it shows
// that both operations notice the close and fail inside the family.
TEST(TcpConnection, CloseFromAThirdThreadEndsReaderAndWriter) {
    // The different delays let the close fall at different moments: at 0 ms it may come before
    // either thread has started its first operation.
    for (int closeAfterMs : {0, 5, 40}) {
        TConnectedPair pair;
        std::atomic<bool> peerDone{false};
        std::thread peer([&] {
            const std::string data(1024, 'p');
            // Sending and receiving in turn keeps both directions moving, so the client's reader
            // has input and its writer finds room.
            while (!peerDone) {
                pair.Peer.SendAll(data);
                pair.Peer.ReadFor(1);
            }
        });
        std::atomic<int> ended{0};
        // Repeats the operation until it throws. Only the EIdException family is counted; another
        // exception would leave the thread function and end the whole process.
        auto expectFamily = [&](auto operation) {
            try {
                for (;;)
                    operation();
            } catch (const EIdException &) {
                ++ended;
            }
        };
        std::thread reader(expectFamily, [&] {
            pair.Client.ReadFromStack(100);
            char sink[4096];
            // Emptying the buffer is what lets the loop end: ReadFromStack does not report a close
            // while bytes are buffered. The min keeps each request within InputBufferSize, as
            // ReadBuffer requires.
            while (pair.Client.InputBufferSize() > 0)
                pair.Client.ReadBuffer(sink, std::min<std::size_t>(sizeof sink, pair.Client.InputBufferSize()));
        });
        const std::string chunk(4096, 'w');
        std::thread writer(expectFamily, [&] { pair.Client.WriteBuffer(chunk.data(), chunk.size()); });
        std::this_thread::sleep_for(std::chrono::milliseconds(closeAfterMs));
        pair.Client.Disconnect();
        reader.join();
        writer.join();
        // Set only after both client threads have ended, so the peer keeps up its traffic for as
        // long as they run.
        peerDone = true;
        peer.join();
        EXPECT_EQ(2, ended.load()) << "close after " << closeAfterMs << " ms";
    }
}

} // namespace
