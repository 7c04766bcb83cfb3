/*
 * Holds a scan's figures against limits and puts the outcome into words and JSON. judge() finds
 * the series for each limit and leaves the counting to judge_one(); the single results then decide
 * the verdict. In a LimitResult the judged flag comes first: while it is false the numbers are
 * only defaults, so limit_line() and verdict_json() check it before they show them.
 */
#include "scan/verdict.h"

namespace kelmora_tool {

// The maximum itself is still allowed: 280 passes, 281 is over. The 8 ties the limit to scans
// whose samples cover 8 ECC blocks.
const Limit pi_limit{"PI", 280, 8, "PI errors in 8 ECC blocks at most 280 (ECMA-267)"};
const Limit pif_limit{"PIF", 4, 1, "PI failures at most 4 in one ECC block"};
// With 0 ECC blocks the limit fits samples of any length, since a single error already breaks it.
const Limit c2_limit{"C2", 0, 0, "no C2 errors"};
const Limit cu_limit{"CU", 0, 0, "no CU (uncorrectable) errors"};

namespace {

const Series *series_named(const std::vector<Series> &figures, const std::string &name) {
    for (const Series &s : figures)
        if (s.name == name) return &s;
    return nullptr;
}

LimitResult judge_one(const Series &series, int ecc_blocks_per_sample, const Limit &limit) {
    LimitResult r;
    r.limit = limit;
    // Counts over different lengths cannot be compared: 4 failures allowed in one ECC block say
    // nothing about a sum over 8.
    if (limit.ecc_blocks != 0 && limit.ecc_blocks != ecc_blocks_per_sample) {
        r.not_judged_because = format("the limit counts over %d ECC block%s, a sample over %d", limit.ecc_blocks,
                                      limit.ecc_blocks == 1 ? "" : "s", ecc_blocks_per_sample);
        return r;
    }
    if (series.values.empty()) {
        r.not_judged_because = "no samples";
        return r;
    }
    r.judged = true;
    const Summary summary = summarise(series.values);
    r.largest = summary.maximum;
    r.largest_at = summary.maximum_at;
    // With a maximum of 280, the samples 270, 290, 312, 280 give samples_over 2, first_over_at 2
    // and, from the largest, excess 32. Samples are numbered from 1, which leaves 0 to mean none
    // yet.
    for (size_t i = 0; i < series.values.size(); ++i) {
        const long v = series.values[i];
        if (v > limit.maximum) {
            ++r.samples_over;
            if (r.first_over_at == 0) r.first_over_at = i + 1;
        }
    }
    if (r.samples_over > 0) r.excess = r.largest - limit.maximum;
    return r;
}

}  // namespace

Verdict judge(const std::vector<Series> &figures, int ecc_blocks_per_sample, const std::vector<Limit> &limits) {
    Verdict verdict;
    bool any_judged = false, any_over = false;
    for (const Limit &limit : limits) {
        const Series *series = series_named(figures, limit.figure);
        // A limit on a figure the scan lacks leaves no entry; if that goes for all of them, the
        // note says no limit applies.
        if (series == nullptr) continue;
        LimitResult r = judge_one(*series, ecc_blocks_per_sample, limit);
        any_judged = any_judged || r.judged;
        any_over = any_over || r.samples_over > 0;
        verdict.limits.push_back(std::move(r));
    }
    // One limit exceeded fails the scan, whatever the others say. A pass needs just one judged
    // limit, so the entries tell which ones were left out.
    if (any_over)
        verdict.result = Verdict::Result::fail;
    else if (any_judged)
        verdict.result = Verdict::Result::pass;
    else if (verdict.limits.empty())
        verdict.note = "no limit applies to these figures";
    else
        verdict.note = "no limit could be judged";
    return verdict;
}

std::string result_text(Verdict::Result result) {
    switch (result) {
    case Verdict::Result::pass: return "pass";
    case Verdict::Result::fail: return "fail";
    case Verdict::Result::not_judged: break;
    }
    return "not judged";
}

std::string limit_line(const LimitResult &r, size_t samples, const DiscPositions &positions) {
    if (!r.judged) return "not judged: " + r.not_judged_because;
    const std::string in_samples = format("%zu sample%s", samples, samples == 1 ? "" : "s");
    if (r.samples_over == 0) {
        if (r.largest == 0) return "kept: no " + r.limit.figure + " error in " + in_samples;
        // A largest value equal to the maximum is kept and reads "0 under the limit".
        return format("kept: at most %ld per sample, at ", r.largest) + positions.sample_text(r.largest_at) +
               format("; %ld under the limit", r.limit.maximum - r.largest);
    }
    return format("exceeded in %zu of ", r.samples_over) + in_samples + ", the first at " +
           positions.sample_text(r.first_over_at) + format("; the largest %ld at ", r.largest) +
           positions.sample_text(r.largest_at) + format(", %ld over the limit", r.excess);
}

Json verdict_json(const Verdict &verdict) {
    Json limits = Json::array();
    for (const LimitResult &r : verdict.limits) {
        // False for a limit not judged as well, so "exceeded" tests judged first and leaves the
        // value empty: unknown, not kept.
        const bool over = r.samples_over > 0;
        limits.push(Json::object()
                        .set("figure", r.limit.figure)
                        .set("maximum", static_cast<long long>(r.limit.maximum))
                        .set("ecc_blocks", r.limit.ecc_blocks != 0 ? Json(r.limit.ecc_blocks) : Json())
                        .set("about", r.limit.about)
                        .set("judged", r.judged)
                        .set("not_judged_because", r.judged ? Json() : Json(r.not_judged_because))
                        .set("exceeded", r.judged ? Json(over) : Json())
                        .set("samples_over", r.judged ? Json(static_cast<long long>(r.samples_over)) : Json())
                        .set("first_over_at", over ? Json(static_cast<long long>(r.first_over_at)) : Json())
                        .set("largest", r.judged ? Json(static_cast<long long>(r.largest)) : Json())
                        .set("largest_at", r.judged ? Json(static_cast<long long>(r.largest_at)) : Json())
                        .set("excess", over ? Json(static_cast<long long>(r.excess)) : Json()));
    }
    // The JSON spells the result not_judged, with an underscore, where result_text() gives the
    // wording for people.
    return Json::object()
        .set("result", verdict.result == Verdict::Result::not_judged ? "not_judged" : result_text(verdict.result))
        .set("note", verdict.note.empty() ? Json() : Json(verdict.note))
        .set("limits", std::move(limits));
}

}  // namespace kelmora_tool
