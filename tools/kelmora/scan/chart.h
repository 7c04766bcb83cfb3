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
    // A measurement's unit, and how many of the drive's steps make one of it
    // (jitter in hundredths of a percent: "%", 100); counts have none.
    std::string unit = "";
    int steps_per_unit = 1;

    // A value of the series (in the drive's steps) in its unit, as text:
    // "8.53 %", "212"; with extra decimals for an average.
    std::string text(double value, int extra_decimals = 0) const;
};

// Where a scan's samples lie on the disc. Sample n (from 1) starts at block
// (n - 1) * blocks_per_sample; its place is given in GB (of 10^9 bytes, as
// DVDs are labelled) on a DVD, in minutes (75 blocks a second) on a CD.
struct DiscPositions {
    long blocks_per_sample = 1;
    bool dvd = true;

    long long lba(size_t sample) const;
    double at(size_t sample) const;  // in GB or minutes
    const char *unit() const;       // "GB" or "min"
    // "sample 57 (LBA 7168, 0.015 GB)"
    std::string sample_text(size_t sample) const;
};

// The headline figures of a series.
struct Summary {
    long long total = 0;
    long maximum = 0, minimum = 0;
    size_t maximum_at = 0;  // sample number, from 1; 0 without samples
    double average = 0;
};
Summary summarise(const std::vector<long> &values);

// A header line "sample,lba,gb,<name>,..." ("minutes" on a CD; a figure with
// a unit as "jitter (%)"), then one line per sample, numbered from 1, with
// where it starts on the disc and its values in their units.
void write_csv(std::ostream &out, const std::vector<Series> &series, const DiscPositions &positions);

// The verdict as a chart shows it: a mark of its result beside the title,
// and under the subtitle its headline and one line per limit, each wrapped
// to the chart's width.
struct ChartVerdict {
    enum class Mark { none, pass, fail, not_judged } mark = Mark::none;
    std::string headline;            // "Verdict: fail"
    std::vector<std::string> lines;  // "C2 limit 0: exceeded at 3 of 400 samples, ..."
};

// One panel per figure, stacked over a shared axis of the position on the
// disc, each with its own value axis in the figure's unit, grid lines, limit
// line over a tinted band of the values above it, and a headline of its
// total, maximum or average. Under the title: the subtitle, the verdict, and,
// for more samples than the plot is wide, what each point stands for. A scan
// that a read error stopped has the sample it failed at marked in every panel.
// `compared`, when given, holds a second scan's figures (the same ones, in
// the same order), each drawn dashed in black over its panel, whose value
// axis then covers both.
void write_svg(std::ostream &out, const std::string &title, const std::string &subtitle,
               const std::vector<Series> &series, const DiscPositions &positions, const ChartVerdict &verdict = {},
               std::optional<size_t> read_error_at = std::nullopt, const std::vector<Series> &compared = {});

}  // namespace kelmora_tool
