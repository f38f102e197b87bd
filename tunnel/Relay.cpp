#include "Relay.h"

#include <algorithm>

void RelayChunks(TTcpConnection &AFrom, TTcpConnection &ATo, const std::function<bool()> &AStopRequested) {
    char chunk[kRelayChunkSize];
    for (;;) {
        std::size_t buffered = AFrom.InputBufferSize();
        if ((!AFrom.Connected() && buffered == 0) || !ATo.Connected() || AStopRequested())
            return;
        if (buffered == 0) {
            AFrom.ReadFromStack(kRelayWaitMs);
            continue;
        }
        std::size_t n = std::min(buffered, kRelayChunkSize);
        AFrom.ReadBuffer(chunk, n);
        ATo.WriteBuffer(chunk, n);
    }
}
