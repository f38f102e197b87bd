#pragma once
#include <functional>

#include "TcpConnection.h"
#include "TunnelStats.h"

// Copies AFrom to ATo until AFrom is closed and drained, ATo is closed, or AStopRequested says so. Whatever one
// receive brought (up to kReceiveSize bytes) goes on in one write before anything more is read, so each direction
// holds at most one receive's worth. Both connections' reads are tied to one signal that is raised whenever one of
// these conditions can turn true, so the wait for input has no time limit. Failures of either side leave as
// exceptions. ACopied grows by what each write delivered.
void RelayChunks(TTcpConnection &AFrom, TTcpConnection &ATo, const std::function<bool()> &AStopRequested,
                 TByteCounter &ACopied);
