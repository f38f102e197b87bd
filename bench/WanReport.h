// The WAN figure: how long a new session takes to become usable over a long link, row by row, in round trips of
// that link and against the bridge reached directly.
#pragma once
#include <string>
#include <vector>

#include "Measure.h"

namespace bench {

// Opens `sessions` sessions one after another through every row, the rows taking turns by batches, and returns the
// markdown table of their setup times (connect until the first echoed byte). The first row of kind "base" is the
// one the others are set against.
std::string MeasureWan(const std::vector<Row> &rows, const Settings &settings, int sessions, double rttMs);

// In one joined session per row, `exchanges` request/answer exchanges of each message size through the echo target,
// the rows taking turns by batches; returns the markdown table of their p50 and of what each row adds to an exchange
// over the base row (the link's round trip and the bridge being common to every row).
std::string MeasureWanExchanges(const std::vector<Row> &rows, const Settings &settings, int exchanges, double rttMs);

} // namespace bench
