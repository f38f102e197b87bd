// The benchmark's figures, each measured against one forwarder ("row") listening on loopback.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "TestPeer.h"
#include "BenchTarget.h"

namespace bench {

struct Row {
    std::string name;
    std::string kind; // "base" (the bridge alone), "engine", "peer" or "info" (reported, not judged)
    int port = 0;
    int pid = 0;
    bool sendsRequest = false; // the load client sends the bridge's request line itself
    std::string figures = "1234567";
};

struct Settings {
    std::string computerId = "bench";
    std::string password = "bench-secret";
    uint64_t throughputBytes = 1ull << 30;
    uint64_t memoryBytes = 1ull << 30;
    double slowReaderMiBps = 128;
    int pingPongs = 20000;
    int splitRequests = 300;
    double sessionSeconds = 2;
    int sessionThreads = 4;
    int sessionCap = 6000; // keeps each row's connections well inside the ephemeral port range
    int sequentialSessions = 1000;
    int sequentialBatch = 100; // rows take turns by batches, so the machine's noise falls on all rows alike
    int idleSessions = 200;
    double idleSeconds = 10;
    double timeLimitSeconds = 30; // a transfer still running then is cut short and its figure marked
    int ioTimeoutMs = 20000;
};

// A figure, or why there is none. `partial`: cut short by the time limit.
struct Figure {
    double value = 0;
    bool valid = false;
    bool partial = false;
    std::string note;
};

inline Figure MakeFigure(double value, bool partial = false) {
    Figure figure;
    figure.value = value;
    figure.valid = true;
    figure.partial = partial;
    return figure;
}

struct Latency {
    Figure p50, p99, max; // microseconds
};

struct Memory {
    Figure base, atEighth, atEnd; // MiB resident; the last two are peaks minus base
};

struct Idle {
    Figure cpuPercent;    // of one core
    Figure kibPerSession; // resident size the silent sessions added, per session
};

// One client opening sessions one after another, the way a database tool opens its connections.
struct Sequential {
    Figure perSecond;
    Latency setup;     // connect until the first echoed byte: the handshake and the join, end to end
    Latency roundTrip; // a second 1-byte round trip in the fresh session
};

// Gathers the sessions of one row over several batches, which may fall between other rows' batches.
class SequentialSamples {
public:
    void Run(const Row &row, const Settings &settings, int sessions);
    Sequential Summary() const;
    // Each session's setup time, in the order measured; empty after a failure, which Error then names.
    const std::vector<double> &SetupMicros() const { return setupMicros_; }
    const std::string &Error() const { return error_; }

private:
    std::vector<double> setupMicros_, roundTripMicros_;
    double seconds_ = 0;
    std::string error_;
};

struct StopTimes {
    Figure exitMs, allClosedMs;
    int closed = 0;
};

// The value at the fraction (0.5: the median) of values sorted in ascending order; sorted must not be empty.
double Percentile(std::vector<double> &sorted, double fraction);
TTestSocket OpenSession(const Row &row, const Settings &settings);
// longestPauseMs grows to the longest wait between two steps of any connection of the run.
Figure MeasureThroughput(const Row &row, const Settings &settings, TargetMode direction, int connections,
                         double &longestPauseMs);
// With pieces > 1 the message is a request written in that many parts, 0.5 ms apart, which the target answers only
// once it is whole: the pattern in which a relay's Nagle algorithm meets its peer's delayed acknowledgement.
Latency MeasureLatency(const Row &row, const Settings &settings, size_t messageSize, int pieces = 1);
Figure MeasureSessionsPerSecond(const Row &row, const Settings &settings);
Idle MeasureIdle(const Row &row, const Settings &settings);
Memory MeasureMemory(const Row &row, const Settings &settings);
StopTimes MeasureStop(const Row &row, const Settings &settings);

} // namespace bench
