/*
 * Accepts connections and serves each on its own detached thread, in the mode named by the first
 * bytes the client sends. ServeTarget reads that header, decodes the count and runs the loop for
 * the mode; when it returns, its socket object goes away. EncodeTargetHeader and DecodeCount are
 * the two halves of one wire format shared with the measuring client, so they have to change
 * together.
 */
#include "BenchTarget.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

#include "TestPeer.h"

namespace bench {

namespace {

// Also the largest message that Reply accepts, because a request has to fit in the buffer whole.
constexpr size_t kBufferSize = 1 << 20;

void ServeTarget(TTestSocket connection) {
    connection.SetTimeout(kNoTimeLimit);
    // The trailing parentheses zero the buffer, and Source sends these zeros as its payload.
    std::unique_ptr<char[]> buffer(new char[kBufferSize]());
    try {
        unsigned char header[kTargetHeaderSize];
        connection.ReceiveExactly(reinterpret_cast<char *>(header), sizeof header);
        uint64_t count = DecodeCount(header + 1);
        // An unknown mode matches no case, so the connection just ends.
        switch (static_cast<TargetMode>(header[0])) {
        case TargetMode::Sink: {
            // Answers once the announced bytes are in, so the client need not half-close: not every forwarder
            // passes a half-close on.
            uint64_t total = 0;
            while (total < count) {
                size_t got = connection.Receive(buffer.get(),
                                                static_cast<size_t>(std::min<uint64_t>(kBufferSize, count - total)));
                if (got == 0)
                    break;
                total += got;
            }
            // Reuses the header encoding and drops the mode byte, which leaves the eight count
            // bytes.
            std::string answer = EncodeTargetHeader(TargetMode::Sink, total).substr(1);
            connection.Send(answer);
            break;
        }
        case TargetMode::Source:
            while (count > 0) {
                size_t part = count < kBufferSize ? static_cast<size_t>(count) : kBufferSize;
                connection.Send(buffer.get(), part);
                count -= part;
            }
            connection.ShutdownSend();
            // Waits for the client's close, since closing a socket with unread input can reset it
            // and discard bytes still under way.
            while (connection.Receive(buffer.get(), kBufferSize) > 0) {
            }
            break;
        case TargetMode::Reply:
            // A count of 0 would make count - 1 below wrap round, and a larger one would overrun
            // the buffer.
            if (count == 0 || count > kBufferSize)
                break;
            for (;;) {
                // One byte is read on its own so that EOF between two requests ends the loop
                // normally.
                size_t got = connection.Receive(buffer.get(), 1);
                if (got == 0)
                    break;
                connection.ReceiveExactly(buffer.get() + 1, static_cast<size_t>(count) - 1);
                connection.Send(buffer.get(), static_cast<size_t>(count));
            }
            break;
        case TargetMode::Echo:
            while (size_t got = connection.Receive(buffer.get(), kBufferSize))
                connection.Send(buffer.get(), got);
            break;
        }
    } catch (const std::exception &) {
        // the client gave up on this connection (a time limit ran out): nothing to do but close
    }
}

} // namespace

// A count of 258 (0x102) is sent as 2, 1 and six zero bytes.
std::string EncodeTargetHeader(TargetMode mode, uint64_t count) {
    std::string header(kTargetHeaderSize, '\0');
    header[0] = static_cast<char>(mode);
    for (int i = 0; i < 8; ++i)
        header[1 + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
    return header;
}

// Starts at the most significant byte, index 7: for 2, 1 and six zeros, count becomes 1 at index
// 1, then 1 * 256 + 2 = 258.
uint64_t DecodeCount(const unsigned char *bytes) {
    uint64_t count = 0;
    for (int i = 7; i >= 0; --i)
        count = (count << 8) | bytes[i];
    return count;
}

void RunTarget(const std::string &address, int port) {
    TTestListener listener(port, address, 1024);
    std::printf("vornu-bench target listening on %s:%d\n", address.c_str(), listener.Port());
    // Output to a pipe or file is held in a buffer, so without the flush a waiting reader would
    // not see the line.
    std::fflush(stdout);
    for (;;) {
        TTestSocket connection = listener.Accept(kNoTimeLimit);
        if (!connection.Valid())
            throw std::runtime_error("accept failed");
        // The target lives until the benchmark ends it; its connection threads end with their connections.
        std::thread(ServeTarget, std::move(connection)).detach();
    }
}

} // namespace bench
