// The verdict against each limit, with samples on both sides of it, and what
// is said instead where a limit cannot be judged.
#include <gtest/gtest.h>

#include "scan/verdict.h"

namespace kelmora_tool_test {
namespace {

using kelmora_tool::judge;
using kelmora_tool::Limit;
using kelmora_tool::Series;
using kelmora_tool::Verdict;

// A count series, the kind the limits apply to; the label and colour play no part in these tests.
Series counts(const char *name, std::vector<long> values) { return Series{name, "", true, "#000", values, {}}; }

// One row of the table: a limit, the samples held against it and the result expected. Sample
// positions count from 1, so a first_over_at of 0 means that no sample was over.
struct Side {
    const char *name;
    Limit limit;
    // The unit of a PI or PIF sample, which has to match the limit's own; the CD rows give 0.
    int ecc_blocks_per_sample;
    std::vector<long> samples;
    Verdict::Result result;
    size_t samples_over, first_over_at;
    long largest;
    // The first of equal largest samples: {4, 0, 4} gives 1, and so does a scan of zeros.
    size_t largest_at;
    // How far the largest sample is over the limit, and 0 when the limit is kept.
    long excess;
};

// The rows come in pairs, one just kept and one exceeded, because a sample equal to its limit
// still passes. In PiOneOver the limit is 280: 281, 300 and 281 are over it, which makes 3
// samples, the first at 2, the largest 300 at 4, and an excess of 300 - 280 = 20.
const Side sides[] = {
    {"PiAtTheLimit", kelmora_tool::pi_limit, 8, {12, 280, 3}, Verdict::Result::pass, 0, 0, 280, 2, 0},
    {"PiOneOver", kelmora_tool::pi_limit, 8, {12, 281, 3, 300, 281}, Verdict::Result::fail, 3, 2, 300, 4, 20},
    {"PifAtTheLimit", kelmora_tool::pif_limit, 1, {4, 0, 4}, Verdict::Result::pass, 0, 0, 4, 1, 0},
    {"PifOneOver", kelmora_tool::pif_limit, 1, {0, 0, 5}, Verdict::Result::fail, 1, 3, 5, 3, 1},
    {"NoC2", kelmora_tool::c2_limit, 0, {0, 0, 0}, Verdict::Result::pass, 0, 0, 0, 1, 0},
    {"OneC2", kelmora_tool::c2_limit, 0, {0, 1, 0}, Verdict::Result::fail, 1, 2, 1, 2, 1},
    {"NoCu", kelmora_tool::cu_limit, 0, {0}, Verdict::Result::pass, 0, 0, 0, 1, 0},
    {"TwoCu", kelmora_tool::cu_limit, 0, {2, 0, 1}, Verdict::Result::fail, 2, 1, 2, 1, 2},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages
// instead of the bytes of the struct.
void PrintTo(const Side &s, std::ostream *out) { *out << s.name; }

class LimitSide : public ::testing::TestWithParam<Side> {};

TEST_P(LimitSide, IsJudgedWithWhereAndByHowMuch) {
    const Side &c = GetParam();
    // The C1 series of 99s stands first and has no limit here, so the case passes only if the
    // limit finds its series by name and not by position.
    const Verdict v = judge({counts("C1", {99, 99, 99}), counts(c.limit.figure.c_str(), c.samples)},
                            c.ecc_blocks_per_sample, {c.limit});
    EXPECT_EQ(v.result, c.result);
    ASSERT_EQ(v.limits.size(), 1u);
    const auto &r = v.limits[0];
    EXPECT_TRUE(r.judged);
    EXPECT_EQ(r.samples_over, c.samples_over);
    EXPECT_EQ(r.first_over_at, c.first_over_at);
    EXPECT_EQ(r.largest, c.largest);
    EXPECT_EQ(r.largest_at, c.largest_at);
    EXPECT_EQ(r.excess, c.excess);
}

// The row names become part of the test names, so they must be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Verdict, LimitSide, ::testing::ValuesIn(sides),
                         [](const ::testing::TestParamInfo<Side> &info) { return info.param.name; });

// One second of a CD a sample.
const kelmora_tool::DiscPositions cd_seconds{75, false};

TEST(ScanVerdict, OneLimitOverFailsTheScanAndTheLineSaysWhere) {
    const Verdict v = judge({counts("C2", {0, 0}), counts("CU", {0, 3})}, 0,
                            {kelmora_tool::c2_limit, kelmora_tool::cu_limit});
    EXPECT_EQ(v.result, Verdict::Result::fail);
    EXPECT_EQ(kelmora_tool::limit_line(v.limits[0], 2, cd_seconds), "kept: no C2 error in 2 samples");
    // Sample 2 starts one sample of 75 blocks into the disc: LBA 75, and 75 / 75 / 60 = 0.017 min.
    // With a limit of 0 the excess is the count itself.
    EXPECT_EQ(kelmora_tool::limit_line(v.limits[1], 2, cd_seconds),
              "exceeded in 1 of 2 samples, the first at sample 2 (LBA 75, 0.017 min); the largest 3 at sample 2 "
              "(LBA 75, 0.017 min), 3 over the limit");
}

TEST(ScanVerdict, AKeptLimitSaysTheLargestAndWhereOnTheDisc) {
    // The largest, 212, leaves 280 - 212 = 68 under the limit. Block 128 is 128 x 2048 = 262144
    // bytes in, which rounds to 0.000 GB.
    const Verdict v = judge({counts("PI", {12, 212, 0})}, 8, {kelmora_tool::pi_limit});
    EXPECT_EQ(v.result, Verdict::Result::pass);
    // Samples of 8 ECC blocks: the second starts at block 128.
    EXPECT_EQ(kelmora_tool::limit_line(v.limits[0], 3, kelmora_tool::DiscPositions{128, true}),
              "kept: at most 212 per sample, at sample 2 (LBA 128, 0.000 GB); 68 under the limit");
    // A largest of 0 has its own wording without a position, and a single sample is written in the
    // singular.
    EXPECT_EQ(kelmora_tool::limit_line(judge({counts("PI", {0})}, 8, {kelmora_tool::pi_limit}).limits[0], 1,
                                       kelmora_tool::DiscPositions{128, true}),
              "kept: no PI error in 1 sample");
}

TEST(ScanVerdict, SamplesOfOtherUnitsThanTheLimitAreNotJudged) {
    // A limit per 8 ECC blocks says nothing about samples of one block.
    const Verdict v = judge({counts("PI", {900})}, 1, {kelmora_tool::pi_limit});
    EXPECT_EQ(v.result, Verdict::Result::not_judged);
    // A limit that cannot be judged keeps its entry, which carries the reason.
    ASSERT_EQ(v.limits.size(), 1u);
    EXPECT_FALSE(v.limits[0].judged);
    EXPECT_EQ(kelmora_tool::limit_line(v.limits[0], 1, cd_seconds),
              "not judged: the limit counts over 8 ECC blocks, a sample over 1");
    EXPECT_EQ(v.note, "no limit could be judged");
}

TEST(ScanVerdict, FiguresWithoutALimitOrWithoutSamplesAreNotJudged) {
    // The jitter series has no C2 figure, so the limit has nothing to apply to. The note differs
    // from the one given when a limit applies but cannot be judged.
    const Verdict jitter =
        judge({Series{"jitter", "", false, "#000", {900}, {}}}, 0, {kelmora_tool::c2_limit});
    EXPECT_EQ(jitter.result, Verdict::Result::not_judged);
    EXPECT_EQ(jitter.note, "no limit applies to these figures");
    // The series is there but empty: the result must not be a pass, though no sample is over the
    // limit.
    const Verdict empty = judge({counts("C2", {})}, 0, {kelmora_tool::c2_limit});
    EXPECT_EQ(empty.result, Verdict::Result::not_judged);
    EXPECT_EQ(empty.limits.at(0).not_judged_because, "no samples");
}

}  // namespace
}  // namespace kelmora_tool_test
