/*
 * Gives sessions blocking, buffered reads and writes over a non-blocking socket, reached through a
 * byte stream that is plain or TLS. Socket operations register as users of the descriptor through
 * TSocketUse and wait in slices or on a tied signal, so a Disconnect from another thread can end
 * them. Disconnect marks the connection closed and wakes the waiters; the descriptor is closed
 * once its last user has left. Received bytes collect in FInput between FInputStart and FInputEnd,
 * where the read methods find them. FLock does not cover that buffer, so reading belongs to one
 * thread at a time.
 */
#include "TcpConnection.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

using TClock = std::chrono::steady_clock;

// Holds the descriptor open for the length of one operation.
class TTcpConnection::TSocketUse {
public:
    // A connection that is not open leaves Socket invalid and Stream null, which the callers test.
    // The signals are copied as plain pointers, so they must outlive the operation even if TieTo
    // replaces them meanwhile.
    explicit TSocketUse(TTcpConnection &AConnection) : FConnection(AConnection) {
        std::lock_guard<std::mutex> guard(FConnection.FLock);
        EverOpened = FConnection.FEverOpened;
        if (!FConnection.FOpen)
            return;
        ++FConnection.FUsers;
        Socket = FConnection.FSocket;
        Stream = FConnection.FStream.get();
        Wake = FConnection.FWake;
        Abort = FConnection.FAbort;
    }
    // Gives back only a use that was counted. After a Disconnect with two users, the first to
    // leave brings FUsers to 1 and the second to 0, which closes the descriptor.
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
    TByteStream *Stream = nullptr; // set exactly when Socket is
    bool EverOpened = false;
    TWakeSignal *Wake = nullptr;
    TWakeSignal *Abort = nullptr;

private:
    TTcpConnection &FConnection;
};

// Cuts a wait of ATimeoutMs (kNoTimeLimit: none) into the pieces one socket wait takes: a wait that a raised signal
// ends may be left in one piece, any other is cut into slices of kCloseNoticeMs so that it notices a close.
class TTcpConnection::TWaitSlices {
public:
    TWaitSlices(int ATimeoutMs, bool AWakeable)
        : FLimited(ATimeoutMs != kNoTimeLimit), FWakeable(AWakeable),
          FDeadline(TClock::now() + std::chrono::milliseconds(FLimited ? ATimeoutMs : 0)) {}

    int Next() const {
        if (!FLimited)
            return FWakeable ? kNoTimeLimit : kCloseNoticeMs;
        // Rounded up: a remainder below one millisecond must not become a run of zero-length waits.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(FDeadline - TClock::now()).count();
        // A passed deadline gives 0, not a negative number, which a socket wait would take as no
        // limit.
        return static_cast<int>(std::clamp<long long>(left, 0, FWakeable ? INT_MAX : kCloseNoticeMs));
    }
    bool Expired() const { return FLimited && TClock::now() >= FDeadline; }

private:
    const bool FLimited;
    const bool FWakeable;
    const TClock::time_point FDeadline;
};

TTcpConnection::TTcpConnection(socket_t AAcceptedSocket) {
    Attach(AAcceptedSocket);
}

TTcpConnection::~TTcpConnection() {
    Disconnect();
}

// From here on the connection owns the socket and closes it. The default stream is made before any
// field changes, so a failed allocation leaves the connection as it was.
void TTcpConnection::Attach(socket_t ASocket, std::unique_ptr<TByteStream> AStream) {
    if (!AStream)
        AStream = std::make_unique<TSocketStream>(ASocket);
    std::lock_guard<std::mutex> guard(FLock);
    FSocket = ASocket;
    FStream = std::move(AStream);
    // Stays true after a close. It lets WriteBuffer tell a closed connection from one that was
    // never opened.
    FEverOpened = true;
    FOpen = true;
}

// Call with FLock held. Clearing FSocket makes a repeated call do nothing.
void TTcpConnection::CloseWhenUnused() {
    if (!FOpen && FUsers == 0 && FSocket != invalid_socket) {
        // The stream works on this descriptor, so it goes first: once closed, the number may be
        // given to another socket.
        FStream.reset();
        close_socket(FSocket);
        FSocket = invalid_socket;
    }
}

// May be called again: the send side is shut down only the first time. While an operation runs the
// descriptor stays open, or its number could pass to a new socket that the operation would then
// use.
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
    if (use.Stream)
        use.Stream->ShutdownSend();
}

// A Disconnect that came before the tie found no signal to raise, so that is made up for here.
// Both methods hold FLock, so a close cannot slip in between. Null unties a signal.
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

// Ends our sending first, then reads and drops what the peer still sends for about ALingerMs.
// Closing with unread input could reset the connection and cost the peer the last bytes sent to
// it.
void TTcpConnection::DisconnectGracefully(int ALingerMs) {
    {
        TSocketUse use(*this);
        if (use.Stream) {
            use.Stream->ShutdownSend();
            const auto deadline = TClock::now() + std::chrono::milliseconds(ALingerMs);
            char dropped[4096];
            while (FOpen && !FInputEnded && TClock::now() < deadline) {
                // No signal is passed, so the wait is kept short and the loop notices a Disconnect
                // through FOpen.
                TWaitResult waited = use.Stream->Wait(TWaitFor::Readable, kCloseNoticeMs, invalid_socket);
                if (waited == TWaitResult::Failed)
                    break;
                if (waited != TWaitResult::Ready)
                    continue;
                TStreamResult received = use.Stream->Receive(dropped, sizeof dropped).Result;
                if (received == TStreamResult::Closed || received == TStreamResult::Failed)
                    break;
            }
        }
    }
    Disconnect();
}

TTcpConnection::TReceived TTcpConnection::ReceiveIntoBuffer(int ATimeoutMs) {
    TSocketUse use(*this);
    if (!use.Stream)
        return TReceived::Closed;
    const TWaitSlices slices(ATimeoutMs, use.Wake && use.Wake->Handle() != invalid_socket);
    // A receive that filled its room has probably left more behind, so the next call tries at
    // once. If that brings nothing, the later rounds wait first.
    for (bool waitFirst = !FLastReceiveFilled;; waitFirst = true) {
        if (!FOpen || FInputEnded)
            return TReceived::Closed;
        // Checked after the close, so a connection that is both closed and woken reports Closed.
        if (use.Wake && use.Wake->Raised())
            return TReceived::Woken;
        if (waitFirst) {
            TReceiveWait waited = WaitToReceive(use, slices);
            if (waited == TReceiveWait::TimedOut)
                return TReceived::TimedOut;
            if (waited == TReceiveWait::LookAgain)
                continue; // a slice ended, or the signal was raised: the checks above tell which
        }
        // No value means the stream had nothing to hand over yet; the loop then waits.
        if (std::optional<TReceived> received = ReceiveOnce(*use.Stream))
            return *received;
    }
}

TTcpConnection::TReceiveWait TTcpConnection::WaitToReceive(const TSocketUse &AUse, const TWaitSlices &ASlices) {
    const socket_t wakeHandle = AUse.Wake ? AUse.Wake->Handle() : invalid_socket;
    switch (AUse.Stream->Wait(TWaitFor::Readable, ASlices.Next(), wakeHandle)) {
    case TWaitResult::Ready:
        return TReceiveWait::Ready;
    case TWaitResult::Failed:
        throw EIdSocketError(last_socket_error());
    case TWaitResult::TimedOut:
        // A timed-out wait may be just the end of one slice, so the deadline decides.
        return ASlices.Expired() ? TReceiveWait::TimedOut : TReceiveWait::LookAgain;
    case TWaitResult::Woken:
        break;
    }
    return TReceiveWait::LookAgain;
}

// Moves the unread bytes to the front so that the free room is one run behind them. With a start
// of 100 and an end of 300, 200 bytes move to offset 0 and the end becomes 200.
void TTcpConnection::CompactInput() {
    if (FInputStart > 0) {
        std::memmove(FInput.get(), FInput.get() + FInputStart, InputBufferSize());
        FInputEnd -= FInputStart;
        FInputStart = 0;
    }
}

std::optional<TTcpConnection::TReceived> TTcpConnection::ReceiveOnce(TByteStream &AStream) {
    CompactInput();
    std::size_t room = std::min(kReceiveSize, kInputCapacity - FInputEnd);
    // Has to come before the receive: a socket asked for zero bytes returns 0, which looks like
    // the peer's close.
    if (room == 0)
        return TReceived::BufferFull;
    TTransfer received = AStream.Receive(FInput.get() + FInputEnd, room);
    // Compared with room, not kReceiveSize, because near the end of the buffer a smaller receive
    // can be a full one.
    FLastReceiveFilled = received.Count == room;
    switch (received.Result) {
    case TStreamResult::Received:
        FInputEnd += received.Count;
        return TReceived::Bytes;
    case TStreamResult::Closed:
        // The peer has finished sending; the socket stays open for what still goes its way.
        FInputEnded = true;
        return TReceived::Closed;
    case TStreamResult::Failed:
        return EndAfterFailedReceive(received.Error);
    default:
        return std::nullopt;
    }
}

// Runs inside ReceiveIntoBuffer's use of the socket, so Disconnect leaves the stream and
// descriptor in place until that use ends.
TTcpConnection::TReceived TTcpConnection::EndAfterFailedReceive(int AError) {
    // A connection whose receive failed carries nothing more either way.
    Disconnect();
    if (AError == kWsaConnAborted || AError == kWsaShutdown)
        return TReceived::Closed;
    throw EIdSocketError(AError);
}

// Bytes that arrived before the close can still be read; the close becomes an error once they are
// used up.
void TTcpConnection::FailClosedUnlessBuffered() const {
    if (InputBufferSize() == 0)
        throw EIdConnClosedGracefully();
}

// A timeout, a raised signal and a close all return quietly, so the caller has to look at the
// buffer. A socket error still throws.
void TTcpConnection::ReceiveWithin(int ATimeoutMs) {
    if (Connected())
        ReceiveIntoBuffer(ATimeoutMs);
}

void TTcpConnection::ReadFromStack(int ATimeoutMs) {
    if (!Connected() || ReceiveIntoBuffer(ATimeoutMs) == TReceived::Closed)
        FailClosedUnlessBuffered();
}

// The caller makes sure that at least ALength bytes are buffered.
void TTcpConnection::ReadBuffer(char *ABuffer, std::size_t ALength) {
    std::memcpy(ABuffer, FInput.get() + FInputStart, ALength);
    SkipBuffer(ALength);
}

void TTcpConnection::SkipBuffer(std::size_t ALength) {
    FInputStart += ALength;
    // An emptied buffer starts again at 0, which spares CompactInput a move.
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
        // Without an LF, lf equals end and the test measures everything buffered, so an overlong
        // line fails before its end arrives. A CR before the LF counts too.
        if (static_cast<std::size_t>(lf - begin) > kMaxLineLength)
            throw EIdMaxLineLengthExceeded();
        if (lf != end) {
            std::string line(begin, lf);
            // Counted before the CR is dropped, so the whole line end leaves the buffer: "ab" with
            // CR LF takes 3 + 1 = 4 bytes and returns "ab".
            FInputStart += line.size() + 1;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        // Kept as a count from the first unread byte, since the next receive may move the bytes
        // and leave pointers stale.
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
        switch (ReceiveIntoBuffer(left)) {
        case TReceived::Woken:
            throw EIdClosedSocket();
        case TReceived::TimedOut:
            throw EIdReadTimeout();
        default:
            break;
        }
    }
}

// Connect needs this because TSocketUse copies no signals before the connection is open. The lock
// keeps TieTo from changing FWake meanwhile.
socket_t TTcpConnection::TiedSignalHandle() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FWake ? FWake->Handle() : invalid_socket;
}

// Returns once the stream has taken every byte; after an exception part of the data may already be
// on its way. It heeds the abort signal and not the wake signal, so a raised wake ends reads but
// lets a write finish.
void TTcpConnection::WriteBuffer(const char *AData, std::size_t ALength) {
    TSocketUse use(*this);
    if (!use.Stream) {
        if (use.EverOpened)
            throw EIdConnClosedGracefully();
        throw EIdNotConnected();
    }
    TWakeSignal *abort = use.Abort;
    const socket_t abortHandle = abort ? abort->Handle() : invalid_socket;
    // Only a wait that a raised signal ends can be left in one piece.
    const int slice = abortHandle != invalid_socket ? kNoTimeLimit : kCloseNoticeMs;
    std::size_t sent = 0;
    while (sent < ALength) {
        if (!FOpen || (abort && abort->Raised()))
            throw EIdClosedSocket();
        TTransfer moved = use.Stream->Send(AData + sent, ALength - sent);
        if (moved.Result == TStreamResult::Sent) {
            sent += moved.Count;
            continue;
        }
        // A close from another thread can make the send fail, and is reported as a closed socket
        // rather than as that error.
        if (!FOpen)
            throw EIdClosedSocket();
        if (moved.Result == TStreamResult::Failed) {
            // Nothing more can go this way: the connection counts as closed, so no new run starts on it.
            Disconnect();
            throw EIdSocketError(moved.Error);
        }
        // Readiness, the end of a slice and a raised signal all lead back to the top of the loop,
        // where the checks tell them apart.
        if (use.Stream->Wait(TWaitFor::Writable, slice, abortHandle) == TWaitResult::Failed)
            throw EIdSocketError(last_socket_error());
    }
}

void TTcpConnection::WriteLn(const std::string &AText) {
    // Joined first, so that text and line end are offered to the stream in one piece.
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
    // One deadline covers connect and TLS handshake: of 10000 ms, a connect that takes 4000 leaves
    // the handshake 6000. The name lookup above is not counted.
    const auto deadline = TClock::now() + std::chrono::milliseconds(ATimeoutMs);
    ConnectSocket(s, endpoint, ATimeoutMs, wakeHandle);
    if (!FTls.Enabled) {
        Attach(s);
        return;
    }
    try {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
        Attach(s, StartTlsClient(s, FTls, AHost, static_cast<int>(std::max<long long>(left, 0)), wakeHandle, FTlsPeer,
                                  FTlsShare));
    } catch (...) {
        // Nothing is attached yet, so no Disconnect would close this socket.
        close_socket(s);
        throw;
    }
}

void TTcpClient::ConnectSocket(socket_t ASocket, const TIpv4Endpoint &AEndpoint, int ATimeoutMs, socket_t AWake) {
    // A wait that ends Ready says only that the connect is over; SO_ERROR then tells whether it
    // succeeded, with 0 for success.
    int error = 0;
    if (!start_connect(ASocket, AEndpoint))
        error = last_socket_error();
    else if (TWaitResult waited = wait_socket(ASocket, TWaitFor::Connected, ATimeoutMs, AWake);
             waited == TWaitResult::TimedOut || waited == TWaitResult::Woken) {
        close_socket(ASocket);
        if (waited == TWaitResult::Woken)
            throw EIdClosedSocket(); // the tied signal ended the wait: the session is being closed
        throw EIdConnectTimeout();
    } else
        error = waited == TWaitResult::Failed ? last_socket_error() : pending_socket_error(ASocket);
    // The error was read before this close, which could overwrite the system's last error.
    if (error != 0) {
        close_socket(ASocket);
        throw EIdSocketError(error);
    }
}
