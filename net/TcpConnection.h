#pragma once
// A TCP connection that one reading thread and one writing thread use at once, and that a third thread may close.
// The descriptor is guarded: a close shuts the socket down for sending at once, and the descriptor itself is closed
// by whoever finishes the last operation on it, so no thread ever uses a closed or reused descriptor. Waits are cut
// into slices of at most kCloseNoticeMs, so an operation blocked on a socket notices a close from another thread;
// reads and writes tied to TWakeSignals instead wait in one piece and end as soon as their signal is raised.
// The peer's close of its sending side ends only the input: what still goes the peer's way is sent until this side
// closes too (a half-close).
#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <memory>
#include <vector>

#include "ByteStream.h"
#include "IdExceptions.h"
#include "SocketShim.h"
#include "TlsStream.h"
#include "WakeSignal.h"

constexpr int kCloseNoticeMs = 100;
// Most bytes one receive takes from the socket, and so what the relay writes at once.
constexpr std::size_t kReceiveSize = 65536;
constexpr std::size_t kMaxLineLength = 16384; // longest line ReadLn accepts before its LF
constexpr int kDefaultConnectTimeoutMs = 5000;
constexpr int kNoTimeLimit = -1;
// Room for the longest line plus one receive: a connection never holds more.
constexpr std::size_t kInputCapacity = kMaxLineLength + kReceiveSize;

class TTcpConnection {
public:
    TTcpConnection() = default;
    explicit TTcpConnection(socket_t AAcceptedSocket);
    ~TTcpConnection();
    TTcpConnection(const TTcpConnection &) = delete;
    TTcpConnection &operator=(const TTcpConnection &) = delete;

    // True while the socket is open and the peer has not finished sending. Never reads and never fails.
    bool Connected() const { return FOpen && !FInputEnded; }
    // True while the socket is open: bytes can still go to the peer, also after it finished sending.
    bool CanSend() const { return FOpen; }
    // Shuts the socket down for sending and closes it; any thread, any number of times. Raises the tied signals.
    void Disconnect();
    void SetKeepAlive(const TKeepAlive &AKeepAlive);
    // Tells the peer that nothing more comes (shuts the socket down for sending) and keeps reading open.
    void ShutdownSend();
    // Ties the reads to AWake and the writes to AAbort (nullptr unties): a read's wait ends when AWake is raised; a
    // write fails with EIdClosedSocket once AAbort is raised. Disconnect raises both. The signals must outlive the
    // tie; untie only while no read or write runs.
    void TieTo(TWakeSignal *AWake, TWakeSignal *AAbort);
    // Reader side: shuts the socket down for sending, then takes and drops what the peer still sends until it closes
    // too, for at most ALingerMs, and closes. Closing with unread bytes would reset the connection and could destroy
    // what was sent last before the peer has taken it.
    void DisconnectGracefully(int ALingerMs);

    // Reader side. Waits up to ATimeoutMs (kNoTimeLimit: no limit) for the socket to become readable, or until the
    // tied signal is raised, and appends what is there to the input buffer. Fails only on a socket error; the peer's
    // close ends Connected.
    void ReceiveWithin(int ATimeoutMs);
    // ReceiveWithin, and the peer's close, or a connection already closed, fails with EIdConnClosedGracefully while
    // nothing is buffered.
    void ReadFromStack(int ATimeoutMs);
    std::size_t InputBufferSize() const { return FInputEnd - FInputStart; }
    // Takes exactly ALength buffered bytes; ALength never exceeds InputBufferSize.
    void ReadBuffer(char *ABuffer, std::size_t ALength);
    // The buffered bytes where they lie, for a relay that writes them on without a copy; SkipBuffer takes them.
    const char *BufferedBytes() const { return FInput.get() + FInputStart; }
    void SkipBuffer(std::size_t ALength);
    // The next line without its LF and one CR before it, within ReadTimeout for the whole line; a raised tied signal
    // ends the wait with EIdClosedSocket.
    std::string ReadLn();
    void SetReadTimeout(int AMilliseconds) { FReadTimeoutMs = AMilliseconds; }

    // Writer side: sends every byte before returning. A send that fails closes the connection.
    void WriteBuffer(const char *AData, std::size_t ALength);
    void WriteLn(const std::string &AText);

protected:
    // Bytes go through AStream, the plain socket when none is given; the connection closes ASocket.
    void Attach(socket_t ASocket, std::unique_ptr<TByteStream> AStream = nullptr);
    socket_t TiedSignalHandle() const; // invalid_socket when untied or the signal has no handle

private:
    class TSocketUse;
    class TWaitSlices;
    // How filling the input buffer ended: bytes came, the buffer is full (its reader takes bytes first), the peer's
    // end or this side closed, the tied signal, or the time is up.
    enum class TReceived { Bytes, BufferFull, Closed, Woken, TimedOut };
    // How one wait for bytes ended: they can be received, a slice ended or the signal was raised (look again), or the
    // whole time is up.
    enum class TReceiveWait { Ready, LookAgain, TimedOut };
    // Fills the input buffer within ATimeoutMs; throws on failure.
    TReceived ReceiveIntoBuffer(int ATimeoutMs);
    TReceiveWait WaitToReceive(const TSocketUse &AUse, const TWaitSlices &ASlices);
    // One receive into the buffer's free room; nothing when the stream had nothing after all.
    std::optional<TReceived> ReceiveOnce(TByteStream &AStream);
    TReceived EndAfterFailedReceive(int AError);
    void CompactInput();
    void FailClosedUnlessBuffered() const;
    void CloseWhenUnused(); // FLock held

    mutable std::mutex FLock; // guards FSocket, FStream, FUsers, FWake, FAbort and the transitions of FOpen
    socket_t FSocket = invalid_socket;
    std::unique_ptr<TByteStream> FStream;
    int FUsers = 0;
    bool FEverOpened = false;
    std::atomic<bool> FOpen{false};
    std::atomic<bool> FInputEnded{false}; // the peer has finished sending
    TWakeSignal *FWake = nullptr;
    TWakeSignal *FAbort = nullptr;

    // Reader thread only: bytes received and not yet taken are FInput[FInputStart, FInputEnd).
    std::unique_ptr<char[]> FInput{new char[kInputCapacity]};
    std::size_t FInputStart = 0;
    std::size_t FInputEnd = 0;
    bool FLastReceiveFilled = false; // the socket likely holds more: receive again before waiting
    int FReadTimeoutMs = 5000;
};

// The bridge side: a connection made by this program.
class TTcpClient : public TTcpConnection {
public:
    // Resolves AHost (not counted in the time-out), then connects, and with TLS on also completes the handshake,
    // within ATimeoutMs, or fails with EIdConnectTimeout, the connect error or ETlsError; a signal tied beforehand
    // ends the wait with EIdClosedSocket.
    void Connect(const std::string &AHost, int APort, int ATimeoutMs = kDefaultConnectTimeoutMs);
    // Before Connect: the link to speak TLS over, how the peer's certificate is checked, and the tunnel's share of TLS
    // sessions (null: none).
    void SetTls(const TTlsOptions &AOptions, std::shared_ptr<TTlsSessionShare> AShare = nullptr) {
        FTls = AOptions;
        FTlsShare = std::move(AShare);
    }
    // After a Connect with TLS on: what the handshake agreed and whose certificate it was.
    const TTlsPeer &TlsPeer() const { return FTlsPeer; }

private:
    // Connects ASocket within ATimeoutMs; closes it when that fails.
    void ConnectSocket(socket_t ASocket, const TIpv4Endpoint &AEndpoint, int ATimeoutMs, socket_t AWake);

    TTlsOptions FTls;
    std::shared_ptr<TTlsSessionShare> FTlsShare;
    TTlsPeer FTlsPeer;
};
