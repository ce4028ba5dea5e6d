#pragma once

// Keeps the real time per iteration of every run by benchmark name, so that a
// benchmark program can print the ratios of contenders measured side by side
// in the same run, beside Google Benchmark's own table.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
        ConsoleReporter::ReportRuns(runs);
    }

    // The median time per iteration of the benchmark's runs; NaN when none ran.
    double Median(const std::string& name) const
    {
        const auto found = times.find(name);
        if (found == times.end() || found->second.empty())
            return NAN;
        std::vector<double> values = found->second;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

private:
    std::map<std::string, std::vector<double>> times;
};
