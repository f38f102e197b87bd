/*
 * Drives the far ends of network tests over sockets that are waited on before use, so that a
 * silent peer costs a test a bounded time instead of hanging it. The reading methods share one
 * primitive, ReadSome, and differ in when they stop; each turns its time-out into one deadline and
 * gives every round only what is left of it. The fake bridge accepts on one thread and runs its
 * script on a further thread per connection, and its destructor joins them all.
 */
#include "NetTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

using TClock = std::chrono::steady_clock;

namespace {
// Never negative, because a negative time-out means no limit to the wait; a deadline already
// passed gives 0, which only polls.
int MsLeft(TClock::time_point ADeadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - TClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}
} // namespace

TTestSocket TTestSocket::Connect(int APort, const char *AAddress) {
    socket_t s = open_tcp_socket();
    TIpv4Endpoint endpoint{};
    resolve_ipv4(AAddress, static_cast<std::uint16_t>(APort), endpoint);
    // The connect is only started here. Ready says that the attempt has ended, and the pending
    // error then tells whether it succeeded.
    if (s == invalid_socket || !start_connect(s, endpoint) ||
        wait_socket(s, TWaitFor::Connected, kTestWaitMs) != TWaitResult::Ready || pending_socket_error(s) != 0) {
        ADD_FAILURE() << "cannot connect to port " << APort;
        if (s != invalid_socket)
            close_socket(s);
        return TTestSocket();
    }
    return TTestSocket(s);
}

TTestSocket &TTestSocket::operator=(TTestSocket &&AOther) noexcept {
    // The socket held so far is closed first, and the other object is left invalid so that only
    // one of them closes the descriptor.
    Close();
    FSocket = AOther.FSocket;
    AOther.FSocket = invalid_socket;
    return *this;
}

void TTestSocket::Close() {
    if (FSocket != invalid_socket)
        close_socket(FSocket);
    FSocket = invalid_socket;
}

bool TTestSocket::SendAll(const std::string &AData) {
    std::size_t sent = 0;
    // One limit for the whole of AData, 20 seconds, however many partial sends it takes.
    const auto deadline = TClock::now() + std::chrono::milliseconds(kTestWaitMs * 4);
    while (sent < AData.size()) {
        long count = send_some(FSocket, AData.data() + sent, AData.size() - sent);
        if (count > 0) {
            sent += static_cast<std::size_t>(count);
            continue;
        }
        // Only a send that would block is tried again. On false, part of the data may already have
        // gone out.
        if (!would_block(last_socket_error()) || MsLeft(deadline) == 0)
            return false;
        // Waits in short slices so that the deadline is checked again at least about every 100 ms.
        wait_socket(FSocket, TWaitFor::Writable, 100);
    }
    return true;
}

int TTestSocket::ReadSome(std::string &AOut, std::size_t AMost, int ATimeoutMs) {
    if (FSocket == invalid_socket)
        return kPeerClosed;
    // Any outcome other than Ready is reported as a time-out.
    if (wait_socket(FSocket, TWaitFor::Readable, ATimeoutMs) != TWaitResult::Ready)
        return kTimedOut;
    char buffer[65536];
    long count = receive_some(FSocket, buffer, std::min(AMost, sizeof buffer));
    if (count > 0) {
        AOut.append(buffer, static_cast<std::size_t>(count));
        return kGotData;
    }
    if (count == 0)
        return kPeerClosed;
    // A wake-up without data counts as kGotData with nothing appended, so the callers' loops go on
    // until their deadline.
    return would_block(last_socket_error()) ? kGotData : kPeerReset;
}

std::string TTestSocket::ReadLine(int ATimeoutMs) {
    std::string line;
    const auto deadline = TClock::now() + std::chrono::milliseconds(ATimeoutMs);
    // Reads one byte at a time so that nothing after the LF is taken: of "ab\ncd" the "cd" stays
    // in the socket for the next read.
    while ((line.empty() || line.back() != '\n') && ReadSome(line, 1, MsLeft(deadline)) == kGotData) {
    }
    return line;
}

std::string TTestSocket::ReadExactly(std::size_t ALength, int ATimeoutMs) {
    std::string data;
    const auto deadline = TClock::now() + std::chrono::milliseconds(ATimeoutMs);
    // Asks only for the bytes still missing, which leaves any later ones unread.
    while (data.size() < ALength && ReadSome(data, ALength - data.size(), MsLeft(deadline)) == kGotData) {
    }
    return data;
}

std::string TTestSocket::ReadUntilClosed(bool &AClosed, int ATimeoutMs) {
    std::string data;
    const auto deadline = TClock::now() + std::chrono::milliseconds(ATimeoutMs);
    int result;
    while ((result = ReadSome(data, 65536, MsLeft(deadline))) == kGotData) {
    }
    // A reset counts as closed too; a time-out does not.
    AClosed = result == kPeerClosed || result == kPeerReset;
    return data;
}

std::string TTestSocket::ReadFor(int ATimeoutMs) {
    std::string data;
    const auto deadline = TClock::now() + std::chrono::milliseconds(ATimeoutMs);
    while (ReadSome(data, 65536, MsLeft(deadline)) == kGotData) {
    }
    return data;
}

TTestListener::TTestListener() : FSocket(open_tcp_socket()), FPort(0) {
    TIpv4Endpoint endpoint{};
    // Port 0 lets the system pick a free port, which is read back once the socket listens.
    resolve_ipv4("127.0.0.1", 0, endpoint);
    if (FSocket == invalid_socket || !bind_socket(FSocket, endpoint) || !listen_socket(FSocket, 64))
        ADD_FAILURE() << "cannot listen on 127.0.0.1";
    else
        FPort = local_port(FSocket);
}

TTestListener::~TTestListener() {
    if (FSocket != invalid_socket)
        close_socket(FSocket);
}

TTestSocket TTestListener::Accept(int ATimeoutMs) {
    if (wait_socket(FSocket, TWaitFor::Readable, ATimeoutMs) != TWaitResult::Ready)
        return TTestSocket();
    return TTestSocket(accept_socket(FSocket));
}

int UnusedPort() {
    // The temporary listener closes at the end of this statement, after its port was read.
    return TTestListener().Port();
}

TFakeBridge::TFakeBridge(TScript AScript) : FScript(std::move(AScript)) {
    FAcceptThread = std::thread([this] {
        while (!FStop) {
            // The short wait lets the loop notice FStop within about 50 ms when nobody connects.
            TTestSocket connection = FListener.Accept(50);
            if (!connection.Valid())
                continue;
            int number = FConnections++;
            std::lock_guard<std::mutex> guard(FLock);
            // The thread owns the connection, so the socket closes once the script has returned,
            // unless the script closed it before.
            FThreads.emplace_back([this, number, c = std::move(connection)]() mutable { FScript(c, number); });
        }
    });
}

TFakeBridge::~TFakeBridge() {
    FStop = true;
    // The accept thread goes first: after that nothing adds to FThreads, and the loop can walk it
    // without the lock. A script that does not return blocks this destructor.
    FAcceptThread.join();
    for (auto &thread : FThreads)
        thread.join();
}

std::string RandomBytes(std::size_t ALength, unsigned ASeed) {
    // The standard fixes this generator's sequence, so a seed gives the same bytes on every
    // platform.
    std::mt19937 generator(ASeed);
    std::string bytes(ALength, '\0');
    for (auto &byte : bytes)
        byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}
