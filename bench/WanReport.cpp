/*
 * Times forwarders over a link with a noticeable round trip and returns the results as Markdown
 * tables. MeasureWan samples the setup of fresh sessions, while MeasureWanExchanges keeps sessions
 * open and times echoes of three sizes. Both let the rows take turns in small batches, so that a
 * change in the link during the run touches all rows and not just one. Samples are in microseconds
 * and are divided by 1000 for the tables; a row that failed gets a line with its error instead of
 * figures.
 */
#include "WanReport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace bench {

namespace {

// Sessions or exchanges a row makes before the next row has its turn.
constexpr int kBatch = 10;

// The format must hold exactly one conversion for a double, such as "%.2f".
std::string Format(const char *format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

// The link's round trip is given by the caller and must not be zero, as the medians are divided by
// it. A setup of 42 ms over a 20 ms link shows as 2.10 RTTs.
std::string MeasureWan(const std::vector<Row> &rows, const Settings &settings, int sessions, double rttMs) {
    std::vector<SequentialSamples> samples(rows.size());
    // The last batch takes what is left: 25 sessions run as 10, 10 and 5 per row.
    for (int done = 0; done < sessions; done += kBatch)
        for (size_t i = 0; i < rows.size(); ++i)
            samples[i].Run(rows[i], settings, std::min(kBatch, sessions - done));
    std::vector<double> p50(rows.size(), 0), p90(rows.size(), 0);
    double base = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        std::vector<double> micros = samples[i].SetupMicros();
        // A failed row keeps its zeros, which the table below reads as the sign of failure.
        if (!samples[i].Error().empty() || micros.empty())
            continue;
        std::sort(micros.begin(), micros.end());
        p50[i] = Percentile(micros, 0.50) / 1000;
        p90[i] = Percentile(micros, 0.90) / 1000;
        // The first base row with a usable median becomes the reference; if there is none, the
        // last column shows "-".
        if (base == 0 && rows[i].kind == "base")
            base = p50[i];
    }
    std::string table = "| row | p50 ms | p90 ms | p50 in RTTs | p90 in RTTs | p50 against the bridge directly |\n"
                        "|---|---|---|---|---|---|\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        table += "| " + rows[i].name + " | ";
        if (p50[i] == 0) {
            std::string error = samples[i].Error();
            table += "fail: " + (error.empty() ? std::string("no session") : error) + " | | | | |\n";
            continue;
        }
        table += Format("%.1f", p50[i]) + " | " + Format("%.1f", p90[i]) + " | " + Format("%.2f", p50[i] / rttMs) +
                 " | " + Format("%.2f", p90[i] / rttMs) + " | " +
                 (base > 0 ? Format("%.2fx", p50[i] / base) : std::string("-")) + " |\n";
    }
    return table;
}

// Needs at least one exchange, because Percentile must not be given an empty list.
std::string MeasureWanExchanges(const std::vector<Row> &rows, const Settings &settings, int exchanges, double rttMs) {
    const std::vector<size_t> sizes = {1, 512, 4096};
    struct Sampled {
        std::vector<TTestSocket> sessions; // one per size, joined before the first exchange
        std::vector<std::vector<double>> micros;
        std::string error;
    };
    std::vector<Sampled> sampled(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        sampled[i].micros.resize(sizes.size());
        try {
            for (size_t s = 0; s < sizes.size(); ++s) {
                sampled[i].sessions.push_back(OpenSession(rows[i], settings));
                TTestSocket &session = sampled[i].sessions.back();
                // Sends the target's header with one byte and waits for its echo, so that
                // connecting and joining are over before timing starts and don't count in the
                // first exchange.
                session.Send(EncodeTargetHeader(TargetMode::Echo, 0) + "x");
                char echo;
                session.ReceiveExactly(&echo, 1);
            }
        } catch (const std::exception &failure) {
            // An error on any size drops the whole row: its sessions may be incomplete, and the
            // loops below skip it before indexing them.
            sampled[i].error = failure.what();
        }
    }
    // Sizes and rows alternate within each round, so the rows' samples for one size are taken
    // close together.
    for (int done = 0; done < exchanges; done += kBatch)
        for (size_t s = 0; s < sizes.size(); ++s)
            for (size_t i = 0; i < rows.size(); ++i) {
                Sampled &row = sampled[i];
                if (!row.error.empty())
                    continue;
                const std::string message(sizes[s], 'e');
                std::string echo(sizes[s], '\0');
                try {
                    for (int n = 0; n < std::min(kBatch, exchanges - done); ++n) {
                        // A steady clock is not shifted when the system time is adjusted.
                        const auto sent = std::chrono::steady_clock::now();
                        row.sessions[s].Send(message);
                        row.sessions[s].ReceiveExactly(&echo[0], echo.size());
                        row.micros[s].push_back(
                            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent).count());
                    }
                } catch (const std::exception &failure) {
                    row.error = failure.what();
                }
            }
    std::vector<std::vector<double>> p50(rows.size(), std::vector<double>(sizes.size(), 0));
    int base = -1;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!sampled[i].error.empty())
            continue;
        for (size_t s = 0; s < sizes.size(); ++s) {
            // Percentile expects its values in ascending order.
            std::sort(sampled[i].micros[s].begin(), sampled[i].micros[s].end());
            p50[i][s] = Percentile(sampled[i].micros[s], 0.50) / 1000;
        }
        // Reached only by rows without an error, so a failed base row is never the reference.
        if (base < 0 && rows[i].kind == "base")
            base = static_cast<int>(i);
    }
    std::string table =
        "| row | 1 B p50 ms | 512 B p50 ms | 4096 B p50 ms | added per exchange (1 / 512 / 4096 B) ms |\n"
        "|---|---|---|---|---|\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        table += "| " + rows[i].name + " | ";
        if (!sampled[i].error.empty()) {
            table += "fail: " + sampled[i].error + " | | | |\n";
            continue;
        }
        std::string added;
        for (size_t s = 0; s < sizes.size(); ++s) {
            table += Format("%.2f", p50[i][s]) + " | ";
            // The sign is always printed: 20.50 ms against a base of 20.10 reads "+0.40", and the
            // base row itself reads "+0.00".
            added += (s ? " / " : "") + (base >= 0 ? Format("%+.2f", p50[i][s] - p50[base][s]) : std::string("-"));
        }
        table += added + " |\n";
    }
    return table + "\n" + std::to_string(exchanges) + " exchanges per size and row; the link's round trip is " +
           Format("%.0f", rttMs) + " ms.\n";
}

} // namespace bench
