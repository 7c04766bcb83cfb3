// The samples of a quality scan as CSV and as an SVG chart.
#pragma once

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
};

// A header line "sample,<name>,...", then one line per sample, numbered from 1.
void write_csv(std::ostream &out, const std::vector<Series> &series);

// One panel per figure, stacked over a shared sample axis, each with its own
// value axis, grid lines and a headline of its total, maximum or average.
void write_svg(std::ostream &out, const std::string &title, const std::string &subtitle,
               const std::vector<Series> &series);

}  // namespace kelmora_tool
