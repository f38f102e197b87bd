#include "Relay.h"

void RelayChunks(TTcpConnection &AFrom, TTcpConnection &ATo, const std::function<bool()> &AStopRequested,
                 TByteCounter &ACopied) {
    for (;;) {
        std::size_t buffered = AFrom.InputBufferSize();
        if ((!AFrom.Connected() && buffered == 0) || !ATo.Connected() || AStopRequested())
            return;
        if (buffered == 0) {
            AFrom.ReadFromStack(kNoTimeLimit);
            continue;
        }
        ATo.WriteBuffer(AFrom.BufferedBytes(), buffered);
        ACopied.fetch_add(buffered, std::memory_order_relaxed);
        AFrom.SkipBuffer(buffered);
    }
}
