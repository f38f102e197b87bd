/*
 * Gives tests a client socket with timed reads and sends, a listener, and helpers for ports,
 * seeded bytes and HOST:PORT text. The reads meet in ReadInto, which hands out bytes kept behind
 * an earlier line before it touches the socket; the string readers loop over ReadSome under one
 * deadline for the whole call. Sends try first and wait only when the socket would block. A wake
 * signal, where one is set, ends the waits of reads and sends early, and the listener carries its
 * own for Accept.
 */
#include "TestPeer.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <stdexcept>

namespace {

using TClock = std::chrono::steady_clock;

// A negative time means no limit and becomes time_point::max(), the mark that MsLeft turns back
// into kNoTimeLimit.
TClock::time_point DeadlineIn(int ATimeoutMs) {
    return ATimeoutMs < 0 ? TClock::time_point::max() : TClock::now() + std::chrono::milliseconds(ATimeoutMs);
}

int MsLeft(TClock::time_point ADeadline) {
    if (ADeadline == TClock::time_point::max())
        return kNoTimeLimit;
    // The cast drops fractions, so 0.9 ms left counts as 0. A passed deadline also gives 0 and not
    // a negative number, since negative times mean no limit in DeadlineIn.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - TClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// AResult indexes kReasons in the order of TReadResult: kPeerClosed (1) gives "connection closed",
// kStopped (4) "stopped". A new enum value needs its text at the same position.
std::runtime_error Failure(const std::string &AWhat, int AResult) {
    static const char *const kReasons[] = {"", "connection closed", "connection reset", "timed out", "stopped"};
    return std::runtime_error(AWhat + ": " + kReasons[AResult]);
}

} // namespace

TTestSocket TTestSocket::TryConnect(int APort, int &AError, const std::string &AHost, int ATimeoutMs) {
    TIpv4Endpoint endpoint{};
    AError = resolve_ipv4(AHost, static_cast<std::uint16_t>(APort), endpoint);
    if (AError != 0)
        return TTestSocket();
    TTestSocket s(open_tcp_socket());
    if (!s.Valid() || !start_connect(s.FSocket, endpoint)) {
        AError = last_socket_error();
        return TTestSocket();
    }
    // Ready only says that the attempt has ended; its outcome is the socket's pending error, so a
    // refusal keeps its own number. Any other result of the wait is reported as a time-out.
    TWaitResult waited = wait_socket(s.FSocket, TWaitFor::Connected, ATimeoutMs);
    AError = waited == TWaitResult::Ready ? pending_socket_error(s.FSocket) : kWsaTimedOut;
    // On failure s stays behind and its destructor closes the handle. The std::move is needed
    // because the conditional operator would otherwise copy, and a class with declared moves has
    // no copy constructor.
    return AError == 0 ? std::move(s) : TTestSocket();
}

TTestSocket TTestSocket::Connect(int APort, const std::string &AHost, int ATimeoutMs) {
    int error = 0;
    TTestSocket s = TryConnect(APort, error, AHost, ATimeoutMs);
    if (!s.Valid())
        throw std::runtime_error("cannot connect to " + AHost + ":" + std::to_string(APort) + ", error " +
                                 std::to_string(error));
    return s;
}

// Leaves AOther without a handle, so that only one of the two destructors closes it. The stop
// signal is borrowed, not owned, and may stay set in both.
TTestSocket::TTestSocket(TTestSocket &&AOther) noexcept
    : FSocket(AOther.FSocket), FStop(AOther.FStop), FTimeoutMs(AOther.FTimeoutMs), FKept(std::move(AOther.FKept)) {
    AOther.FSocket = invalid_socket;
}

TTestSocket &TTestSocket::operator=(TTestSocket &&AOther) noexcept {
    // Without this check a self-assignment would close the very handle it is meant to keep.
    if (this != &AOther) {
        Close();
        FSocket = AOther.FSocket;
        FStop = AOther.FStop;
        FTimeoutMs = AOther.FTimeoutMs;
        FKept = std::move(AOther.FKept);
        AOther.FSocket = invalid_socket;
    }
    return *this;
}

// Repeating it does nothing, as the handle is invalid after the first call; the destructor relies
// on that after an explicit Close. Kept bytes go too, so a later read gives kPeerClosed and not
// old data.
void TTestSocket::Close() {
    if (FSocket != invalid_socket)
        close_socket(FSocket);
    FSocket = invalid_socket;
    FKept.clear();
}

void TTestSocket::Reset() {
    if (FSocket != invalid_socket) {
        // Has to be set while the handle is still open, as it changes what the close below does.
        reset_on_close(FSocket);
        close_socket(FSocket);
    }
    FSocket = invalid_socket;
    FKept.clear();
}

// FTimeoutMs limits each wait for room, not the whole transfer, so a slow peer that keeps taking
// bytes may need longer in total. After false, part of the data may already have gone out.
bool TTestSocket::SendAll(const char *AData, std::size_t ALength) {
    std::size_t sent = 0;
    while (sent < ALength) {
        if (FStop && FStop->Raised())
            return false;
        long count = send_some(FSocket, AData + sent, ALength - sent);
        if (count > 0) {
            sent += static_cast<std::size_t>(count);
            continue;
        }
        // The error is read right after send_some, before another call can change it. A real error
        // ends the transfer; only a full send buffer leads to the wait.
        if (!would_block(last_socket_error()) ||
            wait_socket(FSocket, TWaitFor::Writable, FTimeoutMs, FStop ? FStop->Handle() : invalid_socket) !=
                TWaitResult::Ready)
            return false;
    }
    return true;
}

// Can return kGotData with AGot at 0, so callers must look at AGot or simply ask again, as the
// loops below do.
int TTestSocket::ReadInto(char *ABuffer, std::size_t AMost, std::size_t &AGot, int ATimeoutMs) {
    AGot = 0;
    // Kept bytes need no wait and are handed out even after a stop. With 10 kept and AMost 4, four
    // go out and six stay.
    if (!FKept.empty()) {
        AGot = std::min(AMost, FKept.size());
        FKept.copy(ABuffer, AGot);
        FKept.erase(0, AGot);
        return kGotData;
    }
    if (FSocket == invalid_socket)
        return kPeerClosed;
    if (FStop && FStop->Raised())
        return kStopped;
    // After a receive that filled the buffer more is likely there: it is taken without a wait, so a busy relay costs
    // one call per receive; after a short one the wait comes first.
    long count = -1;
    if (FLastFilled)
        count = receive_some(FSocket, ABuffer, AMost);
    // A direct receive that found nothing falls back to the wait. One that met a close or a real
    // error skips it and is judged below.
    if (!FLastFilled || (count < 0 && would_block(last_socket_error()))) {
        switch (wait_socket(FSocket, TWaitFor::Readable, ATimeoutMs, FStop ? FStop->Handle() : invalid_socket)) {
        case TWaitResult::Ready:
            break;
        case TWaitResult::TimedOut:
            return kTimedOut;
        case TWaitResult::Woken:
            return kStopped;
        case TWaitResult::Failed:
            return kPeerReset;
        }
        count = receive_some(FSocket, ABuffer, AMost);
    }
    FLastFilled = count == static_cast<long>(AMost);
    if (count > 0) {
        AGot = static_cast<std::size_t>(count);
        return kGotData;
    }
    if (count == 0)
        return kPeerClosed;
    // The socket was reported readable but had nothing to give: no bytes and no error, so the
    // caller's loop asks again under its own deadline.
    return would_block(last_socket_error()) ? kGotData : kPeerReset;
}

int TTestSocket::ReadSome(std::string &AOut, std::size_t AMost, int ATimeoutMs) {
    char buffer[65536];
    std::size_t got = 0;
    // The smaller of the two sizes keeps the receive inside the buffer, so one call brings 65536
    // bytes at most. Without data got is 0 and AOut stays as it was.
    int result = ReadInto(buffer, std::min(AMost, sizeof buffer), got, ATimeoutMs);
    AOut.append(buffer, got);
    return result;
}

std::string TTestSocket::ReadLine(int ATimeoutMs, std::size_t AMost) {
    std::string line;
    const auto deadline = DeadlineIn(ATimeoutMs);
    std::size_t lf = std::string::npos;
    // The search stands first, so the last chunk is still looked through before the size or a
    // failed read ends the loop. The size is checked before each read: at exactly 16384 bytes
    // without an LF, up to 4096 more may still be taken.
    while ((lf = line.find('\n')) == std::string::npos && line.size() <= AMost &&
           ReadSome(line, 4096, MsLeft(deadline)) == kGotData) {
    }
    if (lf != std::string::npos) {
        // The rest was received before what FKept still holds, so it goes in front. With 5000
        // bytes kept and an LF at index 10, one read takes 4096; the 4085 behind the LF go before
        // the remaining 904.
        FKept = line.substr(lf + 1) + FKept;
        line.resize(lf + 1);
    }
    return line;
}

std::string TTestSocket::ReadExactly(std::size_t ALength, int ATimeoutMs) {
    std::string data;
    const auto deadline = DeadlineIn(ATimeoutMs);
    // Asks only for what is missing, so bytes behind the wanted ones stay for the next read.
    while (data.size() < ALength && ReadSome(data, ALength - data.size(), MsLeft(deadline)) == kGotData) {
    }
    return data;
}

std::string TTestSocket::ReadUntilClosed(bool &AClosed, int ATimeoutMs) {
    std::string data;
    const int result = ReadToEnd(data, ATimeoutMs);
    // A time-out or a stop leaves AClosed false, though data may hold bytes either way.
    AClosed = result == kPeerClosed || result == kPeerReset;
    return data;
}

int TTestSocket::ReadToEnd(std::string &AOut, int ATimeoutMs) {
    const auto deadline = DeadlineIn(ATimeoutMs);
    int result;
    while ((result = ReadSome(AOut, 65536, MsLeft(deadline))) == kGotData) {
    }
    return result;
}

std::string TTestSocket::ReadFor(int ATimeoutMs) {
    std::string data;
    const auto deadline = DeadlineIn(ATimeoutMs);
    while (ReadSome(data, 65536, MsLeft(deadline)) == kGotData) {
    }
    return data;
}

void TTestSocket::Send(const char *AData, std::size_t ALength) {
    if (!SendAll(AData, ALength))
        throw std::runtime_error("send failed, error " + std::to_string(last_socket_error()));
}

std::size_t TTestSocket::Receive(char *ABuffer, std::size_t AMost) {
    for (;;) {
        std::size_t got = 0;
        int result = ReadInto(ABuffer, AMost, got, FTimeoutMs);
        if (result == kPeerClosed)
            return 0;
        if (result != kGotData)
            throw Failure("receive", result);
        // Zero is this method's answer for a closed peer, so an empty kGotData goes round again,
        // with a fresh FTimeoutMs.
        if (got > 0)
            return got;
    }
}

void TTestSocket::ReceiveExactly(char *ABuffer, std::size_t ALength) {
    for (std::size_t done = 0; done < ALength;) {
        std::size_t got = Receive(ABuffer + done, ALength - done);
        if (got == 0)
            throw std::runtime_error("receive: connection closed early");
        done += got;
    }
}

TTestListener::TTestListener(int APort, const std::string &AAddress, int ABacklog) : FSocket(open_tcp_socket()) {
    TIpv4Endpoint endpoint{};
    if (FSocket != invalid_socket)
        allow_rebind_over_time_wait(FSocket);
    if (FSocket == invalid_socket || resolve_ipv4(AAddress, static_cast<std::uint16_t>(APort), endpoint) != 0 ||
        !bind_socket(FSocket, endpoint) || !listen_socket(FSocket, ABacklog)) {
        // Taken before close_socket, which could replace it.
        int error = last_socket_error();
        if (FSocket != invalid_socket)
            close_socket(FSocket);
        throw std::runtime_error("cannot listen on " + AAddress + ":" + std::to_string(APort) + ", error " +
                                 std::to_string(error));
    }
    // For APort 0 the system picks the number at the bind, so it has to be asked of the socket.
    FPort = local_port(FSocket);
}

TTestListener::~TTestListener() {
    close_socket(FSocket);
}

TTestSocket TTestListener::Accept(int ATimeoutMs) {
    // The signal is looked at again after the wait: when a connection and a stop come together,
    // the stop wins and nothing is accepted.
    if (FStop.Raised() || wait_socket(FSocket, TWaitFor::Readable, ATimeoutMs, FStop.Handle()) != TWaitResult::Ready ||
        FStop.Raised())
        return TTestSocket();
    return TTestSocket(accept_socket(FSocket));
}

int UnusedPort() {
    // The temporary listener is destroyed before the return, which frees the port; nothing
    // reserves it from then on.
    return TTestListener().Port();
}

bool PortIsTaken(int APort) {
    socket_t s = open_tcp_socket();
    TIpv4Endpoint endpoint{};
    resolve_ipv4("0.0.0.0", static_cast<std::uint16_t>(APort), endpoint);
    // Only "address in use" counts as taken; a bind that fails for another reason gives false.
    bool taken = !bind_socket(s, endpoint) && last_socket_error() == kWsaAddrInUse;
    close_socket(s);
    return taken;
}

int FreshPort() {
    // The first value lies in 20000 to 29999 and mixes random bits with the clock, so that
    // processes running at once start apart.
    static int next =
        20000 + static_cast<int>(
                    (std::random_device{}() ^ static_cast<unsigned>(TClock::now().time_since_epoch().count())) % 10000);
    do
        next = next >= 32000 ? 20000 : next + 7;
    while (PortIsTaken(next));
    return next;
}

// The standard fixes the sequence of mt19937, so the same seed gives the same bytes on every
// platform and a receiver can make them again to compare.
std::string RandomBytes(std::size_t ALength, unsigned ASeed) {
    std::mt19937 generator(ASeed);
    std::string bytes(ALength, '\0');
    for (auto &byte : bytes)
        byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

void SplitHostPort(const std::string &AText, std::string &AHost, int &APort) {
    // The last colon splits, so "a:b:80" gives host "a:b" and port 80. Text such as "x", ":80" or
    // "x:" is refused below.
    std::size_t colon = AText.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == AText.size())
        throw std::runtime_error("expected HOST:PORT, got " + AText);
    AHost = AText.substr(0, colon);
    APort = std::stoi(AText.substr(colon + 1));
    if (APort < 1 || APort > 65535)
        throw std::runtime_error("port out of range in " + AText);
}
