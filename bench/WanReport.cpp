#include "WanReport.h"

#include <algorithm>
#include <cstdio>

namespace bench {

namespace {

constexpr int kBatch = 10;

std::string Format(const char *format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

std::string MeasureWan(const std::vector<Row> &rows, const Settings &settings, int sessions, double rttMs) {
    std::vector<SequentialSamples> samples(rows.size());
    for (int done = 0; done < sessions; done += kBatch)
        for (size_t i = 0; i < rows.size(); ++i)
            samples[i].Run(rows[i], settings, std::min(kBatch, sessions - done));
    std::vector<double> p50(rows.size(), 0), p90(rows.size(), 0);
    double base = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        std::vector<double> micros = samples[i].SetupMicros();
        if (!samples[i].Error().empty() || micros.empty())
            continue;
        std::sort(micros.begin(), micros.end());
        p50[i] = Percentile(micros, 0.50) / 1000;
        p90[i] = Percentile(micros, 0.90) / 1000;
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

} // namespace bench
