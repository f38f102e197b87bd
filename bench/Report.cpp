/*
 * Builds the benchmark's Markdown table from a fixed list of lines, each joining a title to a
 * function that picks one figure out of a row's results. FormatReport walks that list, prints each
 * row's value with its ratio to the base row, and asks Judge for the last cell, where the engine's
 * figure is held against the base row, the best peer or a constant. The rows and results vectors
 * run in parallel: the same index means the same forwarder, so they must be equally long. Failure
 * notes are gathered while the table is written and follow it as numbered entries.
 */
#include "Report.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>

namespace bench {

namespace {

using Pick = std::function<const Figure &(const RowResults &)>;

// Which of the engine's targets a line of the table is judged by.
enum class Target {
    // Reported without a verdict: the last cell stays empty.
    None,
    Throughput,
    // Compares the delay added on top of the bridge alone, so the verdict shows the forwarder's
    // own cost.
    AddedP50,
    P99,
    NoStall,
    Sessions,
    NoSlowerThanPeers,
    NoPause,
    Idle,
    SessionMemory,
    FlatMemory,
    Stop
};

// The decimals only shape the printed number; verdicts and ratios are worked out from the
// unrounded value.
struct Line {
    const char *title;
    int decimals;
    Target target;
    Pick pick;
};

// The explicit return type matters: without it the lambda would return a copy, and the reference
// handed on through Pick would dangle.
#define PICK(member) [](const RowResults &r) -> const Figure & { return r.member; }

// The order here is the order of the table. Counts in the titles, such as 200 sessions or 4
// threads, are plain text, so a change to the matching default in Settings needs the title changed
// too.
const std::vector<Line> &Lines() {
    static const std::vector<Line> lines = {
        {"Throughput client->target, 1 conn (MiB/s)", 0, Target::Throughput, PICK(up1)},
        {"Throughput client->target, 8 conns (MiB/s)", 0, Target::Throughput, PICK(up8)},
        {"Throughput target->client, 1 conn (MiB/s)", 0, Target::Throughput, PICK(down1)},
        {"Throughput target->client, 8 conns (MiB/s)", 0, Target::Throughput, PICK(down8)},
        {"Throughput: longest pause of a connection (ms)", 1, Target::NoPause, PICK(longestPauseMs)},
        {"Round trip 1 B p50 (us)", 1, Target::AddedP50, PICK(ping1.p50)},
        {"Round trip 1 B p99 (us)", 1, Target::P99, PICK(ping1.p99)},
        {"Round trip 1 B max (us)", 0, Target::NoStall, PICK(ping1.max)},
        {"Round trip 512 B p50 (us)", 1, Target::AddedP50, PICK(ping512.p50)},
        {"Round trip 512 B p99 (us)", 1, Target::P99, PICK(ping512.p99)},
        {"Round trip 512 B max (us)", 0, Target::NoStall, PICK(ping512.max)},
        {"Request in 2 parts 0.5 ms apart, 200 B, p50 (us)", 1, Target::AddedP50, PICK(splitRequest.p50)},
        {"Request in 2 parts 0.5 ms apart, 200 B, p99 (us)", 1, Target::P99, PICK(splitRequest.p99)},
        {"Request in 2 parts 0.5 ms apart, 200 B, max (us)", 0, Target::NoStall, PICK(splitRequest.max)},
        {"Sessions per second, 4 client threads", 0, Target::Sessions, PICK(sessionsPerSecond)},
        {"Sessions per second, 1 client, one after another", 0, Target::Sessions, PICK(sequential.perSecond)},
        {"Session setup, one after another, p50 (us)", 1, Target::NoSlowerThanPeers, PICK(sequential.setup.p50)},
        {"Session setup, one after another, p99 (us)", 1, Target::P99, PICK(sequential.setup.p99)},
        {"Session setup, one after another, max (us)", 0, Target::NoStall, PICK(sequential.setup.max)},
        {"Round trip 1 B in a fresh session, p50 (us)", 1, Target::AddedP50, PICK(sequential.roundTrip.p50)},
        {"Idle CPU, 200 silent sessions (% of a core)", 2, Target::Idle, PICK(idle.cpuPercent)},
        {"Memory: resident per silent session (KiB)", 0, Target::SessionMemory, PICK(idle.kibPerSession)},
        {"Memory: resident before (MiB)", 1, Target::None, PICK(memory.base)},
        {"Memory: peak above that, 1/8 of transfer (MiB)", 1, Target::None, PICK(memory.atEighth)},
        {"Memory: peak above that, end of transfer (MiB)", 1, Target::FlatMemory, PICK(memory.atEnd)},
        {"Stop: process exit, 200 sessions (ms)", 0, Target::Stop, PICK(stop.exitMs)},
        {"Stop: all 200 sessions closed (ms)", 0, Target::None, PICK(stop.allClosedMs)},
    };
    return lines;
}

#undef PICK

std::string Number(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Returns the index of the first row of that kind, or -1 when there is none; callers test for that
// before indexing.
int FindKind(const std::vector<Row> &rows, const std::string &kind) {
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].kind == kind)
            return static_cast<int>(i);
    return -1;
}

std::string Verdict(bool ok, const std::string &bound) {
    return std::string(ok ? "pass" : "**miss**") + " (" + bound + ")";
}

// Keeps references to both vectors, so it must not outlive them. The base and engine rows are
// looked up once, at construction.
class Judge {
public:
    Judge(const std::vector<Row> &rows, const std::vector<RowResults> &results)
        : rows_(rows), results_(results), base_(FindKind(rows, "base")), engine_(FindKind(rows, "engine")) {}

    std::string Of(const Line &line) const {
        // Without both an engine row and a base row there is nothing to judge, and the whole
        // verdict column stays blank.
        if (line.target == Target::None || engine_ < 0 || base_ < 0)
            return "";
        const Figure &engine = line.pick(results_[engine_]);
        const Figure &base = line.pick(results_[base_]);
        // An engine that failed to produce a figure misses its target, even where no peer has one
        // either.
        if (!engine.valid)
            return "**miss** (no figure)";
        // A transfer cut short by the time limit cannot pass the throughput or flat-memory
        // targets; the other targets don't look at this.
        const bool whole = !engine.partial;
        switch (line.target) {
        // The engine must reach 90 % of the bridge alone: with a base of 1000 MiB/s the bound is
        // 900, and exactly 900 passes.
        case Target::Throughput:
            return Verdict(whole && engine.value >= 0.9 * base.value, ">= " + Number(0.9 * base.value, 0));
        // With a base of 20 us, an engine at 32 and the best peer at 30, the engine adds 12
        // against 10 and misses. Equal delays pass.
        case Target::AddedP50: {
            const Figure *peer = BestPeer(line.pick, false);
            if (!peer)
                return "n/a";
            double added = engine.value - base.value, peerAdded = peer->value - base.value;
            return Verdict(added <= peerAdded, "added " + Number(added, 1) + " vs best peer's " + Number(peerAdded, 1));
        }
        // Allows 20 % over the best peer: a peer at 50 us sets the bound at 60.
        case Target::P99: {
            const Figure *peer = BestPeer(line.pick, false);
            return peer ? Verdict(engine.value <= 1.2 * peer->value, "<= " + Number(1.2 * peer->value, 1)) : "n/a";
        }
        // These figures are in microseconds, so 100000 is the 100 ms named in the bound; the pause
        // below is already in milliseconds.
        case Target::NoStall:
            return Verdict(engine.value < 100000, "< 100 ms");
        case Target::NoPause:
            return Verdict(engine.value < 100, "< 100 ms");
        case Target::Sessions: {
            const Figure *peer = BestPeer(line.pick, true);
            return peer ? Verdict(engine.value >= peer->value, ">= " + Number(peer->value, 0)) : "n/a";
        }
        case Target::NoSlowerThanPeers: {
            const Figure *peer = BestPeer(line.pick, false);
            return peer ? Verdict(engine.value <= peer->value, "<= " + Number(peer->value, 1)) : "n/a";
        }
        case Target::Idle:
            return Verdict(engine.value < 1, "< 1 %");
        case Target::SessionMemory:
            return Verdict(engine.value <= 1024, "<= 1024 KiB");
        // Looks at a second figure besides the picked one, the peak after an eighth of the
        // transfer. Peaks of 0.2 MiB at the eighth and 0.9 at the end pass: 0.9 is within 0.2 + 1
        // and within 1. A missing figure at the eighth is a miss.
        case Target::FlatMemory: {
            const Figure &eighth = results_[engine_].memory.atEighth;
            bool flat = eighth.valid && engine.value <= eighth.value + 1;
            return Verdict(whole && flat && engine.value <= 1, "<= 1 MiB and flat");
        }
        case Target::Stop:
            return Verdict(engine.value < 500, "< 500 ms");
        // Already answered at the top; listed so that the switch names each enumerator.
        case Target::None:
            break;
        }
        return "";
    }

private:
    // The best valid figure among the peers: the largest when more is better, else the smallest.
    const Figure *BestPeer(const Pick &pick, bool moreIsBetter) const {
        // Points into results_ and stays null when no peer has a valid figure, which the callers
        // turn into "n/a". On a tie the earlier row is kept.
        const Figure *best = nullptr;
        for (size_t i = 0; i < rows_.size(); ++i) {
            const Figure &figure = pick(results_[i]);
            if (rows_[i].kind != "peer" || !figure.valid)
                continue;
            if (!best || (moreIsBetter ? figure.value > best->value : figure.value < best->value))
                best = &figure;
        }
        return best;
    }

    const std::vector<Row> &rows_;
    const std::vector<RowResults> &results_;
    int base_, engine_;
};

} // namespace

std::string FormatReport(const std::vector<Row> &rows, const std::vector<RowResults> &results) {
    const int base = FindKind(rows, "base");
    const Judge judge(rows, results);
    std::ostringstream out;
    out << "| Figure |";
    for (const Row &row : rows)
        out << " " << row.name << " |";
    out << " Engine verdict |\n|---|";
    // One separator more than there are rows, for the verdict column; the title's separator was
    // written just above. Three rows thus give five columns.
    for (size_t i = 0; i <= rows.size(); ++i)
        out << "---|";
    out << "\n";
    std::vector<std::string> notes;
    for (const Line &line : Lines()) {
        // A line is kept if at least one row has a value or a note saying why it has none, so
        // failures still show.
        const bool measured = std::any_of(results.begin(), results.end(), [&line](const RowResults &result) {
            return line.pick(result).valid || !line.pick(result).note.empty();
        });
        if (!measured)
            continue; // a figure left out of this run
        out << "| " << line.title << " |";
        for (size_t i = 0; i < rows.size(); ++i) {
            const Figure &figure = line.pick(results[i]);
            // A figure without value or note was not measured for this row, and its cell stays
            // blank.
            if (!figure.valid) {
                if (!figure.note.empty()) {
                    notes.push_back(rows[i].name + ", " + line.title + ": " + figure.note);
                    // The size after the push is the note's number, starting at 1 and matching the
                    // list printed below the table.
                    out << " fail [" << notes.size() << "]";
                }
                out << " |";
                continue;
            }
            out << " " << Number(figure.value, line.decimals) << (figure.partial ? "*" : "");
            if (base >= 0 && static_cast<int>(i) != base) {
                const Figure &reference = line.pick(results[static_cast<size_t>(base)]);
                // A reference near zero, such as an idle CPU of 0.02 %, would give a huge,
                // meaningless ratio, so none is printed.
                if (reference.valid && reference.value > 0.05)
                    out << " (" << Number(figure.value / reference.value, 2) << "x)";
            }
            out << " |";
        }
        out << " " << judge.Of(line) << " |\n";
    }
    // Rows measured for fewer figures than the engine (the Windows build under Wine) are also set against it.
    const int engine = FindKind(rows, "engine");
    for (size_t i = 0; i < rows.size(); ++i) {
        // An "info" row with the same figures string as the engine gets no extra paragraph.
        if (engine < 0 || rows[i].kind != "info" || rows[i].figures == rows[static_cast<size_t>(engine)].figures)
            continue;
        out << "\n" << rows[i].name << " as a ratio to " << rows[static_cast<size_t>(engine)].name << ":";
        const char *separator = " ";
        for (const Line &line : Lines()) {
            const Figure &figure = line.pick(results[i]);
            const Figure &reference = line.pick(results[static_cast<size_t>(engine)]);
            // Leaves out figures that either side lacks, and avoids dividing by zero.
            if (!figure.valid || !reference.valid || reference.value <= 0)
                continue;
            out << separator << line.title << " " << Number(figure.value / reference.value, 2) << "x";
            separator = "; ";
        }
        out << ".\n";
    }
    out << "\nRatios are to the bridge-alone column. \\* cut short by the time limit: the figure covers only what "
           "moved in that time.\n";
    for (size_t i = 0; i < notes.size(); ++i)
        out << "\n[" << i + 1 << "] " << notes[i] << "\n";
    // The count of closed sessions is printed only for rows whose stop was timed.
    for (size_t i = 0; i < rows.size(); ++i)
        if (results[i].stop.exitMs.valid)
            out << "\n" << rows[i].name << ": " << results[i].stop.closed << " sessions closed by the stop.\n";
    return out.str();
}

} // namespace bench
