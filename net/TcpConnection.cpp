#include "TcpConnection.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

using TClock = std::chrono::steady_clock;

// Holds the descriptor open for the length of one operation.
class TTcpConnection::TSocketUse {
public:
    explicit TSocketUse(TTcpConnection &AConnection) : FConnection(AConnection) {
        std::lock_guard<std::mutex> guard(FConnection.FLock);
        EverOpened = FConnection.FEverOpened;
        if (!FConnection.FOpen)
            return;
        ++FConnection.FUsers;
        Socket = FConnection.FSocket;
        Wake = FConnection.FWake;
        Abort = FConnection.FAbort;
    }
    ~TSocketUse() {
        if (Socket == invalid_socket)
            return;
        std::lock_guard<std::mutex> guard(FConnection.FLock);
        --FConnection.FUsers;
        FConnection.CloseWhenUnused();
    }
    TSocketUse(const TSocketUse &) = delete;
    TSocketUse &operator=(const TSocketUse &) = delete;

    socket_t Socket = invalid_socket;
    bool EverOpened = false;
    TWakeSignal *Wake = nullptr;
    TWakeSignal *Abort = nullptr;

private:
    TTcpConnection &FConnection;
};

TTcpConnection::TTcpConnection(socket_t AAcceptedSocket) {
    Attach(AAcceptedSocket);
}

TTcpConnection::~TTcpConnection() {
    Disconnect();
}

void TTcpConnection::Attach(socket_t ASocket) {
    std::lock_guard<std::mutex> guard(FLock);
    FSocket = ASocket;
    FEverOpened = true;
    FOpen = true;
}

void TTcpConnection::CloseWhenUnused() {
    if (!FOpen && FUsers == 0 && FSocket != invalid_socket) {
        close_socket(FSocket);
        FSocket = invalid_socket;
    }
}

void TTcpConnection::Disconnect() {
    std::lock_guard<std::mutex> guard(FLock);
    if (FOpen) {
        FOpen = false;
        shutdown_send(FSocket);
    }
    if (FWake)
        FWake->Raise();
    if (FAbort)
        FAbort->Raise();
    CloseWhenUnused();
}

void TTcpConnection::SetKeepAlive(const TKeepAlive &AKeepAlive) {
    TSocketUse use(*this);
    if (use.Socket != invalid_socket)
        set_keepalive(use.Socket, AKeepAlive);
}

void TTcpConnection::ShutdownSend() {
    TSocketUse use(*this);
    if (use.Socket != invalid_socket)
        shutdown_send(use.Socket);
}

void TTcpConnection::TieTo(TWakeSignal *AWake, TWakeSignal *AAbort) {
    std::lock_guard<std::mutex> guard(FLock);
    FWake = AWake;
    FAbort = AAbort;
    if (FEverOpened && !FOpen) { // a client tied before it connects is not closed yet
        if (FWake)
            FWake->Raise();
        if (FAbort)
            FAbort->Raise();
    }
}

void TTcpConnection::DisconnectGracefully(int ALingerMs) {
    {
        TSocketUse use(*this);
        if (use.Socket != invalid_socket) {
            shutdown_send(use.Socket);
            const auto deadline = TClock::now() + std::chrono::milliseconds(ALingerMs);
            char dropped[4096];
            while (FOpen && !FInputEnded && TClock::now() < deadline) {
                TWaitResult waited = wait_socket(use.Socket, TWaitFor::Readable, kCloseNoticeMs);
                if (waited == TWaitResult::Failed)
                    break;
                if (waited == TWaitResult::Ready) {
                    long received = receive_some(use.Socket, dropped, sizeof dropped);
                    if (received == 0 || (received < 0 && !would_block(last_socket_error())))
                        break;
                }
            }
        }
    }
    Disconnect();
}

TTcpConnection::TReceiveResult TTcpConnection::ReceiveIntoBuffer(int ATimeoutMs) {
    TSocketUse use(*this);
    if (use.Socket == invalid_socket)
        return TReceiveResult::PeerClosed;
    TWakeSignal *wake = use.Wake;
    const socket_t wakeHandle = wake ? wake->Handle() : invalid_socket;
    // Only a wait that a raised signal ends can be left in one piece.
    const bool wakeable = wakeHandle != invalid_socket;
    const bool limited = ATimeoutMs != kNoTimeLimit;
    const auto deadline = TClock::now() + std::chrono::milliseconds(limited ? ATimeoutMs : 0);
    for (bool waitFirst = !FLastReceiveFilled;; waitFirst = true) {
        if (!FOpen || FInputEnded)
            return TReceiveResult::PeerClosed;
        if (wake && wake->Raised())
            return TReceiveResult::TimedOut;
        if (waitFirst) {
            int slice = wakeable ? kNoTimeLimit : kCloseNoticeMs;
            if (limited) {
                // Rounded up: a remainder below one millisecond must not become a run of zero-length waits.
                auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
                slice = static_cast<int>(std::clamp<long long>(left, 0, wakeable ? INT_MAX : kCloseNoticeMs));
            }
            TWaitResult waited = wait_socket(use.Socket, TWaitFor::Readable, slice, wakeHandle);
            if (waited == TWaitResult::Failed)
                throw EIdSocketError(last_socket_error());
            if (waited == TWaitResult::TimedOut && limited && TClock::now() >= deadline)
                return TReceiveResult::TimedOut;
            if (waited != TWaitResult::Ready)
                continue;
        }

        if (FInputStart > 0) {
            std::memmove(FInput.get(), FInput.get() + FInputStart, InputBufferSize());
            FInputEnd -= FInputStart;
            FInputStart = 0;
        }
        std::size_t room = std::min(kReceiveSize, kInputCapacity - FInputEnd);
        if (room == 0)
            return TReceiveResult::Received; // full: the reader takes bytes before more are read
        long received = receive_some(use.Socket, FInput.get() + FInputEnd, room);
        FLastReceiveFilled = received == static_cast<long>(room);
        if (received > 0) {
            FInputEnd += static_cast<std::size_t>(received);
            return TReceiveResult::Received;
        }
        if (received == 0) {
            // The peer has finished sending; the socket stays open for what still goes its way.
            FInputEnded = true;
            return TReceiveResult::PeerClosed;
        }
        int error = last_socket_error();
        if (would_block(error))
            continue;
        // A connection whose receive failed carries nothing more either way.
        Disconnect();
        if (error == kWsaConnAborted || error == kWsaShutdown)
            return TReceiveResult::PeerClosed;
        throw EIdSocketError(error);
    }
}

void TTcpConnection::FailClosedUnlessBuffered() const {
    if (InputBufferSize() == 0)
        throw EIdConnClosedGracefully();
}

void TTcpConnection::ReceiveWithin(int ATimeoutMs) {
    if (Connected())
        ReceiveIntoBuffer(ATimeoutMs);
}

void TTcpConnection::ReadFromStack(int ATimeoutMs) {
    if (!Connected() || ReceiveIntoBuffer(ATimeoutMs) == TReceiveResult::PeerClosed)
        FailClosedUnlessBuffered();
}

void TTcpConnection::ReadBuffer(char *ABuffer, std::size_t ALength) {
    std::memcpy(ABuffer, FInput.get() + FInputStart, ALength);
    SkipBuffer(ALength);
}

void TTcpConnection::SkipBuffer(std::size_t ALength) {
    FInputStart += ALength;
    if (FInputStart == FInputEnd)
        FInputStart = FInputEnd = 0;
}

std::string TTcpConnection::ReadLn() {
    // One deadline for the whole line: a peer that sends a byte now and then cannot hold the reader for longer.
    const auto deadline = TClock::now() + std::chrono::milliseconds(std::max(FReadTimeoutMs, 0));
    std::size_t searched = 0; // leading buffered bytes already known to hold no LF
    for (;;) {
        const char *begin = FInput.get() + FInputStart, *end = FInput.get() + FInputEnd;
        const char *lf = std::find(begin + searched, end, '\n');
        if (static_cast<std::size_t>(lf - begin) > kMaxLineLength)
            throw EIdMaxLineLengthExceeded();
        if (lf != end) {
            std::string line(begin, lf);
            FInputStart += line.size() + 1;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        searched = static_cast<std::size_t>(end - begin);
        if (!Connected()) {
            // The peer closed inside a line: what came of it is no line at all.
            FailClosedUnlessBuffered();
            return std::string();
        }
        int left = kNoTimeLimit;
        if (FReadTimeoutMs != kNoTimeLimit) {
            left = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count());
            if (left <= 0)
                throw EIdReadTimeout();
        }
        if (ReceiveIntoBuffer(left) == TReceiveResult::TimedOut) {
            if (TiedSignalRaised())
                throw EIdClosedSocket();
            throw EIdReadTimeout();
        }
    }
}

socket_t TTcpConnection::TiedSignalHandle() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FWake ? FWake->Handle() : invalid_socket;
}

bool TTcpConnection::TiedSignalRaised() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FWake && FWake->Raised();
}

void TTcpConnection::WriteBuffer(const char *AData, std::size_t ALength) {
    TSocketUse use(*this);
    if (use.Socket == invalid_socket) {
        if (use.EverOpened)
            throw EIdConnClosedGracefully();
        throw EIdNotConnected();
    }
    TWakeSignal *abort = use.Abort;
    const socket_t abortHandle = abort ? abort->Handle() : invalid_socket;
    std::size_t sent = 0;
    while (sent < ALength) {
        if (!FOpen || (abort && abort->Raised()))
            throw EIdClosedSocket();
        long count = send_some(use.Socket, AData + sent, ALength - sent);
        if (count > 0) {
            sent += static_cast<std::size_t>(count);
            continue;
        }
        int error = last_socket_error();
        if (!FOpen)
            throw EIdClosedSocket();
        if (!would_block(error)) {
            // Nothing more can go this way: the connection counts as closed, so no new run starts on it.
            Disconnect();
            throw EIdSocketError(error);
        }
        // Only a wait that a raised signal ends can be left in one piece.
        const int slice = abortHandle != invalid_socket ? kNoTimeLimit : kCloseNoticeMs;
        if (wait_socket(use.Socket, TWaitFor::Writable, slice, abortHandle) == TWaitResult::Failed)
            throw EIdSocketError(last_socket_error());
    }
}

void TTcpConnection::WriteLn(const std::string &AText) {
    std::string line = AText + "\r\n";
    WriteBuffer(line.data(), line.size());
}

void TTcpClient::Connect(const std::string &AHost, int APort, int ATimeoutMs) {
    TIpv4Endpoint endpoint{};
    int error = 0;
    socket_t s = open_resolved_socket(AHost, APort, TOpenFor::Connect, endpoint, error);
    if (s == invalid_socket)
        throw EIdSocketError(error);
    const socket_t wakeHandle = TiedSignalHandle();
    if (!start_connect(s, endpoint))
        error = last_socket_error();
    else if (TWaitResult waited = wait_socket(s, TWaitFor::Connected, ATimeoutMs, wakeHandle);
             waited == TWaitResult::TimedOut || waited == TWaitResult::Woken) {
        close_socket(s);
        if (waited == TWaitResult::Woken)
            throw EIdClosedSocket(); // the tied signal ended the wait: the session is being closed
        throw EIdConnectTimeout();
    } else
        error = waited == TWaitResult::Failed ? last_socket_error() : pending_socket_error(s);
    if (error != 0) {
        close_socket(s);
        throw EIdSocketError(error);
    }
    Attach(s);
}
