#pragma once
#include <cstddef>
#include <functional>

#include "TcpConnection.h"

// Bytes copied per write; the one knob for relaying throughput.
constexpr std::size_t kRelayChunkSize = 4096;
constexpr int kRelayWaitMs = 100;

// Copies AFrom to ATo until AFrom is closed and drained, ATo is closed, or AStopRequested says so. Bytes already
// received are forwarded before waiting for more, and nothing more is read until they are written, so each direction
// holds at most one receive's worth. Failures of either side leave as exceptions.
void RelayChunks(TTcpConnection &AFrom, TTcpConnection &ATo, const std::function<bool()> &AStopRequested);
