/*
 * Copies bytes one way between two connections and times how long a direction may stay silent once
 * the other has ended. RelayChunks only asks THalfOpenLimit for its next wait; its caller has to
 * report the end through DirectionEnded, whose atomic timestamp starts the countdown.
 */
#include "Relay.h"

#include <algorithm>
#include <climits>

bool THalfOpenLimit::DirectionEnded() {
    // The floor of 1 keeps a clock reading of 0 from passing for "not ended".
    TClock::rep none = 0;
    if (!FEndedAt.compare_exchange_strong(none, std::max<TClock::rep>(TClock::now().time_since_epoch().count(), 1)))
        return false;
    if (FOnFirstEnd)
        FOnFirstEnd();
    return true;
}

int THalfOpenLimit::WaitMs(TClock::time_point ALastCarried) const {
    if (FLimit == TClock::duration::zero())
        return kNoTimeLimit;
    const TClock::rep endedAt = FEndedAt.load();
    if (endedAt == 0)
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(FLimit).count());
    // With a 10 s limit, an end at 100 s and last bytes at 104 s, a call at 107 s gives 7000 ms.
    const TClock::time_point from = std::max(ALastCarried, TClock::time_point(TClock::duration(endedAt)));
    // Rounded up: a remainder below one millisecond is still time to wait.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(from + FLimit - TClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

TRelayEnd RelayChunks(TTcpConnection &AFrom, TTcpConnection &ATo, const std::function<bool()> &AStopRequested,
                      TByteCounter &ACopied, const THalfOpenLimit &AHalfOpen) {
    auto lastCarried = THalfOpenLimit::TClock::now();
    for (;;) {
        if (!ATo.CanSend())
            return TRelayEnd::TargetClosed;
        if (AStopRequested())
            return TRelayEnd::Stopped;
        std::size_t buffered = AFrom.InputBufferSize();
        // Bytes still buffered when the source closes are written out first.
        if (buffered == 0 && !AFrom.Connected())
            return AFrom.CanSend() ? TRelayEnd::SourceFinished : TRelayEnd::SourceClosed;
        if (buffered == 0) {
            const int waitMs = AHalfOpen.WaitMs(lastCarried);
            if (waitMs == 0)
                return TRelayEnd::HalfOpenIdle;
            AFrom.ReceiveWithin(waitMs);
            continue;
        }
        ATo.WriteBuffer(AFrom.BufferedBytes(), buffered);
        ACopied.fetch_add(buffered, std::memory_order_relaxed);
        AFrom.SkipBuffer(buffered);
        // Taken after the write, so time blocked in it does not count as silence.
        lastCarried = THalfOpenLimit::TClock::now();
    }
}
