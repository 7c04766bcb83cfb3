// compare: two scans of one kind read back from their CSV files, side by side.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "commands/command.h"
#include "output/html.h"
#include "output/output.h"
#include "output/output_file.h"
#include "scan/chart.h"
#include "scan/scan_file.h"
#include "scan/verdict.h"

namespace kelmora_tool {

namespace {

// A scan file judged as its scan was: a scan a read error stopped is not.
Verdict verdict_of(const ScanFile &f) {
    // A stopped scan has its result and note replaced here, but v.limits stays as judge filled it.
    // newly_failed goes by those entries, not by the result.
    Verdict v = judge(f.figures, f.kind->ecc_blocks_per_sample, f.kind->limits);
    if (!f.stopped.empty()) {
        v.result = Verdict::Result::not_judged;
        v.note = f.stopped;
    }
    return v;
}

// The first figure's length stands for the whole scan; a file without figures gives 0 instead of
// indexing an empty vector.
size_t samples_of(const ScanFile &f) { return f.figures.empty() ? 0 : f.figures[0].values.size(); }

// Where B's count is over `factor` times A's (an A of 0 taken as 1, so that
// a single error where A had none is not a region), over the samples both hold.
struct Worse {
    // compared is the length of the shorter series; samples is how many of those were worse.
    size_t samples = 0, compared = 0;
    size_t first = 0, last = 0;  // sample numbers from 1; 0 for none
    size_t stretches = 0;
    // Of several equally long stretches the earliest is the one kept.
    size_t longest_first = 0, longest_length = 0;
};

// Walks both series once, counting worse samples and closing a stretch at the first sample that is
// not worse. With factor 2, A = 0, 3, 5, 1 and B = 3, 6, 11, 1: 3 is over 2 x 1, 6 is not over 6,
// 11 is over 10, and 1 is not over 2. That gives samples 2, first 1, last 3, stretches 2, and a
// longest stretch of 1 starting at sample 1.
Worse worse_region(const Series &a, const Series &b, double factor) {
    Worse w;
    w.compared = std::min(a.values.size(), b.values.size());
    // The sample number that opened the current stretch, or 0 while none is open; numbering from 1
    // keeps 0 free for that.
    size_t run_first = 0;
    // The loop takes one step past the last shared sample, where worse is false, so that a stretch
    // reaching the very end is closed and measured too.
    for (size_t i = 0; i <= w.compared; ++i) {
        // The bounds test must stay first: on the extra step it keeps the values from being
        // indexed past the shorter series.
        const bool worse = i < w.compared &&
                           static_cast<double>(b.values[i]) > factor * static_cast<double>(std::max(a.values[i], 1L));
        if (worse) {
            ++w.samples;
            if (w.first == 0) w.first = i + 1;
            w.last = i + 1;
            if (run_first == 0) {
                run_first = i + 1;
                ++w.stretches;
            }
        } else if (run_first != 0) {
            // i + 1 is the number of the first sample after the stretch, so the difference is its
            // length: opened at 3 and ended by sample 6, it holds 3, 4 and 5, and 6 - 3 = 3.
            if (i + 1 - run_first > w.longest_length) {
                w.longest_length = i + 1 - run_first;
                w.longest_first = run_first;
            }
            run_first = 0;
        }
    }
    return w;
}

// %g drops trailing zeros, so 2.0 reads "2" and 2.5 reads "2.5".
std::string factor_text(double factor) { return format("%g", factor); }

// Leaves early when no sample was worse, because first and last are then 0 and have no place on
// the disc. Otherwise the sample numbers, counted from 1, go through p.at; the callers pass A's
// positions, so the places are given on A's scale.
std::string worse_text(const Worse &w, double factor, const DiscPositions &p) {
    if (w.samples == 0) return format("nowhere over %s times A, in %zu samples", factor_text(factor).c_str(), w.compared);
    std::string text = format("over %s times A at %zu of %zu samples, from %.3f to %.3f %s (samples %zu to %zu)",
                              factor_text(factor).c_str(), w.samples, w.compared, p.at(w.first), p.at(w.last), p.unit(),
                              w.first, w.last);
    // A single stretch is already described by first and last, so the longest is added from two
    // on.
    if (w.stretches > 1)
        text += format(" in %zu stretches, the longest %zu samples from %.3f %s", w.stretches, w.longest_length,
                       p.at(w.longest_first), p.unit());
    return text;
}

// The limits B fails that A kept.
std::vector<std::string> newly_failed(const Verdict &a, const Verdict &b) {
    // Pairs the limits of the two verdicts by figure name. An entry is added when both sides were
    // judged, B has samples over and A has none, so a limit that A failed as well, or that was not
    // judged on either side, adds nothing. A figure PI with maximum 280 would be listed as "PI
    // limit 280". The exit code, the outcome line and the chart's mark all hang on whether this
    // list is empty.
    std::vector<std::string> failed;
    for (const LimitResult &lb : b.limits) {
        if (!lb.judged || lb.samples_over == 0) continue;
        for (const LimitResult &la : a.limits)
            if (la.limit.figure == lb.limit.figure && la.judged && la.samples_over == 0)
                failed.push_back(format("%s limit %ld", lb.limit.figure.c_str(), lb.limit.maximum));
    }
    return failed;
}

// The note, such as the reason a scan stopped, follows the result after a colon.
std::string verdict_word(const Verdict &v) {
    return v.note.empty() ? result_text(v.result) : result_text(v.result) + ": " + v.note;
}

// "pi, 0: PLEXTOR ..., DVD+R, 2027-01-02T20:00:00Z, 400 samples; the file names no drive, disc"
std::string scan_line(const ScanFile &f) {
    // Drive, disc and date are skipped when empty, so no stray commas appear; what the file left
    // out is listed at the end from f.missing.
    std::string text = f.kind->name;
    for (const std::string *part : {&f.drive, &f.disc, &f.date})
        if (!part->empty()) text += ", " + *part;
    text += format(", %zu sample%s", samples_of(f), samples_of(f) == 1 ? "" : "s");
    if (!f.missing.empty()) {
        text += "; the file names no ";
        for (size_t i = 0; i < f.missing.size(); ++i) text += (i ? ", " : "") + f.missing[i];
    }
    return text;
}

// Everything the text, JSON, chart and page writers need, filled in by run_compare before any of
// them runs. run_compare initialises it by position, so a member added or moved here has to be
// matched there.
struct Comparison {
    ScanFile a, b;
    Verdict va, vb;
    double factor;
    // run_compare pushes one entry for each figure of A in A's order, so worse[i] belongs to
    // a.figures[i]; the writers use it where that figure has counts set.
    std::vector<Worse> worse;  // per figure; for measurements empty
    std::vector<std::string> failed;
};

// Counts print as whole numbers, or with two decimals when extra is nonzero, as for averages.
// Measurements go through the series' own text, which receives extra unchanged.
std::string figure_value(const Series &s, double value, int extra = 0) {
    return s.counts ? (extra ? format("%.2f", value) : format("%.0f", value)) : s.text(value, extra);
}

// A's and B's figures are paired by index here and in page_of, which relies on both scans listing
// the same figures in the same order. run_compare refuses scans of different kinds before it gets
// this far.
void print_comparison(const Comparison &c) {
    field("A", c.a.path + ": " + scan_line(c.a), 0);
    field("B", c.b.path + ": " + scan_line(c.b), 0);
    for (size_t i = 0; i < c.a.figures.size(); ++i) {
        const Series &sa = c.a.figures[i], &sb = c.b.figures[i];
        const Summary a = summarise(sa.values), b = summarise(sb.values);
        // Each maximum is placed with its own scan's positions, since A and B may have been
        // sampled differently.
        field(sa.name + " maximum", "A " + figure_value(sa, static_cast<double>(a.maximum)) + " at " +
                                        c.a.positions.sample_text(a.maximum_at) + ", B " +
                                        figure_value(sb, static_cast<double>(b.maximum)) + " at " +
                                        c.b.positions.sample_text(b.maximum_at), 0);
        field(sa.name + " average", "A " + figure_value(sa, a.average, 1) + ", B " + figure_value(sb, b.average, 1), 0);
        // A sum or a worse region is shown for counts alone; for measurements both lines are left
        // out.
        if (sa.counts) {
            field(sa.name + " total", format("A %lld, B %lld", a.total, b.total), 0);
            field(sa.name + " B worse", worse_text(c.worse[i], c.factor, c.a.positions), 0);
        }
    }
    field("A verdict", verdict_word(c.va), 0);
    field("B verdict", verdict_word(c.vb), 0);
    std::string outcome = "B fails no limit that A kept";
    if (!c.failed.empty()) {
        outcome = "B fails what A kept: ";
        for (size_t i = 0; i < c.failed.size(); ++i) outcome += (i ? ", " : "") + c.failed[i];
    }
    field("Outcome", outcome, 0);
}

// Maximum and average are the numbers of the summary itself, not passed through figure_value. The
// total is null for a figure that is not a count, and empty drive, disc, date and stopped texts
// become null.
Json scan_document(const ScanFile &f, const Verdict &v) {
    Json missing = Json::array();
    for (const std::string &m : f.missing) missing.push(m);
    Json figures = Json::array();
    for (const Series &s : f.figures) {
        const Summary sum = summarise(s.values);
        figures.push(Json::object()
                         .set("name", s.name)
                         .set("total", s.counts ? Json(sum.total) : Json())
                         .set("maximum", static_cast<long long>(sum.maximum))
                         .set("maximum_at", static_cast<long long>(sum.maximum_at))
                         .set("average", Json::number(sum.average, 2)));
    }
    const auto text_or_null = [](const std::string &t) { return t.empty() ? Json() : Json(t); };
    return Json::object()
        .set("file", f.path)
        .set("scan", f.kind->name)
        .set("drive", text_or_null(f.drive))
        .set("disc", text_or_null(f.disc))
        .set("date", text_or_null(f.date))
        .set("missing", std::move(missing))
        .set("samples", static_cast<long long>(samples_of(f)))
        .set("blocks_per_sample", static_cast<long long>(f.positions.blocks_per_sample))
        .set("stopped", text_or_null(f.stopped))
        .set("figures", std::move(figures))
        .set("verdict", verdict_json(v));
}

// Figures that are not counts are skipped, so b_worse can be shorter than the figures list; match
// its entries by their figure name, not by index.
Json comparison_document(const Comparison &c) {
    Json worse = Json::array();
    for (size_t i = 0; i < c.a.figures.size(); ++i) {
        if (!c.a.figures[i].counts) continue;
        const Worse &w = c.worse[i];
        // Sample number 0 means none and becomes null.
        const auto sample = [](size_t n) { return n ? Json(static_cast<long long>(n)) : Json(); };
        worse.push(Json::object()
                       .set("figure", c.a.figures[i].name)
                       .set("samples", static_cast<long long>(w.samples))
                       .set("compared", static_cast<long long>(w.compared))
                       .set("first", sample(w.first))
                       .set("last", sample(w.last))
                       .set("stretches", static_cast<long long>(w.stretches)));
    }
    Json failed = Json::array();
    for (const std::string &f : c.failed) failed.push(f);
    return Json::object()
        .set("a", scan_document(c.a, c.va))
        .set("b", scan_document(c.b, c.vb))
        .set("factor", Json::number(c.factor, 3))
        .set("b_worse", std::move(worse))
        .set("b_fails_what_a_kept", std::move(failed));
}

// The mark follows c.failed, not the two verdicts: if A and B both exceed the same limit and
// nothing else, the chart is marked as a pass, because B fails nothing that A kept.
std::string chart_of(const Comparison &c) {
    std::string subtitle = "A (solid): " + c.a.path + ", " + scan_line(c.a) + "; B (dashed): " + c.b.path + ", " +
                           scan_line(c.b);
    ChartVerdict verdict;
    verdict.mark = c.failed.empty() ? ChartVerdict::Mark::pass : ChartVerdict::Mark::fail;
    verdict.headline = "A " + verdict_word(c.va) + ", B " + verdict_word(c.vb);
    for (const std::string &f : c.failed) verdict.lines.push_back("B fails the " + f + " that A kept");
    for (size_t i = 0; i < c.a.figures.size(); ++i)
        if (c.a.figures[i].counts)
            verdict.lines.push_back(c.a.figures[i].name + " of B " + worse_text(c.worse[i], c.factor, c.a.positions));
    std::ostringstream out;
    // A's figures and positions set up the chart; B's figures go in last, as the second set drawn
    // over them.
    write_svg(out, std::string(c.a.kind->title) + " (" + c.a.kind->name + "), A against B", subtitle, c.a.figures,
              c.a.positions, verdict, std::nullopt, c.b.figures);
    return out.str();
}

// Takes the finished SVG text instead of drawing it again, so the page and the --svg file show the
// same chart. File names, scan texts and figure names are escaped before they enter the markup.
std::string page_of(const Comparison &c, const std::string &chart) {
    std::string body = "<header>\n<h1>" + html_escaped(c.a.path) + " against " + html_escaped(c.b.path) +
                       "</h1>\n<p class=\"about\">" + html_escaped(c.a.kind->title) + "</p>\n</header>\n<main>\n";
    body += "<table class=\"facts\"><tbody>\n";
    for (const auto &[label, f] : {std::pair{"A (solid)", &c.a}, std::pair{"B (dashed)", &c.b}})
        body += "<tr><th scope=\"row\">" + std::string(label) + "</th><td>" + html_escaped(f->path + ": " + scan_line(*f)) +
                "</td></tr>\n";
    body += "</tbody></table>\n<div style=\"overflow-x: auto\"><table><thead><tr><th>Figure</th><th>Maximum A</th><th>Maximum B</th>"
            "<th>Average A</th><th>Average B</th><th>Total A</th><th>Total B</th><th>Where B is worse</th></tr></thead>"
            "<tbody>\n";
    for (size_t i = 0; i < c.a.figures.size(); ++i) {
        const Series &sa = c.a.figures[i], &sb = c.b.figures[i];
        const Summary a = summarise(sa.values), b = summarise(sb.values);
        body += "<tr><td>" + html_escaped(sa.name) + "</td><td>" +
                html_escaped(figure_value(sa, static_cast<double>(a.maximum))) + "</td><td>" +
                html_escaped(figure_value(sb, static_cast<double>(b.maximum))) + "</td><td>" +
                html_escaped(figure_value(sa, a.average, 1)) + "</td><td>" + html_escaped(figure_value(sb, b.average, 1)) +
                "</td><td>" + (sa.counts ? std::to_string(a.total) : "") + "</td><td>" +
                (sb.counts ? std::to_string(b.total) : "") + "</td><td>" +
                (sa.counts ? html_escaped(worse_text(c.worse[i], c.factor, c.a.positions)) : "") + "</td></tr>\n";
    }
    body += "</tbody></table></div>\n<p>";
    body += c.failed.empty() ? "<span class=\"badge pass\">B fails no limit that A kept</span>"
                             : "<span class=\"badge fail\">B fails what A kept</span>";
    for (const std::string &f : c.failed) body += " " + html_escaped(f);
    // The id given to inline_chart is that of the figcaption that follows, so the two strings have
    // to change together.
    body += "</p>\n<figure class=\"chart\">\n" + inline_chart(chart, "compare-caption") +
            "<figcaption id=\"compare-caption\">" +
            html_escaped("A " + verdict_word(c.va) + ", B " + verdict_word(c.vb) +
                         (c.failed.empty() ? "" : "; B fails what A kept")) +
            "</figcaption>\n</figure>\n</main>\n";
    return html_page("Scan comparison: " + c.a.path + " against " + c.b.path, body);
}

// The whole text must be one number: "2x" leaves end at the x and is refused. Empty text needs its
// own test, because end then points at the terminator as it does after a good number. isfinite
// catches "nan", which would pass both range comparisons.
double parse_factor(const std::string &text) {
    char *end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // otherwise refuse a good number.
    errno = 0;
    const double f = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(f) || f < 1 || f > 1000)
        throw UsageError("--factor " + quoted(text) + ": a number from 1 to 1000 is needed");
    return f;
}

// The enumerators index compare_options, so both must keep the same order.
enum CompareOption { svg_option, html_option, factor_option };
const Option compare_options[] = {
    {"svg", 0, OptionValue::file, "FILE", "a chart of both scans over the disc, A solid, B dashed", 0, 0, nullptr},
    {"html", 0, OptionValue::file, "FILE", "a page that stands alone: the summary and the chart", 0, 0, nullptr},
    {"factor", 0, OptionValue::text, "F",
     "B is worse where its count is over F times A's (an A of 0 counts as 1); 1 to 1000, default 2", 0, 0, nullptr},
};

// Options are taken before the two words, and expect_no_more then refuses whatever is left. The
// argument checks all come before a scan is read, and the scans are read and matched before an
// output is set up.
int run_compare(Arguments &args, Library &library) {
    const auto svg_path = args.value(compare_options[svg_option]);
    const auto html_path = args.value(compare_options[html_option]);
    const auto factor_text_given = args.value(compare_options[factor_option]);
    const auto a_path = args.take_word();
    const auto b_path = args.take_word();
    args.expect_no_more();
    if (!a_path || !b_path) throw UsageError("say which two scans: kelmora compare A.csv B.csv");
    const double factor = factor_text_given ? parse_factor(*factor_text_given) : 2.0;
    if (svg_path && html_path && same_file(*svg_path, *html_path))
        throw UsageError("--svg " + *svg_path + " and --html " + *html_path + " are one file");
    // Keeps an output from replacing one of the scans it is made from.
    for (const auto &[path, option] : {std::pair{svg_path, "--svg"}, std::pair{html_path, "--html"}})
        if (path && (same_file(*path, *a_path) || same_file(*path, *b_path)))
            throw UsageError(std::string(option) + " " + *path + " is one of the scans compared");

    Comparison c{read_scan_file(*a_path), read_scan_file(*b_path), {}, {}, factor, {}, {}};
    // Kinds are compared as pointers, so two scans match when they refer to the same kind object.
    if (c.a.kind != c.b.kind)
        throw UsageError(format("%s is a %s scan, %s a %s scan: only scans of one kind compare", a_path->c_str(),
                                c.a.kind->name, b_path->c_str(), c.b.kind->name));
    const bool json = library.options().json;
    const auto output = [&](const std::optional<std::string> &path, const char *option) {
        return path ? std::make_unique<OutputFile>(*path, option, !json) : nullptr;
    };
    // A path that was not given leaves a null pointer, which the tests below take as not asked
    // for.
    const std::unique_ptr<OutputFile> svg = output(svg_path, "--svg"), html = output(html_path, "--html");
    // Both verdicts have to be in place before newly_failed and chart_of use them.
    c.va = verdict_of(c.a);
    c.vb = verdict_of(c.b);
    for (size_t i = 0; i < c.a.figures.size(); ++i) c.worse.push_back(worse_region(c.a.figures[i], c.b.figures[i], factor));
    c.failed = newly_failed(c.va, c.vb);

    if (svg || html) {
        // Drawn once for both outputs, and needed for the page even without --svg.
        const std::string chart = chart_of(c);
        if (svg) svg->commit(chart);
        if (html) html->commit(page_of(c, chart));
    }
    if (json) {
        print_json(comparison_document(c));
    } else {
        print_comparison(c);
        if (svg) field("SVG", svg->path(), 0);
        if (html) field("HTML", html->path(), 0);
    }
    // Decided by c.failed alone, after all output is done: a B that exceeds just the limits A
    // exceeded too still returns exit_success.
    return c.failed.empty() ? exit_success : exit_verdict_fail;
}

}  // namespace

// The usage text repeats things set in the code above, such as the default factor of 2 in
// run_compare and the exit for newly failed limits, so they have to be changed together.
const Command compare_command{
    "compare", "two scans of one kind from their CSV files, side by side",
    "Usage: kelmora compare A.csv B.csv [--svg FILE] [--html FILE] [--factor F] [--json]\n"
    "\n"
    "Reads two scans that scan --csv wrote, of one kind (a firmware before and\n"
    "after an update, two media lots), and shows for each figure both maxima,\n"
    "averages and totals, and where on the disc B's counts are over F times A's:\n"
    "how many samples, from where to where, in how many stretches. Both are judged\n"
    "against the scan's limits; when B fails a limit that A kept, compare exits\n"
    "with 6. Nothing is sent to a drive.\n"
    "\n",
    option_table(compare_options),
    "\n"
    "The scans are compared sample by sample over the samples both hold; each\n"
    "figure's chart panel shows A's line filled and B's dashed over it, with the\n"
    "limit. Jitter and beta are shown side by side; only counts have a region.\n"
    "\n"
    "The comment lines before a CSV's header row tell compare the kind, drive,\n"
    "disc and date of the scan; a file of an older version without them (header\n"
    "sample,lba,gb,PI or sample,PI) is read too, its kind told by its figures, and\n"
    "what it does not say is named. A file that cannot be read, or is not such a\n"
    "CSV, exits with 4, naming its line; two files of other kinds exit with 1.\n"
    "\n"
    "Example: kelmora compare before.csv after.csv --factor 3 --html compare.html\n",
    run_compare};

}  // namespace kelmora_tool
