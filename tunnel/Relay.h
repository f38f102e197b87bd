#pragma once
#include <functional>

#include "TcpConnection.h"
#include "TunnelStats.h"

// How a relay in one direction ended.
enum class TRelayEnd {
    SourceFinished, // the source's peer finished sending and everything it sent was delivered
    SourceClosed,   // the source connection was closed on this side
    TargetClosed,   // the target connection can take nothing more
    Stopped,        // AStopRequested said so
};

// Copies AFrom to ATo until one of the ends above. Whatever one receive brought (up to kReceiveSize bytes) goes on in
// one write before anything more is read, so each direction holds at most one receive's worth. Both connections'
// reads are tied to one signal that is raised whenever AStopRequested or a close can turn true, so the wait for
// input has no time limit. AStopRequested is asked before every read and every write. Failures of either side leave
// as exceptions. ACopied grows by what each write delivered.
TRelayEnd RelayChunks(TTcpConnection &AFrom, TTcpConnection &ATo, const std::function<bool()> &AStopRequested,
                      TByteCounter &ACopied);
