#pragma once
// What the platform files of the TLS client share (TlsStreamOpenSsl.cpp; TlsStreamWin.cpp and TlsCertificateWin.cpp),
// kept from every other includer: the rule of the certificate check, the texts of every refusal, the bounds.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "SocketErrors.h"
#include "TlsStream.h"

// The Winsock number a broken record or a close without close_notify ends a transfer with: the link cannot be
// trusted to have carried everything.
constexpr int kTlsLinkBroken = kWsaConnReset;
// A record longer than TLS allows (2^14 bytes and 2048 of protection, with its 5-byte header) ends the transfer with
// this number, before more of it is buffered.
constexpr int kTlsRecordTooLong = kWsaMessageTooLong;
constexpr std::size_t kMostRecordBytes = 5 + 16384 + 2048;
// What the front may send from its hello to its Finished. A chain of three certificates with 4096-bit keys takes
// about 5 KiB; 64 KiB leaves room for long chains without letting a front make the client hold megabytes.
constexpr std::size_t kMostHandshakeBytes = 64 * 1024;

// Why a handshake was refused; each has one text, the same on every platform.
enum class TTlsRefusal {
    BadPin,
    CaFileUnreadable, // detail: the file
    NoCertificate,
    PinMismatch,
    Untrusted,
    Expired,
    WrongName, // detail: the name
    NotForServers,
    CertificateRefused, // detail: the platform's reason
    OldProtocol,
    NotTls,
    ClientCertificateWanted,
    HandshakeTooLarge,
    ClosedInHandshake,
    HandshakeFailed, // detail: the platform's reason
};

[[noreturn]] void RefuseTls(TTlsRefusal AReason, const std::string &ADetail = std::string());

// What the platform's check of the chain and the name found.
struct TChainVerdict {
    bool Passed = false;
    TTlsRefusal Reason = TTlsRefusal::CertificateRefused;
    std::string Detail;
};

// The one rule of the check: with a pin, the certificate whose SHA-256 it is passes and every other fails, whatever
// else they say, and AChainCheck is not asked; without one, AChainCheck (the platform's chain and name check)
// decides. Fails with the refusal's ETlsError.
void CheckPinOrChain(const std::string &APin, const TTlsPeer &APeer, const std::function<TChainVerdict()> &AChainCheck);

// The pin of AOptions in the form compared (ETlsError when it is not 64 hex digits).
std::string CheckedPin(const TTlsOptions &AOptions);
// The name the certificate must be for.
std::string CheckedName(const TTlsOptions &AOptions, const std::string &AHost);
// Whether AName is an IPv4 or IPv6 address: it is matched against the certificate's IP entries and never sent as
// the server name indication, which RFC 6066 allows for host names only.
bool IsAddress(const std::string &AName);
// Whether the first bytes from the front can begin a TLS record (a handshake or an alert of version 3.x); false for
// a server that answers in another protocol.
bool OpensTlsRecord(const std::string &ABytes);
// One wait of a handshake within its deadline (EIdConnectTimeout, EIdClosedSocket once AWake is raised,
// EIdSocketError).
void WaitForHandshake(socket_t ASocket, TWaitFor AFor, std::chrono::steady_clock::time_point ADeadline, socket_t AWake);
// Lower-case hex of ALength bytes.
std::string HexOf(const unsigned char *ABytes, std::size_t ALength);

// What a TLS stream sends once the handshake is done: one record made of the caller's bytes at a time, sent to its
// end before the next is made (the caller sends the same bytes again until it is, and they then count as sent), and
// the library's own messages (the answer to a TLS 1.3 key update, close_notify), which go between records: at once
// while no record is on its way, else before the next one, as TLS 1.3 asks. A library that wrote to the socket itself
// would meet its own half-sent record when a receive has to answer; OpenSSL refuses that. The stream's lock held.
class TTlsOutput {
public:
    explicit TTlsOutput(socket_t ASocket) : FSocket(ASocket) {}
    bool RecordOnItsWay() const { return !FOut.empty(); }
    // The record holding ACallerBytes of the caller's, behind the own messages that wait; sends what goes.
    TTransfer Start(std::string ARecord, std::size_t ACallerBytes);
    // Sends more of the record: Sent with its caller's bytes once it is all out, WouldBlock, or Failed.
    TTransfer Continue();
    // False once more than kMostOwnBytes wait: a front that asks for answers and takes nothing is not served without
    // bound, and the stream fails.
    bool AddOwn(const std::string &AMessages);
    // Whether close_notify may go now: no record on its way and no own message left (sending what goes first).
    bool MayClose();
    // After close_notify nothing more goes, and nothing needs to: TLS 1.3 asks the answer to a key update only
    // before more application data.
    void Close();

    static constexpr std::size_t kMostOwnBytes = 64 * 1024;

private:
    void SendOwn();
    const socket_t FSocket;
    std::string FOut; // own messages, then the record, sent up to FStart
    std::size_t FStart = 0;
    std::size_t FCallerBytes = 0;
    std::string FOwn; // own messages not yet in FOut
    bool FClosed = false;
};
