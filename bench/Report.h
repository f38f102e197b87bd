// The benchmark's table: one line per figure, one column per forwarder, each value with its ratio to the
// bridge-alone column, and a verdict on the engine's column against its targets.
#pragma once
#include <string>
#include <vector>

#include "Measure.h"

namespace bench {

struct RowResults {
    Figure up1, up8, down1, down8; // MiB/s
    Figure longestPauseMs;         // over all throughput runs
    Latency ping1, ping512, splitRequest;
    Figure sessionsPerSecond; // 4 client threads
    Sequential sequential;
    Idle idle;
    Memory memory;
    StopTimes stop;
};

std::string FormatReport(const std::vector<Row> &rows, const std::vector<RowResults> &results);

} // namespace bench
