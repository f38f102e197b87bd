#include "Relay.h"

TRelayEnd RelayChunks(TTcpConnection &AFrom, TTcpConnection &ATo, const std::function<bool()> &AStopRequested,
                      TByteCounter &ACopied) {
    for (;;) {
        if (!ATo.CanSend())
            return TRelayEnd::TargetClosed;
        if (AStopRequested())
            return TRelayEnd::Stopped;
        std::size_t buffered = AFrom.InputBufferSize();
        if (buffered == 0 && !AFrom.Connected())
            return AFrom.CanSend() ? TRelayEnd::SourceFinished : TRelayEnd::SourceClosed;
        if (buffered == 0) {
            AFrom.ReceiveWithin(kNoTimeLimit);
            continue;
        }
        ATo.WriteBuffer(AFrom.BufferedBytes(), buffered);
        ACopied.fetch_add(buffered, std::memory_order_relaxed);
        AFrom.SkipBuffer(buffered);
    }
}
