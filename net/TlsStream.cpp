/*
 * Holds the rules that both TLS backends follow: turning a refusal into an exception, reading the
 * pin, deciding between pin and chain, waiting within a deadline and ordering encrypted bytes on
 * the socket. A backend settles the pin and the name first, waits step by step through the
 * handshake, and then has the peer judged; a refusal leaves by exception, so a normal return means
 * acceptance. Afterwards TTlsOutput carries the traffic, keeping the caller's record apart from
 * the messages TLS itself has to send, so that neither is cut into the other. It takes no lock, so
 * its callers must serialise the calls.
 */
#include "SocketPlatform.h"
#include "TlsStreamPlatform.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <iterator>

namespace {

struct TRefusalText {
    TTlsRefusal Reason;
    TTlsFailure Kind; // what the window shows of it
    const char *Text; // a detail, where the reason has one, follows it
};

// RefuseTls appends the detail directly, so a text that takes one ends in its own separator, a
// space or a colon and space.
constexpr TRefusalText kRefusalTexts[] = {
    {TTlsRefusal::BadPin, TTlsFailure::Settings, "tls_fingerprint має бути 64 шістнадцятковими цифрами SHA-256"},
    {TTlsRefusal::CaFileUnreadable, TTlsFailure::Settings, "не вдалося прочитати довірені сертифікати "},
    {TTlsRefusal::NoCertificate, TTlsFailure::Certificate, "міст не показав сертифіката"},
    {TTlsRefusal::PinMismatch, TTlsFailure::Certificate, "відбиток сертифіката моста не збігається з tls_fingerprint"},
    {TTlsRefusal::Untrusted, TTlsFailure::Certificate, "сертифікат моста не підписаний довіреним центром"},
    {TTlsRefusal::Expired, TTlsFailure::Certificate, "сертифікат моста прострочений або ще не дійсний"},
    {TTlsRefusal::WrongName, TTlsFailure::Certificate, "сертифікат моста виданий не для "},
    {TTlsRefusal::NotForServers, TTlsFailure::Certificate, "сертифікат моста не призначений для сервера TLS"},
    {TTlsRefusal::CertificateRefused, TTlsFailure::Certificate, "сертифікат моста відхилено: "},
    {TTlsRefusal::OldProtocol, TTlsFailure::Protocol, "міст не пропонує TLS 1.2 чи новішого"},
    {TTlsRefusal::NotTls, TTlsFailure::Handshake, "міст відповідає не за протоколом TLS"},
    {TTlsRefusal::ClientCertificateWanted, TTlsFailure::Handshake, "міст вимагає сертифікат клієнта"},
    {TTlsRefusal::HandshakeTooLarge, TTlsFailure::Handshake, "міст надіслав понад 64 КіБ рукостискання"},
    {TTlsRefusal::ClosedInHandshake, TTlsFailure::Handshake, "міст закрив з'єднання під час рукостискання"},
    {TTlsRefusal::HandshakeFailed, TTlsFailure::Handshake, "рукостискання з мостом не вдалося: "},
};
// Compares only the number of rows, and works while HandshakeFailed is the last reason: a new
// reason goes before it, with a row here.
static_assert(std::size(kRefusalTexts) == static_cast<std::size_t>(TTlsRefusal::HandshakeFailed) + 1,
              "a refusal without its text");

} // namespace

std::string NormalisedFingerprint(const std::string &AText) {
    std::string hex;
    for (char c : AText) {
        if (c == ':' || c == ' ')
            continue;
        // One foreign character voids the whole text, not just itself. The cast matters because
        // isxdigit is undefined for negative char values.
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::string();
        hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return hex.size() == 64 ? hex : std::string();
}

std::string FingerprintStart(const std::string &AFingerprint) {
    std::string shown;
    // Sixteen digits make eight pairs; a shorter text gives the whole pairs it has, and an empty
    // one just the dots.
    for (std::size_t i = 0; i + 1 < AFingerprint.size() && i < 16; i += 2)
        shown += (i ? ":" : "") + AFingerprint.substr(i, 2);
    return shown + "...";
}

void RefuseTls(TTlsRefusal AReason, const std::string &ADetail) {
    for (const TRefusalText &entry : kRefusalTexts)
        if (entry.Reason == AReason)
            throw ETlsError(std::string("TLS: ") + entry.Text + ADetail, entry.Kind);
    throw ETlsError("TLS: " + ADetail);
}

void CheckPinOrChain(const std::string &APin, const TTlsPeer &APeer,
                     const std::function<TChainVerdict()> &AChainCheck) {
    // The comparison is exact, so both sides must already be lower-case hex without colons. With a
    // pin the chain check is never called.
    if (!APin.empty()) {
        if (APeer.Fingerprint != APin)
            RefuseTls(TTlsRefusal::PinMismatch);
        return;
    }
    const TChainVerdict verdict = AChainCheck();
    if (!verdict.Passed)
        RefuseTls(verdict.Reason, verdict.Detail);
}

std::string CheckedPin(const TTlsOptions &AOptions) {
    const std::string pin = NormalisedFingerprint(AOptions.Fingerprint);
    // An empty result means either no pin or a malformed one. Without this test a mistyped pin
    // would silently fall back to the chain check.
    if (!AOptions.Fingerprint.empty() && pin.empty())
        RefuseTls(TTlsRefusal::BadPin);
    return pin;
}

std::string CheckedName(const TTlsOptions &AOptions, const std::string &AHost) {
    return AOptions.ServerName.empty() ? AHost : AOptions.ServerName;
}

bool IsAddress(const std::string &AName) {
    addrinfo hints{};
    // Only parses the text, so a host name fails here at once instead of starting a DNS lookup.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo *found = nullptr;
    if (getaddrinfo(AName.c_str(), nullptr, &hints, &found) != 0)
        return false;
    freeaddrinfo(found);
    return true;
}

bool OpensTlsRecord(const std::string &ABytes) {
    constexpr unsigned char kAlert = 21, kHandshake = 22, kMajorVersion = 3;
    if (ABytes.empty())
        return true; // nothing came yet: nothing against it
    const auto type = static_cast<unsigned char>(ABytes[0]);
    // A first byte of 22 alone still passes, as the version byte is yet to come; a plain "HTTP"
    // answer fails at once, since 'H' is 72.
    return (type == kAlert || type == kHandshake) &&
           (ABytes.size() < 2 || static_cast<unsigned char>(ABytes[1]) == kMajorVersion);
}

void WaitForHandshake(socket_t ASocket, TWaitFor AFor, std::chrono::steady_clock::time_point ADeadline,
                      socket_t AWake) {
    // Rounded up, so that 0.4 ms left waits 1 ms instead of counting as expired. The deadline is
    // absolute: repeated waits share one time budget.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(ADeadline - std::chrono::steady_clock::now()).count();
    if (left <= 0)
        throw EIdConnectTimeout();
    switch (wait_socket(ASocket, AFor, static_cast<int>(std::min<long long>(left, INT_MAX)), AWake)) {
    case TWaitResult::Ready:
        return;
    case TWaitResult::TimedOut:
        throw EIdConnectTimeout();
    case TWaitResult::Woken:
        throw EIdClosedSocket();
    case TWaitResult::Failed:
        throw EIdSocketError(last_socket_error());
    }
}

TTransfer TTlsOutput::Start(std::string ARecord, std::size_t ACallerBytes) {
    // Call only with no record under way. What is left of TLS's own messages moves to the front,
    // because the peer must get the records in the order they were encrypted.
    FOut.swap(FOwn);
    FOwn.clear();
    FOut += ARecord;
    FStart = 0;
    FCallerBytes = ACallerBytes;
    return Continue();
}

TTransfer TTlsOutput::Continue() {
    // After WouldBlock the unsent tail stays, and FStart marks where the next call resumes. The
    // caller hears of its bytes only once the whole record has gone, and as the plain count given
    // to Start, not the encrypted size.
    while (FStart < FOut.size()) {
        long sent = send_some(FSocket, FOut.data() + FStart, FOut.size() - FStart);
        if (sent > 0) {
            FStart += static_cast<std::size_t>(sent);
            continue;
        }
        int error = last_socket_error();
        return would_block(error) ? TTransfer{TStreamResult::WouldBlock} : TTransfer{TStreamResult::Failed, 0, error};
    }
    FOut.clear();
    FStart = 0;
    return {TStreamResult::Sent, FCallerBytes};
}

bool TTlsOutput::AddOwn(const std::string &AMessages) {
    if (!FClosed)
        FOwn += AMessages;
    SendOwn();
    // False tells the caller that the peer lets answers pile up beyond the limit; the backlog is
    // measured after trying to send.
    return FOwn.size() <= kMostOwnBytes;
}

bool TTlsOutput::MayClose() {
    SendOwn();
    // A closing message may be added only when both buffers are empty, or it would land behind
    // unfinished bytes.
    return FOut.empty() && FOwn.empty();
}

void TTlsOutput::Close() {
    // From here AddOwn drops what it is given, while a record already in FOut can still be
    // continued.
    FClosed = true;
    FOwn.clear();
}

void TTlsOutput::SendOwn() {
    // Waits for FOut to empty, since bytes put inside a half-sent record would corrupt the stream.
    while (FOut.empty() && !FOwn.empty()) {
        long sent = send_some(FSocket, FOwn.data(), FOwn.size());
        if (sent <= 0) {
            if (!would_block(last_socket_error()))
                FOwn.clear(); // the socket has failed, which the next send reports
            return;           // else the rest goes before the next record
        }
        FOwn.erase(0, static_cast<std::size_t>(sent));
    }
}

std::string HexOf(const unsigned char *ABytes, std::size_t ALength) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < ALength; ++i) {
        // High half first: the byte 0xA5 gives "a5", and a 32-byte SHA-256 the 64 digits a pin is
        // compared with.
        hex += digits[ABytes[i] >> 4];
        hex += digits[ABytes[i] & 15];
    }
    return hex;
}
