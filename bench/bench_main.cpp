// vornu-bench: the relay benchmark's load client and target.
//   vornu-bench target [--listen ADDRESS:PORT]
//   vornu-bench suite [--quick] [--rounds N] [--id ID] [--password PW] --row NAME,KIND,PORT,PID,REQUEST,FIGURES...
//   vornu-bench delay --listen PORT --to HOST:PORT --one-way-ms MS
//   vornu-bench wan [--sessions N | --exchanges N] [--rtt-ms MS] [--id ID] [--password PW]
//                   --row NAME,KIND,PORT,PID,REQUEST,FIGURES...
// Each --row is one forwarder on 127.0.0.1:PORT with process PID; KIND is base, engine, peer or info; REQUEST is 1
// when the client must send the bridge's request line itself; FIGURES lists the figures (1-7) to measure for it.
#include <algorithm>
#include <cstdio>
#include <csignal>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "DelayRelay.h"
#include "Measure.h"
#include "Report.h"
#include "WanReport.h"

namespace {

using namespace bench;

// Splits at commas and converts the fields in order: "relay,engine,3535,812,0,127" becomes port
// 3535, process 812, no request line, and figures 1, 2 and 7. A comma inside a name makes seven
// parts and is refused. std::stoi throws on a port or PID that doesn't start with a number, and
// main reports it.
Row ParseRow(const std::string &text) {
    std::vector<std::string> parts;
    std::stringstream fields(text);
    // getline yields no part after a trailing comma, so a row with an empty FIGURES field gives
    // five parts and fails the count below.
    for (std::string part; std::getline(fields, part, ',');)
        parts.push_back(part);
    if (parts.size() != 6)
        throw std::runtime_error("--row wants NAME,KIND,PORT,PID,REQUEST,FIGURES, got " + text);
    Row row;
    row.name = parts[0];
    row.kind = parts[1];
    row.port = std::stoi(parts[2]);
    row.pid = std::stoi(parts[3]);
    row.sendsRequest = parts[4] == "1";
    row.figures = parts[5];
    return row;
}

// The figures are a string of digits, not a number: "127" holds '1', '2' and '7', and their order
// doesn't matter.
bool Wants(const Row &row, char figure) {
    return row.figures.find(figure) != std::string::npos;
}

std::string Show(const Figure &figure, const char *unit) {
    if (!figure.valid)
        return "fail: " + figure.note;
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %s%s", figure.value, unit, figure.partial ? " (cut short)" : "");
    return text;
}

// An invalid kept figure is replaced whatever the fresh one holds, so repeated failures leave the
// latest note. Once a valid figure is kept, neither a failed nor an equal one displaces it.
void KeepBetter(Figure &kept, const Figure &fresh, bool moreIsBetter) {
    if (!kept.valid || (fresh.valid && (moreIsBetter ? fresh.value > kept.value : fresh.value < kept.value)))
        kept = fresh;
}

// Each value is kept on its own, so the three may come from different rounds: p50/p99 of 40/90 and
// then 45/70 leave 40/70.
void KeepBetter(Latency &kept, const Latency &fresh) {
    KeepBetter(kept.p50, fresh.p50, false);
    KeepBetter(kept.p99, fresh.p99, false);
    KeepBetter(kept.max, fresh.max, false);
}

// Goes to stderr, because stdout carries the report and can then be redirected by itself.
void Progress(const Row &row, const std::string &what, const std::string &value) {
    std::fprintf(stderr, "  %-26s %-34s %s\n", row.name.c_str(), what.c_str(), value.c_str());
}

// Figures 1, 2 and 7 are repeated over the rounds and keep their best values, except for the split
// request, which runs once, and the longest pause, which keeps its worst. The report is printed at
// the very end, so an exception on the way leaves just the progress lines.
int RunSuite(const std::vector<std::string> &args) {
    Settings settings;
    std::vector<Row> rows;
    int rounds = 2;
    for (size_t i = 0; i < args.size(); ++i) {
        // The reference stays bound to the option's name when ++i below moves on to its value, so
        // the comparisons after that still see the name.
        const std::string &option = args[i];
        // Tested before the check for a value because it takes none. Options apply in order:
        // "--quick --rounds 3" runs three rounds, "--rounds 3 --quick" runs one.
        if (option == "--quick") {
            settings.throughputBytes = settings.memoryBytes = 128ull << 20;
            settings.pingPongs = 2000;
            settings.splitRequests = 100;
            settings.sessionSeconds = 1;
            settings.sequentialSessions = 200;
            settings.idleSeconds = 3;
            settings.timeLimitSeconds = 10;
            rounds = 1;
            continue;
        }
        if (i + 1 >= args.size())
            throw std::runtime_error("missing value after " + option);
        const std::string &value = args[++i];
        if (option == "--row")
            rows.push_back(ParseRow(value));
        else if (option == "--rounds")
            rounds = std::stoi(value);
        else if (option == "--id")
            settings.computerId = value;
        else if (option == "--password")
            settings.password = value;
        else
            throw std::runtime_error("unknown option " + option);
    }
    if (rows.empty())
        throw std::runtime_error("no --row given");
    // results[i] belongs to rows[i] from here to FormatReport, so neither vector may be reordered
    // or resized in between.
    std::vector<RowResults> results(rows.size());

    // Figure by figure, every row in turn, so that the machine's noise falls on all rows alike.
    struct Direction {
        const char *name;
        TargetMode mode;
        int connections;
        // A pointer to member lets one loop fill four fields: for "client->target x8",
        // results[i].*direction.field is results[i].up8.
        Figure RowResults::*field;
    };
    const Direction directions[] = {{"client->target x1", TargetMode::Sink, 1, &RowResults::up1},
                                    {"client->target x8", TargetMode::Sink, 8, &RowResults::up8},
                                    {"target->client x1", TargetMode::Source, 1, &RowResults::down1},
                                    {"target->client x8", TargetMode::Source, 8, &RowResults::down8}};
    for (int round = 1; round <= rounds; ++round) {
        std::fprintf(stderr, "== throughput, round %d of %d\n", round, rounds);
        for (const Direction &direction : directions)
            for (size_t i = 0; i < rows.size(); ++i)
                if (Wants(rows[i], '1')) {
                    // MeasureThroughput fills this in. It starts at 0 for each run, so one run's
                    // pause can't carry over into the next.
                    double pauseMs = 0;
                    Figure figure =
                        MeasureThroughput(rows[i], settings, direction.mode, direction.connections, pauseMs);
                    Progress(rows[i], direction.name,
                             Show(figure, "MiB/s") + ", longest pause " + Show(MakeFigure(pauseMs), "ms"));
                    KeepBetter(results[i].*direction.field, figure, true);
                    Figure &longest = results[i].longestPauseMs;
                    // Here the worst value counts, so the largest pause over the directions and
                    // rounds stays, while the throughput keeps its best: pauses of 12, 30 and 9 ms
                    // leave 30.
                    if (!longest.valid || pauseMs > longest.value)
                        longest = MakeFigure(pauseMs);
                }
    }
    for (int round = 1; round <= rounds; ++round) {
        std::fprintf(stderr, "== round trips, round %d of %d\n", round, rounds);
        for (size_t size : {size_t(1), size_t(512)})
            for (size_t i = 0; i < rows.size(); ++i)
                if (Wants(rows[i], '2')) {
                    Latency latency = MeasureLatency(rows[i], settings, size);
                    Progress(rows[i], std::to_string(size) + " B ping-pong p50/p99/max",
                             Show(latency.p50, "") + " / " + Show(latency.p99, "") + " / " + Show(latency.max, "us"));
                    // Relies on the loop above listing just 1 and 512: a third size would land in
                    // ping512 and mix with its figures.
                    KeepBetter(size == 1 ? results[i].ping1 : results[i].ping512, latency);
                }
    }
    // Once only: a relay that holds back the second part costs tens of milliseconds per request.
    for (size_t i = 0; i < rows.size(); ++i)
        if (Wants(rows[i], '2')) {
            // The last two arguments are the 200 bytes and the 2 parts they are sent in. With a
            // single run there is nothing to compare, so the result is assigned directly.
            results[i].splitRequest = MeasureLatency(rows[i], settings, 200, 2);
            const Latency &latency = results[i].splitRequest;
            Progress(rows[i], "200 B request in 2 parts p50/p99/max",
                     Show(latency.p50, "") + " / " + Show(latency.p99, "") + " / " + Show(latency.max, "us"));
        }
    std::fprintf(stderr, "== sessions per second\n");
    for (size_t i = 0; i < rows.size(); ++i)
        if (Wants(rows[i], '3')) {
            results[i].sessionsPerSecond = MeasureSessionsPerSecond(rows[i], settings);
            Progress(rows[i], "sessions", Show(results[i].sessionsPerSecond, "/s"));
        }
    for (int round = 1; round <= rounds; ++round) {
        std::fprintf(stderr, "== sessions one after another, round %d of %d\n", round, rounds);
        // Made anew in each round, so a summary covers the sessions of one round and KeepBetter
        // can set the rounds against each other.
        std::vector<SequentialSamples> samples(rows.size());
        // The rows take turns batch by batch, and the last batch takes what is left: 200 sessions
        // in batches of 60 run as 60, 60, 60 and 20. The batch size must be above zero, or the
        // count would never advance.
        for (int done = 0; done < settings.sequentialSessions; done += settings.sequentialBatch)
            for (size_t i = 0; i < rows.size(); ++i)
                if (Wants(rows[i], '7'))
                    samples[i].Run(rows[i], settings,
                                   std::min(settings.sequentialBatch, settings.sequentialSessions - done));
        for (size_t i = 0; i < rows.size(); ++i)
            if (Wants(rows[i], '7')) {
                Sequential fresh = samples[i].Summary();
                Progress(rows[i], "sessions/s, setup p50/p99, trip p50",
                         Show(fresh.perSecond, "/s") + ", " + Show(fresh.setup.p50, "") + " / " +
                             Show(fresh.setup.p99, "us") + ", " + Show(fresh.roundTrip.p50, "us"));
                // A reference, so the three calls below update the row's results in place. The
                // rate is better when higher, the two latencies when lower.
                Sequential &kept = results[i].sequential;
                KeepBetter(kept.perSecond, fresh.perSecond, true);
                KeepBetter(kept.setup, fresh.setup);
                KeepBetter(kept.roundTrip, fresh.roundTrip);
            }
    }
    std::fprintf(stderr, "== silent sessions\n");
    for (size_t i = 0; i < rows.size(); ++i)
        if (Wants(rows[i], '4')) {
            results[i].idle = MeasureIdle(rows[i], settings);
            Progress(rows[i], "idle CPU, resident per session",
                     Show(results[i].idle.cpuPercent, "%") + ", " + Show(results[i].idle.kibPerSession, "KiB"));
        }
    std::fprintf(stderr, "== memory with a slow reader\n");
    for (size_t i = 0; i < rows.size(); ++i)
        if (Wants(rows[i], '5')) {
            results[i].memory = MeasureMemory(rows[i], settings);
            Progress(rows[i], "peak above base at 1/8, at end",
                     Show(results[i].memory.atEighth, "MiB") + ", " + Show(results[i].memory.atEnd, "MiB"));
        }
    // Stopping ends a forwarder, and every other row runs through the bridge: it goes last.
    std::fprintf(stderr, "== stop with live sessions\n");
    // The first pass stops the rows whose kind isn't "base", the second the base rows. Within a
    // pass the rows go in the order they were given.
    for (bool baseTurn : {false, true})
        for (size_t i = 0; i < rows.size(); ++i)
            if (Wants(rows[i], '6') && (rows[i].kind == "base") == baseTurn) {
                results[i].stop = MeasureStop(rows[i], settings);
                Progress(rows[i], "stop: exit, all closed",
                         Show(results[i].stop.exitMs, "ms") + ", " + Show(results[i].stop.allClosedMs, "ms"));
            }
    // A failed figure travels to the report inside the results and leaves the exit code at 0; an
    // exception makes it 2 in main.
    std::fputs(FormatReport(rows, results).c_str(), stdout);
    return 0;
}

// Options as NAME VALUE pairs; each NAME must be one of `known`.
std::vector<std::pair<std::string, std::string>> Options(const std::vector<std::string> &args,
                                                         const std::vector<std::string> &known) {
    // The pairs keep the command line's order and its repeats, so several --row values all arrive,
    // and of a repeated --id the last one wins in the caller's loop.
    std::vector<std::pair<std::string, std::string>> options;
    for (size_t i = 0; i < args.size(); i += 2) {
        // The name is checked before its value, so a stray last word is reported as an unknown
        // option and not as one missing its value.
        if (std::find(known.begin(), known.end(), args[i]) == known.end())
            throw std::runtime_error("unknown option " + args[i]);
        if (i + 1 >= args.size())
            throw std::runtime_error("missing value after " + args[i]);
        options.emplace_back(args[i], args[i + 1]);
    }
    return options;
}

int RunWan(const std::vector<std::string> &args) {
    Settings settings;
    std::vector<Row> rows;
    // A number of exchanges above zero selects the other measurement, and the number of sessions
    // is then unused.
    int sessions = 50, exchanges = 0;
    double rttMs = 50;
    for (const auto &[option, value] :
         Options(args, {"--row", "--sessions", "--exchanges", "--rtt-ms", "--id", "--password"})) {
        // The last branch of this chain can only be --password, since Options has already refused
        // names outside its list.
        if (option == "--row")
            rows.push_back(ParseRow(value));
        else if (option == "--sessions")
            sessions = std::stoi(value);
        else if (option == "--exchanges")
            exchanges = std::stoi(value);
        else if (option == "--rtt-ms")
            rttMs = std::stod(value);
        else if (option == "--id")
            settings.computerId = value;
        else
            settings.password = value;
    }
    if (rows.empty())
        throw std::runtime_error("no --row given");
    // With --exchanges, the exchanges in a joined session instead of the sessions' setup.
    std::fputs((exchanges > 0 ? MeasureWanExchanges(rows, settings, exchanges, rttMs)
                              : MeasureWan(rows, settings, sessions, rttMs))
                   .c_str(),
               stdout);
    return 0;
}

[[noreturn]] void RunDelay(const std::vector<std::string> &args) {
    // Port 0 stands for "not given", which the check after the loop relies on. The default of 25
    // ms each way adds up to RunWan's default round trip of 50 ms.
    int listenPort = 0, toPort = 0, oneWayMs = 25;
    std::string toHost;
    for (const auto &[option, value] : Options(args, {"--listen", "--to", "--one-way-ms"})) {
        if (option == "--listen")
            listenPort = std::stoi(value);
        else if (option == "--to")
            SplitHostPort(value, toHost, toPort);
        else
            oneWayMs = std::stoi(value);
    }
    if (listenPort == 0 || toPort == 0)
        throw std::runtime_error("delay wants --listen PORT --to HOST:PORT");
    RunDelayRelay(listenPort, toHost, toPort, oneWayMs);
}

} // namespace

int main(int argc, char **argv) {
    // Without this, writing to a connection the other side has closed would end the whole process.
    // With the signal ignored, the write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        if (args.empty())
            throw std::runtime_error("usage: vornu-bench target|suite|delay|wan ...");
        // The command is copied before it is erased, and the handlers then see nothing but their
        // own options.
        std::string command = args.front();
        args.erase(args.begin());
        if (command == "target") {
            std::string host = "127.0.0.1";
            int port = 7600;
            if (args.size() == 2 && args[0] == "--listen")
                SplitHostPort(args[1], host, port);
            RunTarget(host, port);
        }
        if (command == "suite")
            return RunSuite(args);
        if (command == "wan")
            return RunWan(args);
        // RunDelay never returns, so control can't run on from here into the "unknown command"
        // below.
        if (command == "delay")
            RunDelay(args);
        throw std::runtime_error("unknown command " + command);
    } catch (const std::exception &error) {
        // Bad arguments and exceptions from a run both end here, with the message on stderr and
        // exit code 2.
        std::fprintf(stderr, "vornu-bench: %s\n", error.what());
        return 2;
    }
}
