// The far end of every benchmark connection. After the bridge has joined a connection to it, the client sends a
// 9-byte header (mode, then a little-endian 64-bit count) that picks what the target does with the connection.
#pragma once
#include <cstdint>
#include <string>

namespace bench {

enum class TargetMode : char {
    Sink = 'U',   // read count bytes (or until EOF), then answer the number read (8 bytes) and close
    Source = 'D', // send count bytes, shut down for sending, wait for the client to close
    Echo = 'E',   // send back every byte until EOF
    Reply = 'R',  // until EOF: read a request of count bytes, then answer count bytes
};

constexpr size_t kTargetHeaderSize = 9;
std::string EncodeTargetHeader(TargetMode mode, uint64_t count);
uint64_t DecodeCount(const unsigned char *bytes);

// Serves connections on the address until the process ends.
[[noreturn]] void RunTarget(const std::string &address, int port);

} // namespace bench
