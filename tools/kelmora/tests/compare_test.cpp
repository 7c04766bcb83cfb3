// compare: two scans read back from their CSV files, summed up side by side,
// drawn on one chart and judged against each other.
#include <fstream>
#include <iterator>
#include <sstream>

#include "tool_runner.h"

namespace kelmora_tool_test {
namespace {

// A file that cannot be opened reads as empty text, so a chart that was not written shows up below
// as a failed search rather than as an error here.
std::string contents_of(const std::string &path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the whole text is on disk before
// the next command reads it. A file of the same name is replaced, which the loop over malformed
// files relies on when it reuses bad.csv. Binary mode keeps the line ends as given.
void write_file(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// Gives these tests a fixture name of their own; path() and simulate() are used as ToolTest
// provides them.
class Compare : public ToolTest {};

TEST_F(Compare, BFailingALimitAPassedExitsWith6AndShowsWhereBIsWorse) {
    // B is made from A's file, so without a good scan here there is nothing to compare and the
    // test stops.
    ASSERT_EQ(simulate({"scan", "pi", "-n", "40", "--csv", path("a.csv")}).exit_code, 0);
    // B: the same disc with samples 20 to 29 far over the limit A kept.
    std::istringstream a(contents_of(path("a.csv")));
    std::string b;
    // std::getline drops the line end, so each line gets one back when it is added to b.
    for (std::string line; std::getline(a, line);) {
        // A line without a comma gives npos, and substr then takes the whole line as the sample.
        const size_t comma = line.find(',');
        const std::string sample = line.substr(0, comma);
        // The notes and the header row must be ruled out before std::stoi, which throws on text
        // that does not begin with a number. What stands after the last comma is the PI count:
        // "20,2432,0.0050,12" becomes "20,2432,0.0050,400", and the position columns stay as they
        // were.
        if (line[0] != '#' && sample != "sample" && std::stoi(sample) >= 20 && std::stoi(sample) <= 29)
            line = line.substr(0, line.rfind(',') + 1) + "400";
        b += line + "\n";
    }
    // B keeps A's notes and positions, so the two files differ in ten PI counts and nothing else.
    write_file(path("b.csv"), b);

    const Outcome r = simulate({"compare", path("a.csv"), path("b.csv"), "--svg", path("c.svg"), "--html", path("c.html")});
    // Exit code 6 stands for a limit that B fails and A kept. The error text is printed with a
    // mismatch because a file error or a wrong command line would end in another code.
    ASSERT_EQ(r.exit_code, 6) << r.err;
    EXPECT_TRUE(r.log.empty()) << "compare sent commands to a drive";
    // rfind with position 0 tests for a prefix. The text after "20" is left open, so the rest of
    // the field may differ from run to run.
    EXPECT_EQ(r.field("A").rfind(path("a.csv") + ": pi, drive 0 (PLEXTOR DVDR   PX-SIM716 1.09), DVD+R, 20", 0), 0u)
        << r.field("A");
    EXPECT_EQ(r.field("A verdict"), "pass");
    // 400 is over the PI limit of 280 that the outcome names.
    EXPECT_EQ(r.field("B verdict"), "fail");
    EXPECT_EQ(r.field("Outcome"), "B fails what A kept: PI limit 280");
    // Sample 20 starts at LBA 19 * 128.
    EXPECT_EQ(r.field("PI B worse"), "over 2 times A at 10 of 40 samples, from 0.005 to 0.007 GB (samples 20 to 29)");
    // Ten samples share the maximum of 400 and the first of them is named. Its place is 2432
    // blocks * 2048 bytes = 4980736 bytes, or 0.005 GB. Sample 29 starts at LBA 28 * 128 = 3584,
    // which is 7340032 bytes, so the stretch above ends at 0.007 GB: the start of its last sample,
    // not the end.
    EXPECT_NE(r.field("PI maximum").find(", B 400 at sample 20 (LBA 2432, 0.005 GB)"), std::string::npos)
        << r.field("PI maximum");

    const std::string svg = contents_of(path("c.svg"));
    EXPECT_NE(svg.find("<polyline points=\"") , std::string::npos);
    // A chart with a single curve would still satisfy the search for a polyline, so the class
    // given to the second scan is looked for as well.
    EXPECT_NE(svg.find("class=\"compared\""), std::string::npos) << "B is not drawn";
    EXPECT_NE(svg.find("class=\"limit\""), std::string::npos);
    EXPECT_NE(svg.find(">FAIL</text>"), std::string::npos);
    EXPECT_NE(svg.find("B maximum 400"), std::string::npos);
    const std::string html = contents_of(path("c.html"));
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    // The page carries the chart inline, named for screen readers by its caption, and does not
    // refer to c.svg.
    EXPECT_NE(html.find("<svg role=\"img\" aria-labelledby=\"compare-caption\""), std::string::npos);
    EXPECT_NE(html.find("<span class=\"badge fail\">B fails what A kept</span> PI limit 280"), std::string::npos);

    // The other way round B kept everything; A against itself differs nowhere.
    const Outcome back = simulate({"compare", path("b.csv"), path("a.csv")});
    // The judgement goes one way: with the files swapped it is A that fails the limit, and that
    // does not change the exit code.
    EXPECT_EQ(back.exit_code, 0) << back.err;
    EXPECT_EQ(back.field("Outcome"), "B fails no limit that A kept");
    // A count is never over twice itself, zero included, so the same file on both sides has to
    // give no stretch at all.
    EXPECT_EQ(simulate({"compare", path("a.csv"), path("a.csv")}).field("PI B worse"),
              "nowhere over 2 times A, in 40 samples");

    const Outcome json = simulate({"--json", "compare", path("a.csv"), path("b.csv")});
    // JSON output changes the form of the report and not the exit code.
    ASSERT_EQ(json.exit_code, 6) << json.err;
    const JsonValue doc = parse_json(json.out);
    // The limit is worded as in the text report, without the sentence around it.
    EXPECT_EQ(doc["b_fails_what_a_kept"].items.at(0).text, "PI limit 280");
    EXPECT_EQ(doc["b_worse"].items.at(0)["samples"].number, 10);
    // A file written by the scan command itself names its kind, drive, disc and date, so nothing
    // is listed as missing.
    EXPECT_EQ(doc["a"]["missing"].items.size(), 0u);
}

TEST_F(Compare, FactorSetsHowMuchWorseBMustBe) {
    // An A of 0 counts as 1: B's 3 there is over 2 times it, not over 3 times.
    // Sample 5 of 8 ECC blocks each starts at LBA 512, 0.001 GB.
    write_file(path("a.csv"), "sample,PI\n1,10\n2,10\n3,10\n4,10\n5,0\n");
    // Against factor 2 the bounds are 20, 20, 20, 20 and 2, so samples 1, 2 and 5 are over: two
    // stretches, the longer of 2 samples. Factor 3 gives 30 and 3, and only 35 is over, since 3 is
    // not over 3. Factor 1 adds sample 3 with its 15 over 10. At 3.5 the bound is 35, which B's 35
    // meets but does not pass.
    write_file(path("b.csv"), "sample,PI\n1,25\n2,35\n3,15\n4,10\n5,3\n");
    const struct {
        const char *factor;
        const char *worse;
    } cases[] = {
        {"2", "over 2 times A at 3 of 5 samples, from 0.000 to 0.001 GB (samples 1 to 5) in 2 stretches, the longest 2 "
              "samples from 0.000 GB"},
        {"3", "over 3 times A at 1 of 5 samples, from 0.000 to 0.000 GB (samples 2 to 2)"},
        {"1", "over 1 times A at 4 of 5 samples, from 0.000 to 0.001 GB (samples 1 to 5) in 2 stretches, the longest 3 "
              "samples from 0.000 GB"},
        {"3.5", "nowhere over 3.5 times A, in 5 samples"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.factor);
        const Outcome r = simulate({"compare", path("a.csv"), path("b.csv"), "--factor", c.factor});
        // The factor shapes the report and not the judgement: B is up to 3.5 times as bad as A
        // here and still far below the PI limit, so the exit code stays 0.
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.field("PI B worse"), c.worse);
    }
    // 1 is accepted above, so 0.5 lies just outside the range, and 1001 is past its upper end.
    // "2x" must not be read as 2, and "nan" parses as a number in common C functions yet compares
    // false with any bound.
    for (const char *bad : {"0.5", "x", "2x", "1001", "nan"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(simulate({"compare", path("a.csv"), path("b.csv"), "--factor", bad}).exit_code, 1);
    }
}

TEST_F(Compare, OlderFilesAreReadWithTheMissingFieldsNamed) {
    // Both older headers, with and without positions; PIF 5 is over its limit of 4.
    write_file(path("old.csv"), "sample,PIF\n1,0\n2,1\n3,4\n");
    // The rows are 16 blocks apart, so sample 2 lies at LBA 16, the place the report has to give
    // below.
    write_file(path("newer.csv"), "sample,lba,gb,PIF\n1,0,0.0000,0\n2,16,0.0000,5\n3,32,0.0001,0\n");
    const Outcome r = simulate({"compare", path("old.csv"), path("newer.csv")});
    ASSERT_EQ(r.exit_code, 6) << r.err;
    // With no notes in the file the kind is told from the PIF column, and still counts as not
    // named.
    EXPECT_EQ(r.field("A"), path("old.csv") + ": pif, 3 samples; the file names no kind, drive, disc, date");
    // A's highest value is 4, which is at the limit and therefore kept; B's 5 is the first value
    // over it.
    EXPECT_EQ(r.field("Outcome"), "B fails what A kept: PIF limit 4");
    EXPECT_NE(r.field("PIF maximum").find("B 5 at sample 2 (LBA 16, "), std::string::npos) << r.field("PIF maximum");
    // The drive note carries an escape sequence that sets a terminal's window title. The report
    // must show its bytes as text, and since the drive is named this time it drops out of the list
    // of missing fields.
    write_file(path("odd.csv"), "# drive: \x1b]0;owned\x07 PX-716\nsample,PIF\n1,0\n");
    EXPECT_EQ(simulate({"compare", path("odd.csv"), path("old.csv")}).field("A"),
              path("odd.csv") + ": pif, \\x1b]0;owned\\x07 PX-716, 1 sample; the file names no kind, disc, date");

    // A CD scan's place is in minutes: a second of 75 blocks a sample.
    write_file(path("cx.csv"), "sample,lba,minutes,C1,C2,CU\n1,0,0.0000,3,0,0\n2,75,0.0167,9,0,0\n");
    const Outcome cx = simulate({"compare", path("cx.csv"), path("cx.csv")});
    ASSERT_EQ(cx.exit_code, 0) << cx.err;
    // LBA 75 is one second, 1/60 of a minute, shown as 0.017.
    EXPECT_EQ(cx.field("C1 maximum"), "A 9 at sample 2 (LBA 75, 0.017 min), B 9 at sample 2 (LBA 75, 0.017 min)");
    EXPECT_EQ(cx.field("A verdict"), "pass");

    // Jitter and beta read alike on both discs: without positions nor kind nothing tells them apart.
    write_file(path("jb.csv"), "sample,jitter (%),beta (%)\n1,8.50,-1.2\n");
    const Outcome jb = simulate({"compare", path("jb.csv"), path("jb.csv")});
    // Exit code 4 puts the fault in the file, and the message tells the user the very line that
    // settles it.
    EXPECT_EQ(jb.exit_code, 4);
    EXPECT_NE(jb.err.find("add a line '# kind: jb-dvd'"), std::string::npos) << jb.err;
    // The same columns are accepted once the kind is named. The rows still give no position, so
    // the place in minutes, as a CD has it, follows from the kind.
    write_file(path("jb.csv"), "# kind: jb-cd\nsample,jitter (%),beta (%)\n1,8.50,-1.2\n");
    const Outcome named = simulate({"compare", path("jb.csv"), path("jb.csv")});
    ASSERT_EQ(named.exit_code, 0) << named.err;
    EXPECT_EQ(named.field("jitter average"), "A 8.500 %, B 8.500 %");
    // The one beta value is negative and is still its own maximum; a maximum that started from 0
    // would report 0.
    EXPECT_EQ(named.field("beta maximum").rfind("A -1.2 % at sample 1 (LBA 0, 0.000 min)", 0), 0u);
}

TEST_F(Compare, AMalformedFileExitsWith4NamingItsLine) {
    // A is sound in each case, so the fault reported can come from B alone.
    const std::string good = "sample,lba,gb,PI\n1,0,0.0000,12\n";
    write_file(path("good.csv"), good);
    const struct {
        const char *name, *text, *message;
    } cases[] = {
        {"empty", "", "is empty, no scan"},
        {"no header", "1,0,0.0000,12\n", "line 1: no header row 'sample,...'"},
        {"no samples", "# kind: pi\nsample,lba,gb,PI\n", "line 2: no sample after the header row"},
        {"unknown figures", "sample,lba,gb,XY\n1,0,0.0000,1\n", "line 1: figures 'sample,lba,gb,XY' are of no scan"},
        {"unknown kind", "# kind: zz\nsample,PI\n1,1\n", "line 2: no scan 'zz'"},
        {"kind against columns", "# kind: pif\nsample,PI\n1,1\n", "line 2: the columns are not those of a pif scan"},
        {"short row", "sample,lba,gb,PI\n1,0,0.0000,12\n2,128,0.0003\n", "line 3: 3 values where the header has 4"},
        {"not a number", "sample,lba,gb,PI\n1,0,0.0000,twelve\n", "line 2: 'twelve' is no number for PI"},
        {"negative count", "sample,PI\n1,-3\n", "line 2: '-3' is no count of PI"},
        {"sample skipped", "sample,PI\n1,3\n3,4\n", "line 3: sample 2 expected, not '3'"},
        {"uneven LBAs", "sample,lba,gb,PI\n1,0,0,1\n2,128,0,1\n3,300,0,1\n", "line 4: the LBAs are not evenly spaced"},
        {"row after the note", "sample,PI\n1,3\n# stopped\n2,4\n", "line 4: a sample after the note that ended"},
        // The file's bytes reach the terminal only as \xHH.
        {"escape in a value", "sample,PI\n1,\x1b[2J\n", "line 2: '\\x1b[2J' is no number for PI"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites bad.csv, so the path in the expected message stays the same.
        write_file(path("bad.csv"), c.text);
        const Outcome r = simulate({"compare", path("good.csv"), path("bad.csv"), "--svg", path("c.svg")});
        EXPECT_EQ(r.exit_code, 4) << r.err;
        EXPECT_NE(r.err.find(path("bad.csv") + " " + c.message), std::string::npos) << r.err;
        // No case may leave a chart, so one that is found comes from this case or an earlier one.
        // It would show that drawing began before both files had been checked.
        EXPECT_FALSE(std::ifstream(path("c.svg")).good()) << "a chart was written";
    }
    const Outcome missing = simulate({"compare", path("good.csv"), path("none.csv")});
    // A file that cannot be read ends in the same code as one that is malformed.
    EXPECT_EQ(missing.exit_code, 4);
    EXPECT_NE(missing.err.find("cannot read " + path("none.csv")), std::string::npos) << missing.err;
    // Files fine on their own but of two kinds: the command line is at fault.
    write_file(path("pif.csv"), "sample,PIF\n1,0\n");
    const Outcome kinds = simulate({"compare", path("good.csv"), path("pif.csv")});
    // Exit code 1 is that of a wrong command line, where 4 would blame one of the files.
    EXPECT_EQ(kinds.exit_code, 1);
    EXPECT_NE(kinds.err.find("a pi scan, " + path("pif.csv") + " a pif scan"), std::string::npos) << kinds.err;
}

TEST_F(Compare, AScanStoppedByAReadErrorIsNotJudged) {
    ASSERT_EQ(simulate({"scan", "pi", "-n", "10", "--csv", path("a.csv")}).exit_code, 0);
    // The scan ends with 3 at sample 4 but still writes its CSV file, with the three samples
    // before the error and a note of why it stopped.
    ASSERT_EQ(simulate({"--sim-bad-sample", "4", "scan", "pi", "-n", "10", "--csv", path("b.csv")}).exit_code, 3);
    const Outcome r = simulate({"compare", path("a.csv"), path("b.csv")});
    // A scan that was not judged has failed no limit, so the comparison itself succeeds.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Sample 4 starts at LBA 3 * 128 = 384, which is 786432 bytes, or 0.001 GB rounded. The
    // wording of the error after the colon is left open.
    EXPECT_EQ(r.field("B verdict").rfind("not judged: stopped at sample 4 (LBA 384, 0.001 GB) by a read error: ", 0), 0u)
        << r.field("B verdict");
    // A has ten samples and B three, so only the three that both have are compared.
    EXPECT_EQ(r.field("PI B worse"), "nowhere over 2 times A, in 3 samples");
}

}  // namespace
}  // namespace kelmora_tool_test
