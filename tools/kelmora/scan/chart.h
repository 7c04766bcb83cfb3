// The samples of a quality scan as CSV and as an SVG chart.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kelmora_tool {

// One figure of a scan over its samples.
struct Series {
    std::string name;   // "C1", "jitter", ...
    std::string about;  // what the figure is, for the chart
    bool counts = true;  // error counts (totals make sense) or measurements
    std::string colour;
    std::vector<long> values;
    std::optional<long> limit;  // drawn as a reference line
};

// The headline figures of a series.
struct Summary {
    long long total = 0;
    long maximum = 0, minimum = 0;
    size_t maximum_at = 0;  // sample number, from 1; 0 without samples
    double average = 0;
};
Summary summarise(const std::vector<long> &values);

// A header line "sample,<name>,...", then one line per sample, numbered from 1.
void write_csv(std::ostream &out, const std::vector<Series> &series);

// The verdict as a chart shows it: a mark of its result beside the title,
// and under the subtitle its headline and one line per limit, each wrapped
// to the chart's width.
struct ChartVerdict {
    enum class Mark { none, pass, fail, not_judged } mark = Mark::none;
    std::string headline;            // "Verdict: fail"
    std::vector<std::string> lines;  // "C2 limit 0: exceeded at 3 of 400 samples, ..."
};

// One panel per figure, stacked over a shared sample axis, each with its own
// value axis, grid lines, limit line over a tinted band of the values above
// it, and a headline of its total, maximum or average. Under the title: the
// subtitle, the verdict, and, for more samples than the plot is wide, what
// each point stands for.
void write_svg(std::ostream &out, const std::string &title, const std::string &subtitle,
               const std::vector<Series> &series, const ChartVerdict &verdict = {});

}  // namespace kelmora_tool
