// The bridge's reply as the session reads it: the line reader over a real socket pair, with the receive split as the
// input says, then the bridge's decision and the text shown of a refusal. Each result is checked against what the
// wire protocol says of those bytes.
//
// Input: one byte k (taken modulo 8), k chunk sizes (each byte + 1), then the bytes the bridge sends before it
// closes. The bridge sends one chunk, waits until the reader has taken it, then sends the next, so every receive
// takes exactly one chunk (k = 0: everything at once).
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "PeerText.h"
#include "TcpConnection.h"
#include "VornuAdminTunel.h"

namespace {

constexpr char kPassword[] = "s3cr3t";

void Require(bool AHolds) {
    if (!AHolds)
        std::abort();
}

// Only CR LF pairs and printable bytes may reach a terminal, the log view or the local client.
bool Showable(const std::string &AText) {
    for (std::size_t i = 0; i < AText.size(); ++i) {
        const auto c = static_cast<unsigned char>(AText[i]);
        if (c == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') {
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

void SendAll(int ASocket, const char *AData, std::size_t ALength) {
    while (ALength > 0) {
        long sent = send(ASocket, AData, ALength, MSG_NOSIGNAL);
        if (sent <= 0)
            return;
        AData += sent;
        ALength -= static_cast<std::size_t>(sent);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *AData, std::size_t ASize) {
    if (ASize < 1 || ASize < 1 + AData[0] % 8u)
        return 0;
    const std::size_t k = AData[0] % 8u;
    std::vector<std::size_t> chunks;
    for (std::size_t i = 0; i < k; ++i)
        chunks.push_back(AData[1 + i] + 1u);
    const std::string stream(reinterpret_cast<const char *>(AData) + 1 + k, ASize - 1 - k);

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return 0;
    TTcpConnection reader(pair[0]);
    reader.SetReadTimeout(60000);
    std::atomic<bool> readerDone{false};
    std::thread bridge([&] {
        for (std::size_t at = 0, i = 0; at < stream.size() && !readerDone; ++i) {
            const std::size_t n = chunks.empty() ? stream.size() : std::min(chunks[i % k], stream.size() - at);
            SendAll(pair[1], stream.data() + at, n);
            at += n;
            int queued = 0;
            while (!readerDone && ioctl(pair[0], FIONREAD, &queued) == 0 && queued > 0)
                std::this_thread::yield();
        }
        shutdown(pair[1], SHUT_WR);
    });

    enum { kLine, kClosed, kTooLong, kTimedOut } outcome = kLine;
    std::string line;
    try {
        line = reader.ReadLn();
    } catch (const EIdConnClosedGracefully &) {
        outcome = kClosed;
    } catch (const EIdMaxLineLengthExceeded &) {
        outcome = kTooLong;
    } catch (const EIdReadTimeout &) {
        outcome = kTimedOut; // a stalled machine, not a finding
    }
    readerDone = true;
    bridge.join();

    const std::size_t lf = stream.find('\n');
    if (outcome != kTimedOut) {
        if (lf != std::string::npos && lf <= kMaxLineLength) {
            Require(outcome == kLine);
            std::string expected = stream.substr(0, lf);
            if (!expected.empty() && expected.back() == '\r')
                expected.pop_back();
            Require(line == expected);
            // What came behind the line stays buffered, unchanged, for the relay.
            const std::size_t behind = reader.InputBufferSize();
            Require(lf + 1 + behind <= stream.size());
            Require(stream.compare(lf + 1, behind, reader.BufferedBytes(), behind) == 0);
        } else if (lf == std::string::npos && stream.size() <= kMaxLineLength) {
            Require(stream.empty() ? outcome == kClosed : outcome == kLine && line.empty());
        } else {
            Require(outcome == kTooLong);
        }
    }

    Require(BridgeReplyAccepts(line) == (line.size() >= 2 && line[0] == 'O' && line[1] == 'K'));
    const std::string shown = ShownPeerText(line, kPassword);
    Require(Showable(shown));
    Require(shown.find(kPassword) == std::string::npos);
    close(pair[1]);
    return 0;
}
