/*
 * Turns the sample series of a scan into an SVG chart or a CSV table, both written to a stream the
 * caller owns. write_svg first collects and wraps the header lines, because their number decides
 * where the panels begin, then calls write_panel once per series with one DiscAxis for all of
 * them. A panel runs its values through summarise and value_axis to get a scale, then through
 * points_of and line_of to get coordinates. Sample numbers count from 1 throughout, while the
 * value vectors are indexed from 0. SVG paints in document order, so the order of the output
 * statements decides what covers what.
 */
#include "scan/chart.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "output/output.h"

namespace kelmora_tool {

namespace {

// Pixel sizes that the whole layout is derived from: the plot is 960 - 76 - 28 = 856 wide and a
// panel 30 + 190 + 44 = 264 high. The plot width also sets how many points a line can have and
// where header text wraps, so changing a margin changes those too.
constexpr int chart_width = 960;
constexpr int margin_left = 76;
constexpr int margin_right = 28;
constexpr int title_height = 70;
constexpr int text_line_height = 18;
constexpr int headline_height = 30;
constexpr int plot_height = 190;
constexpr int axis_labels_height = 44;
constexpr int panel_height = headline_height + plot_height + axis_labels_height;
constexpr int plot_width = chart_width - margin_left - margin_right;
constexpr size_t max_marked_points = 60;
// Note lines are 12-pixel text, whose characters average under 7 pixels:
// this many fit across the plot.
constexpr size_t note_characters = plot_width / 7;
// The same for the subtitle's 13-pixel text, and the verdict's in bold.
constexpr size_t subtitle_characters = plot_width * 2 / 15;
constexpr size_t verdict_characters = plot_width / 8;

// The text in lines of at most `width` characters, broken after a comma or
// semicolon where one is in reach of the width, so that clauses stay whole,
// else at a blank (a word longer than the width at the width).
std::vector<std::string> wrapped(const std::string &text, size_t width) {
    std::vector<std::string> lines;
    std::string rest = text;
    while (rest.size() > width) {
        // The search starts at width - 1, so that the mark itself still fits on the line once the
        // cut moves past it. As rest is longer than width, rest[cut + 1] is in range.
        size_t cut = rest.find_last_of(",;", width - 1);
        // A mark in the first half of the line is passed over, since breaking there would leave a
        // very short line. The blank after it is required so that a comma inside a figure does not
        // split it.
        if (cut != std::string::npos && cut > width / 2 && rest[cut + 1] == ' ')
            ++cut;
        else
            cut = rest.rfind(' ', width);
        // A cut at 0 would take nothing off rest and the loop would not end.
        if (cut == std::string::npos || cut == 0) cut = width;
        lines.push_back(rest.substr(0, cut));
        // Drops the one blank at the break, so that the next line does not start with it.
        // rest[cut] is valid even when cut equals width, because rest is longer than that.
        rest = rest.substr(cut + (rest[cut] == ' ' ? 1 : 0));
    }
    // The remainder is added even when it is empty, so the result holds at least one line.
    // write_svg relies on this when it subtracts one from its number of header lines.
    lines.push_back(rest);
    return lines;
}

// Text for the chart's XML. The drive's INQUIRY texts in the subtitle are
// bytes of no declared encoding: bytes above ASCII become the Latin-1
// characters they most likely are, and control bytes, which XML does not
// allow even as references, the replacement character.
std::string escaped(const std::string &text) {
    std::string out;
    // The bytes are taken as unsigned: where char is signed, those above ASCII would be negative
    // and land in the control-byte branch.
    for (unsigned char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            if (c >= 0x80)
                out += format("&#x%02X;", c);
            else if (c < 0x20)
                out += "&#xFFFD;";
            else
                out += static_cast<char>(c);
        }
    }
    return out;
}

// A round step for about `wanted` intervals across `range`: 1, 2 or 5 times a
// power of ten.
double nice_step(double range, int wanted) {
    // A range of 0, as with a single sample, has no logarithm; a step of 1 still lets the caller's
    // tick loop advance.
    if (range <= 0 || wanted <= 0) return 1;
    const double rough = range / wanted;
    // The largest power of ten not above the rough step. For a range of 308 in 4 intervals the
    // rough step is 77 and the power 10; 10, 20 and 50 are too small, so the step becomes 100.
    double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power;
    // The factor 10 is for rough steps above 5 times the power, which would otherwise get a step
    // that is too small.
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        step = factor * power;
        if (step >= rough) break;
    }
    return step;
}
// The same for axes in whole numbers. A range of 1 in 4 intervals gives 0.5, which must not become
// 0: the axis divides by the step and its loop advances by it.
long nice_step(long range, int wanted) {
    return std::max(1L, static_cast<long>(std::llround(nice_step(static_cast<double>(range), wanted))));
}

// The decimals that show a step of this size: 2 for 0.05.
int decimals_of(double step) { return step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9)); }

// Figures and middle dots, as XML text: nothing in it needs escaping.
std::string headline_figures(const Series &series, const Summary &s, const DiscPositions &positions) {
    // The maximum is given with its place on the disc, which the sample number in the summary
    // leads to. Without samples that number is 0, which DiscPositions places at the start of the
    // disc.
    if (series.counts)
        return format("total %lld  &#183;  maximum %ld at %.3f %s  &#183;  average %.2f", s.total, s.maximum,
                      positions.at(s.maximum_at), positions.unit(), s.average);
    // The average gets one decimal more than the drive's steps resolve, as a mean can fall between
    // two steps.
    return "average " + series.text(s.average, 1) + "  &#183;  minimum " + series.text(static_cast<double>(s.minimum)) +
           "  &#183;  maximum " + series.text(static_cast<double>(s.maximum));
}

// Both scans' maxima and averages, A's first.
std::string compared_figures(const Series &series, const Summary &a, const Series &compared) {
    const Summary b = summarise(compared.values);
    // Both scans are put into text with the unit and steps of the first series, so the two must be
    // of the same figure.
    const auto of = [&](const char *name, const Summary &s) {
        return format("%s maximum ", name) + series.text(static_cast<double>(s.maximum)) + ", average " +
               (series.counts ? format("%.2f", s.average) : series.text(s.average, 1));
    };
    return of("A", a) + "  &#183;  " + of("B", b);
}

// What one point of the line stands for: a sample, or for long scans the
// samples of one pixel column (their maximum for counts, so that no peak is
// lost, their mean for measurements).
struct Point {
    // May lie between two samples, when the point stands for several.
    double sample;  // position on the sample axis, from 1
    double value;
};

// Reduces a series to at most one point per pixel column of the plot, in rising sample order. Each
// series is reduced by its own length, so two scans drawn in one panel may be reduced differently.
std::vector<Point> points_of(const Series &series) {
    const size_t n = series.values.size();
    std::vector<Point> points;
    if (n <= static_cast<size_t>(plot_width)) {
        for (size_t i = 0; i < n; ++i) points.push_back({static_cast<double>(i + 1), static_cast<double>(series.values[i])});
        return points;
    }
    for (int column = 0; column < plot_width; ++column) {
        // One column's last is the next one's first, so each sample falls in exactly one column,
        // and column sizes differ by at most one. With 2000 samples, column 0 covers indices 0 and
        // 1, and column 2 covers 4 to 6.
        const size_t first = n * static_cast<size_t>(column) / plot_width;
        const size_t last = n * static_cast<size_t>(column + 1) / plot_width;
        if (first == last) continue;
        double value = static_cast<double>(series.values[first]);
        double sum = 0;
        for (size_t i = first; i < last; ++i) {
            value = std::max(value, static_cast<double>(series.values[i]));
            sum += static_cast<double>(series.values[i]);
        }
        if (!series.counts) value = sum / static_cast<double>(last - first);
        // The middle of the samples covered, which are numbered first + 1 to last: indices 0 and 1
        // are samples 1 and 2, and the point lies at (0 + 2 + 1) / 2 = 1.5.
        points.push_back({(static_cast<double>(first + last) + 1) / 2, value});
    }
    return points;
}

// The ends of the axis and its tick distance, in the drive's steps. Both ends are multiples of
// step and high is above low; the tick loop and the scaling in write_panel depend on that.
struct ValueAxis {
    long low, high, step;
};

// Chooses an axis that covers the series, its limit and the compared scan. For counts up to 230
// with a limit of 280, the limit raises high to 280 + 28 = 308, the step becomes 100 and the axis
// runs from 0 to 400.
ValueAxis value_axis(const Series &series, const Summary &s, const Series *compared) {
    long low = series.counts ? 0 : s.minimum;
    long high = s.maximum;
    if (compared && !compared->values.empty()) {
        const Summary c = summarise(compared->values);
        // The summary of an empty series has a minimum of 0 that no sample had, so then the
        // compared scan alone sets the low end.
        if (!series.counts) low = series.values.empty() ? c.minimum : std::min(low, c.minimum);
        high = std::max(high, c.maximum);
    }
    // Equal values, or none, would leave a range of 0, by which the vertical scale divides.
    high = std::max(high, low + 1);
    // The limit line stays on the chart even far above the samples.
    if (series.limit) high = std::max(high, *series.limit + std::max(1L, *series.limit / 10));
    const long step = nice_step(high - low, 4);
    // Rounded down with floor, because integer division rounds towards zero: with a step of 20,
    // -37 must go to -40, not to -20, or the value would lie below the plot.
    low = static_cast<long>(std::floor(static_cast<double>(low) / static_cast<double>(step))) * step;
    high = static_cast<long>(std::ceil(static_cast<double>(high) / static_cast<double>(step))) * step;
    if (high == low) high = low + step;
    return {low, high, step};
}

// What the panels share: the disc positions of their samples, and how many
// the axis covers (one more than were read when a read error stopped the scan).
struct DiscAxis {
    // Held by reference, so the positions must outlive the axis; write_svg builds it from its own
    // parameter and uses it within the call.
    const DiscPositions &positions;
    size_t samples;
    std::optional<size_t> read_error_at;
};

// The line of a series over the plot: "x,y x,y ...".
template <typename X, typename Y>
std::string line_of(const std::vector<Point> &points, X x_of, Y y_of) {
    std::string line;
    for (const Point &p : points) line += format("%s%.1f,%.1f", line.empty() ? "" : " ", x_of(p.sample), y_of(p.value));
    return line;
}

// Writes one panel as a group whose upper edge is at `top`. The order is grid, limit band,
// samples, compared scan, axis lines, read error and limit line, each painted over those before
// it. `compared` may be null.
void write_panel(std::ostream &out, const Series &series, int top, const DiscAxis &disc, bool last_panel,
                 const Series *compared) {
    const Summary s = summarise(series.values);
    const ValueAxis axis = value_axis(series, s, compared);
    const int plot_top = top + headline_height;
    const int plot_bottom = plot_top + plot_height;
    const size_t samples = disc.samples;
    const double samples_span = samples > 1 ? static_cast<double>(samples - 1) : 1.0;
    // Maps sample 1 to the left edge of the plot and the last sample to the right edge. A lone
    // sample has no span to divide by and goes in the middle.
    auto x_of = [&](double sample) {
        return samples > 1 ? margin_left + (sample - 1) / samples_span * plot_width : margin_left + plot_width / 2.0;
    };
    // SVG's y grows downwards, so a value is measured up from the bottom: on an axis from 0 to
    // 400, the value 200 lies 95 pixels above plot_bottom.
    auto y_of = [&](double value) {
        return plot_bottom - (value - static_cast<double>(axis.low)) / static_cast<double>(axis.high - axis.low) * plot_height;
    };

    out << "<g>\n";
    out << format("<text x=\"%d\" y=\"%d\"><tspan class=\"name\" style=\"fill: %s\">%s</tspan>"
                  "<tspan class=\"about\" dx=\"10\">%s</tspan></text>\n",
                  margin_left, top + 18, series.colour.c_str(), escaped(series.name).c_str(),
                  escaped(series.about).c_str());
    // The figures go in without escaping, since they already contain character references whose
    // ampersands would be escaped again.
    out << format("<text x=\"%d\" y=\"%d\" class=\"figures\" text-anchor=\"end\">%s</text>\n",
                  chart_width - margin_right, top + 18,
                  compared ? compared_figures(series, s, *compared).c_str()
                           : headline_figures(series, s, disc.positions).c_str());
    out << format("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" class=\"plot\"/>\n", margin_left, plot_top,
                  plot_width, plot_height);

    // Meets axis.high exactly, as both ends are multiples of the step. Zero gets a stronger line
    // only when the axis goes below it; otherwise it is the baseline, which has its own line.
    for (long v = axis.low; v <= axis.high; v += axis.step) {
        const double y = y_of(static_cast<double>(v));
        out << format("<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" class=\"%s\"/>\n", margin_left, y,
                      chart_width - margin_right, y, v == 0 && axis.low < 0 ? "zero" : "grid");
        out << format("<text x=\"%d\" y=\"%.1f\" class=\"tick\" text-anchor=\"end\">%s</text>\n", margin_left - 8,
                      y + 4, series.text(static_cast<double>(v)).c_str());
    }
    // The position axis in round steps of GB or minutes, from the start of
    // the first sample to that of the last.
    const DiscPositions &positions = disc.positions;
    const double first = positions.at(1), last = positions.at(samples);
    // The length of one sample in GB or minutes, from two neighbouring positions. It holds even if
    // the scan has only one sample, because positions are computed, not looked up.
    const double per_sample = positions.at(2) - first;
    const double step = nice_step(last - first, 8);
    // Adding up fractional steps gathers rounding error, so the end has a small tolerance; without
    // it the tick at the very end could be lost.
    for (double p = std::ceil(first / step) * step; p <= last + step * 1e-6; p += step) {
        // Turns a position back into a sample number, usually a fractional one, so that ticks and
        // samples share one scale. With 75 CD blocks per sample, a sample is 1/60 minute, and the
        // tick at 10 minutes is at sample 601.
        const double x = x_of((p - first) / per_sample + 1);
        out << format("<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" class=\"axis\"/>\n", x, plot_bottom, x,
                      plot_bottom + 5);
        out << format("<text x=\"%.1f\" y=\"%d\" class=\"tick\" text-anchor=\"middle\">%.*f</text>\n", x,
                      plot_bottom + 19, decimals_of(step), p);
    }
    // The panels share the position axis, so its label appears once, under the lowest. The second
    // LBA is where the last sample starts, not where it ends.
    if (last_panel)
        out << format("<text x=\"%d\" y=\"%d\" class=\"label\" text-anchor=\"end\">position on the disc, %s "
                      "(LBA %lld to %lld)</text>\n",
                      chart_width - margin_right, plot_bottom + 38, positions.dvd ? "GB" : "minutes",
                      positions.lba(1), positions.lba(samples));
    const std::string value_label =
        series.counts ? "per sample" : series.name + (series.unit.empty() ? "" : " (" + series.unit + ")");
    out << format("<text x=\"%d\" y=\"%d\" class=\"label\" text-anchor=\"middle\" "
                  "transform=\"rotate(-90 %d %d)\">%s</text>\n",
                  18, plot_top + plot_height / 2, 18, plot_top + plot_height / 2, escaped(value_label).c_str());

    // The values over the limit lie in a tinted band: for a limit of 0,
    // whose line lies on the baseline, the whole plot.
    const double limit_y = series.limit ? y_of(static_cast<double>(*series.limit)) : 0;
    // Drawn before the samples, so that they stay in full colour above it. value_axis keeps the
    // top of the axis above the limit, so the height does not become negative.
    if (series.limit)
        out << format("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%.1f\" class=\"over-limit\"/>\n", margin_left,
                      plot_top, plot_width, limit_y - plot_top);
    const std::vector<Point> points = points_of(series);
    const std::string line = line_of(points, x_of, y_of);
    // A single point makes no line; the marks below show it.
    if (points.size() > 1) {
        // Counts are filled down to the baseline, which is 0 on their axis. A measurement's axis
        // may start elsewhere, where a filled area would suggest an amount that is not there.
        if (series.counts)
            out << format("<polygon points=\"%.1f,%d %s %.1f,%d\" fill=\"%s\" fill-opacity=\"0.22\"/>\n",
                          x_of(points.front().sample), plot_bottom, line.c_str(), x_of(points.back().sample),
                          plot_bottom, series.colour.c_str());
        out << format("<polyline points=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.4\" "
                      "stroke-linejoin=\"round\"/>\n",
                      line.c_str(), series.colour.c_str());
    }
    // Few samples: mark each, so that a lone one shows and the eye can count them.
    if (points.size() <= max_marked_points)
        for (const Point &p : points)
            out << format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"2.5\" style=\"fill: %s\"/>\n", x_of(p.sample),
                          y_of(p.value), series.colour.c_str());
    // The second scan over the first, unfilled, so that both stay visible.
    if (compared) {
        // Placed with the same x_of and y_of as the first scan, by sample number. The two line up
        // on the disc only if both were taken with the same blocks per sample.
        const std::vector<Point> others = points_of(*compared);
        if (others.size() > 1)
            out << format("<polyline points=\"%s\" class=\"compared\"/>\n", line_of(others, x_of, y_of).c_str());
        if (others.size() <= max_marked_points)
            for (const Point &p : others)
                out << format("<rect x=\"%.1f\" y=\"%.1f\" width=\"5\" height=\"5\" class=\"compared-mark\"/>\n",
                              x_of(p.sample) - 2.5, y_of(p.value) - 2.5);
    }
    out << format("<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" class=\"axis\"/>\n", margin_left, plot_top,
                  margin_left, plot_bottom);
    out << format("<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" class=\"axis\"/>\n", margin_left, plot_bottom,
                  chart_width - margin_right, plot_bottom);
    // The sample the drive could not read: it has no value, only its place.
    if (disc.read_error_at) {
        // Within the plot, because write_svg extends the shared axis to cover this sample.
        const double x = x_of(static_cast<double>(*disc.read_error_at));
        out << format("<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" class=\"read-error\"/>\n", x, plot_top, x,
                      plot_bottom);
        // The label ends just left of the line, since the failed sample is normally the last on
        // the axis and there is no room to its right.
        out << format("<text x=\"%.1f\" y=\"%d\" class=\"read-error-label\" text-anchor=\"end\">read error at %s</text>\n",
                      x - 4, plot_top + 14, escaped(positions.sample_text(*disc.read_error_at)).c_str());
    }
    // The limit over the axis, so that a limit of 0 shows on the baseline.
    if (series.limit) {
        out << format("<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" class=\"limit\"/>\n", margin_left, limit_y,
                      chart_width - margin_right, limit_y);
        out << format("<text x=\"%d\" y=\"%.1f\" class=\"limit-label\" text-anchor=\"end\">%s</text>\n",
                      chart_width - margin_right - 4, limit_y - 5,
                      *series.limit == 0 ? "limit 0: any error is over it"
                                         : format("limit %ld", *series.limit).c_str());
    }
    out << "</g>\n";
}

}  // namespace

// Without values it returns the defaults, with maximum_at 0 meaning no sample, since real ones
// count from 1.
Summary summarise(const std::vector<long> &values) {
    Summary s;
    if (values.empty()) return s;
    // Starts from the first value and not from 0, so that a series with only negative values gets
    // its true maximum.
    s.maximum = s.minimum = values[0];
    s.maximum_at = 1;
    for (size_t i = 0; i < values.size(); ++i) {
        s.total += values[i];
        // Strictly greater, so the first of several equal maxima is the one reported: for 3, 7, 7
        // it is sample 2.
        if (values[i] > s.maximum) {
            s.maximum = values[i];
            s.maximum_at = i + 1;
        }
        s.minimum = std::min(s.minimum, values[i]);
    }
    s.average = static_cast<double>(s.total) / static_cast<double>(values.size());
    return s;
}

// The decimals follow from the steps per unit: 100 steps give 2, so 853 becomes "8.53 %"; 10 steps
// give 1; 1 step gives none.
std::string Series::text(double value, int extra_decimals) const {
    const int decimals = static_cast<int>(std::lround(std::log10(std::max(1, steps_per_unit)))) + extra_decimals;
    return format("%.*f", decimals, value / steps_per_unit) + (unit.empty() ? "" : " " + unit);
}

// Sample 0, which a summary without values carries, is treated as the start of the disc;
// subtracting 1 from an unsigned 0 would wrap to a huge number.
long long DiscPositions::lba(size_t sample) const {
    return static_cast<long long>(sample > 0 ? sample - 1 : 0) * blocks_per_sample;
}

// The place where the sample starts, not its middle or end. At 75 blocks per sample on a CD,
// sample 61 starts at block 4500, which is minute 1.
double DiscPositions::at(size_t sample) const {
    constexpr double block_size = 2048, blocks_per_minute = 75 * 60;
    const auto block = static_cast<double>(lba(sample));
    return dvd ? block * block_size / 1e9 : block / blocks_per_minute;
}

const char *DiscPositions::unit() const { return dvd ? "GB" : "min"; }

std::string DiscPositions::sample_text(size_t sample) const {
    return format("sample %zu (LBA %lld, %.3f %s)", sample, lba(sample), at(sample), unit());
}

void write_csv(std::ostream &out, const std::vector<Series> &series, const DiscPositions &positions) {
    out << "sample,lba," << (positions.dvd ? "gb" : "minutes");
    // Names and units are written without quotes, so they must not contain a comma.
    for (const Series &s : series) out << ',' << s.name << (s.unit.empty() ? "" : " (" + s.unit + ")");
    out << '\n';
    // The first series sets the number of rows, and the others are read at the same indices, so
    // each must hold at least as many values.
    const size_t samples = series.empty() ? 0 : series[0].values.size();
    for (size_t i = 0; i < samples; ++i) {
        out << i + 1 << ',' << positions.lba(i + 1) << ',' << format("%.4f", positions.at(i + 1));
        for (const Series &s : series) {
            // The number alone: the header line carries the unit.
            const std::string value = s.text(static_cast<double>(s.values[i]));
            // Cuts the text at the blank before the unit. A series without a unit has no blank,
            // and substr then keeps the whole text.
            out << ',' << value.substr(0, value.find(' '));
        }
        out << '\n';
    }
}

namespace {

struct MarkLook {
    const char *text, *colour;
};

// No mark gives an empty text, which write_svg tests to leave the box out and the verdict line in
// its normal colour.
MarkLook look_of(ChartVerdict::Mark mark) {
    switch (mark) {
    case ChartVerdict::Mark::pass: return {"PASS", "#1b7837"};
    case ChartVerdict::Mark::fail: return {"FAIL", "#b2182b"};
    case ChartVerdict::Mark::not_judged: return {"NOT JUDGED", "#6b6b6b"};
    case ChartVerdict::Mark::none: break;
    }
    return {"", ""};
}

}  // namespace

void write_svg(std::ostream &out, const std::string &title, const std::string &subtitle,
               const std::vector<Series> &series, const DiscPositions &positions, const ChartVerdict &verdict,
               std::optional<size_t> read_error_at, const std::vector<Series> &compared) {
    // The longer scan sets the axis, so that a shorter one ends part of the way across.
    const size_t samples = std::max(series.empty() ? 0 : series[0].values.size(),
                                    compared.empty() ? 0 : compared[0].values.size());
    // The lines under the title: the subtitle, the verdict, notes.
    struct HeaderLine {
        std::string text;  // escaped
        const char *style;
    };
    std::vector<HeaderLine> notes;
    // Wrapped before it is escaped: otherwise a reference such as &amp; would count as five
    // characters and could be cut in two.
    for (const std::string &line : wrapped(subtitle, subtitle_characters)) notes.push_back({escaped(line), "subtitle"});
    if (!verdict.headline.empty())
        for (const std::string &line : wrapped(verdict.headline, verdict_characters))
            notes.push_back({escaped(line), "verdict"});
    for (const std::string &limit : verdict.lines) {
        bool first = true;
        // A wrapped limit line goes on indented.
        for (const std::string &line : wrapped(limit, note_characters - 4)) {
            // The indent is of no-break spaces, as SVG drops ordinary leading blanks, and it is
            // added after escaping to keep its ampersands. The four characters taken off the wrap
            // width make room for it.
            notes.push_back({(first ? "" : "&#160;&#160;&#160;&#160;") + escaped(line), "note"});
            first = false;
        }
    }
    if (samples > static_cast<size_t>(plot_width)) {
        const bool counts = series.empty() || series[0].counts;
        // Rounded down and up, these are the column sizes points_of produces: 2000 samples over
        // 856 points give "2 or 3", 1712 give just "2".
        const size_t fewest = samples / plot_width, most = (samples + plot_width - 1) / plot_width;
        notes.push_back({format("%zu samples over %d points: each point is the %s of the %s samples it covers",
                                samples, plot_width, counts ? "maximum" : "mean",
                                fewest == most ? format("%zu", most).c_str() : format("%zu or %zu", fewest, most).c_str()),
                         "note"});
    }
    // The title height already has room for the first header line, and each further one moves the
    // panels down by 18: three lines put them at 70 + 36 = 106. Two panels then make the chart 106
    // + 528 + 16 = 650 high.
    const int top = title_height + static_cast<int>(notes.size() - 1) * text_line_height;
    const int height = top + static_cast<int>(series.size()) * panel_height + 16;
    out << format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\">\n",
                  chart_width, height, chart_width, height);
    // A stylesheet rule wins over a fill attribute on the same element. Text that needs a colour
    // of its own therefore gets it through a class or a style attribute.
    out << "<style>\n"
           "text { font-family: 'DejaVu Sans', Verdana, Arial, sans-serif; fill: #333; }\n"
           ".title { font-size: 20px; font-weight: bold; }\n"
           ".subtitle { font-size: 13px; fill: #666; }\n"
           ".name { font-size: 15px; font-weight: bold; }\n"
           ".about, .figures { font-size: 12px; fill: #555; }\n"
           ".tick { font-size: 11px; fill: #555; }\n"
           ".label { font-size: 12px; fill: #444; }\n"
           ".plot { fill: #fbfbfb; }\n"
           ".grid { stroke: #e3e3e3; stroke-width: 1; }\n"
           ".zero { stroke: #999; stroke-width: 1; }\n"
           ".axis { stroke: #555; stroke-width: 1; }\n"
           ".limit { stroke: #b2182b; stroke-width: 1.2; stroke-dasharray: 6 4; }\n"
           ".limit-label { font-size: 11px; fill: #b2182b; }\n"
           ".over-limit { fill: #b2182b; fill-opacity: 0.07; }\n"
           ".note { font-size: 12px; fill: #444; }\n"
           ".verdict { font-size: 13px; font-weight: bold; }\n"
           ".mark { font-size: 14px; font-weight: bold; fill: #ffffff; }\n"
           ".read-error { stroke: #b2182b; stroke-width: 2; stroke-dasharray: 3 3; }\n"
           ".read-error-label { font-size: 11px; font-weight: bold; fill: #b2182b; }\n"
           ".compared { fill: none; stroke: #111; stroke-width: 1.4; stroke-dasharray: 5 3; stroke-linejoin: round; }\n"
           ".compared-mark { fill: #111; }\n"
           "</style>\n";
    // The background has to come before everything else, or it would cover it.
    out << format("<rect width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n", chart_width, height);
    out << format("<text x=\"%d\" y=\"30\" class=\"title\">%s</text>\n", margin_left, escaped(title).c_str());
    // The result at a glance, right of the title.
    const MarkLook mark = look_of(verdict.mark);
    if (mark.text[0] != '\0') {
        // The box grows with its text, at 11 pixels a character plus 24 of padding: "PASS" gives
        // 68, so its left edge is at 960 - 28 - 68 = 864.
        const int width = 24 + 11 * static_cast<int>(std::strlen(mark.text));
        out << format("<rect x=\"%d\" y=\"12\" width=\"%d\" height=\"26\" rx=\"4\" fill=\"%s\" class=\"verdict-mark\"/>\n",
                      chart_width - margin_right - width, width, mark.colour);
        out << format("<text x=\"%d\" y=\"30\" class=\"mark\" text-anchor=\"middle\">%s</text>\n",
                      chart_width - margin_right - width / 2, mark.text);
    }
    for (size_t i = 0; i < notes.size(); ++i) {
        // Compared as a string, since equal literals need not have the same address.
        const bool verdict_line = std::string(notes[i].style) == "verdict";
        out << format("<text x=\"%d\" y=\"%d\" class=\"%s\"%s>%s</text>\n", margin_left,
                      52 + static_cast<int>(i) * text_line_height, notes[i].style,
                      verdict_line && mark.text[0] != '\0' ? format(" style=\"fill: %s\"", mark.colour).c_str() : "",
                      notes[i].text.c_str());
    }
    // The failed sample has no value and so is not in `samples`: after 400 samples read and an
    // error at 401, the axis covers 401.
    const DiscAxis disc{positions, read_error_at ? std::max(samples, *read_error_at) : samples, read_error_at};
    // The scans are paired by index, so both lists must be in the same order. A series with no
    // partner is drawn alone.
    for (size_t i = 0; i < series.size(); ++i)
        write_panel(out, series[i], top + static_cast<int>(i) * panel_height, disc, i + 1 == series.size(),
                    i < compared.size() ? &compared[i] : nullptr);
    out << "</svg>\n";
}

}  // namespace kelmora_tool
