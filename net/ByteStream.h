#pragma once
// What a connection reads and writes through: the plain socket, or an encrypted stream over it. A wait tells when a
// transfer can make progress, or that a wake signal was raised; a transfer moves what it can at once and never waits.
// One thread receives while another sends on the same stream.
#include <cstddef>

#include "SocketShim.h"

enum class TStreamResult { Received, Sent, Closed, WouldBlock, Failed };

// One transfer's outcome: Received or Sent with Count bytes; Closed is the peer's orderly end (a receive only);
// WouldBlock says nothing could move without waiting; Failed carries Error, a Winsock number.
struct TTransfer {
    TStreamResult Result;
    std::size_t Count = 0;
    int Error = 0;
};

class TByteStream {
public:
    virtual ~TByteStream() = default;
    // Waits up to ATimeoutMs (negative: no limit) until a receive (Readable) or a send (Writable) can make progress,
    // or AWake, when valid, is raised.
    virtual TWaitResult Wait(TWaitFor AFor, int ATimeoutMs, socket_t AWake) = 0;
    virtual TTransfer Receive(char *ABuffer, std::size_t ALength) = 0;
    // A Send that moved nothing (WouldBlock) is repeated, after a Wait for Writable, with the same bytes: an encrypted
    // stream may already hold them as a record partly on the wire; it finishes the record it made of the first call's
    // bytes and counts those as sent.
    virtual TTransfer Send(const char *AData, std::size_t ALength) = 0;
    // Tells the peer that nothing more comes; receiving stays open.
    virtual void ShutdownSend() = 0;
};

// The plain socket; the connection keeps and closes the descriptor.
class TSocketStream : public TByteStream {
public:
    explicit TSocketStream(socket_t ASocket) : FSocket(ASocket) {}
    TWaitResult Wait(TWaitFor AFor, int ATimeoutMs, socket_t AWake) override;
    TTransfer Receive(char *ABuffer, std::size_t ALength) override;
    TTransfer Send(const char *AData, std::size_t ALength) override;
    void ShutdownSend() override;

private:
    const socket_t FSocket;
};
