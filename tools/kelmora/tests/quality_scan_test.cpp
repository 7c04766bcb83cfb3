// scan: the commands of a whole scan, the CSV and SVG it writes, its
// progress bar on a terminal only, and Ctrl-C ending the scan on the drive.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <numeric>
#include <sstream>

#include "models/plextor_drive.h"
#include "tool_runner.h"

namespace kelmora_tool_test {
namespace {

using kelmora_sim::PlextorDrive;

// A scan's CSV from its header row on: the comment lines before it, which
// say what was scanned, are checked on their own.
std::vector<std::string> csv_lines(std::istream &in) {
    std::vector<std::string> lines;
    // Lines starting with "# " are dropped only as long as nothing has been kept. Once the header
    // is in, such a line stays, so the note a stopped scan leaves at the end is counted: a header,
    // three samples and the note make 5 lines.
    for (std::string line; std::getline(in, line);)
        if (!lines.empty() || line.rfind("# ", 0) != 0) lines.push_back(line);
    return lines;
}

// A file that cannot be opened gives an empty list, so tests check the size with an ASSERT before
// they look at single lines.
std::vector<std::string> lines_of(const std::string &path) {
    std::ifstream in(path);
    return csv_lines(in);
}

std::string contents_of(const std::string &path) {
    std::ifstream in(path);
    // The extra parentheses around the first iterator keep the compiler from reading the statement
    // as the declaration of a function. A missing file gives the same empty string as an empty
    // one; where the difference matters, the tests ask whether the file exists.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

size_t occurrences(const std::string &text, const std::string &part) {
    size_t n = 0;
    // Goes on one character after each hit, so hits that overlap count separately: "aa" occurs
    // twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A value the drive gives in hundredths (jitter) or tenths (beta) of a
// percent, in percent.
std::string in_percent(long value, int steps) {
    std::ostringstream text;
    // As many decimals as the steps allow: 812 with 100 steps gives "8.12" and 35 with 10 steps
    // gives "3.5".
    text << std::fixed << std::setprecision(steps == 100 ? 2 : 1) << static_cast<double>(value) / steps;
    return text.str();
}

// A CSV line: the sample, where it starts on the disc (its block, and GB or
// minutes), then the figures.
std::string row(uint32_t sample, long blocks_per_sample, bool dvd, const std::vector<std::string> &values) {
    // Samples count from 1, so the first starts at block 0. Sample 3 with 128 blocks each starts
    // at 2 * 128 = 256.
    const long lba = static_cast<long>(sample - 1) * blocks_per_sample;
    std::ostringstream line;
    // The position is in GB of 2048-byte blocks for a DVD and in minutes for a CD, which has 75
    // blocks a second and so 4500 a minute. Block 256 of a DVD gives 0.0005 and block 4500 of a CD
    // 1.0000. The precision does not touch the figures, which arrive here as finished text.
    line << sample << ',' << lba << ',' << std::fixed << std::setprecision(4)
         << (dvd ? static_cast<double>(lba) * 2048 / 1e9 : static_cast<double>(lba) / 4500);
    for (const std::string &v : values) line << ',' << v;
    return line.str();
}

// For figures that are plain counts; jitter and beta go through in_percent instead.
std::vector<std::string> texts(const std::vector<long> &values) {
    std::vector<std::string> t;
    for (long v : values) t.push_back(std::to_string(v));
    return t;
}

// One kind of scan with what the test needs to predict its commands and its CSV. The commands are
// kept as hex text and turned into bytes by hex() when they are compared.
struct ScanCase {
    const char *kind;
    const char *disc;  // what the Plextor drive holds for it
    const char *start;
    const char *read;
    const char *header;
    int exit_code;  // 6 where the simulated disc fails the verdict
    // 75 blocks are one second of a CD. On a DVD, 16 blocks are one ECC block, and the pi scan
    // takes 8 of those for a sample, 128 blocks in all.
    long blocks_per_sample;
    // The figures the simulated drive reports at its n-th read, in the CSV's
    // order and units.
    std::function<std::vector<std::string>(uint32_t)> figures;
};

// The expected figures come from the simulated drive's own functions, so the test checks the path
// from the drive's answer to the file and holds no copied numbers.
const ScanCase scan_cases[] = {
    {"cx", "CD-R", "EA 15 00 01 00 00 00 00 00 00 00 00", "EA 16 01 00 00 00 00 00 00 00 1A 00",
     "sample,lba,minutes,C1,C2,CU", 6, 75,
     [](uint32_t n) {
         // C1 is the sum of three of the drive's counts, while C2 and CU are one count each. The
         // order must be that of the header above.
         const auto e = PlextorDrive::cd_errors_at(n);
         return texts({e.e11 + e.e21 + e.e31, e.e22, e.e32});
     }},
    {"pi", "DVD+R", "EA 15 00 00 00 00 00 00 08 10 00 00", "EA 16 00 00 00 00 00 00 00 00 34 00", "sample,lba,gb,PI",
     0, 128, [](uint32_t n) { return texts({static_cast<long>(PlextorDrive::pi_sum8_at(n))}); }},
    {"pif", "DVD+R", "EA 15 00 00 00 00 00 00 01 12 00 00", "EA 16 00 00 00 00 00 00 00 00 34 00", "sample,lba,gb,PIF",
     0, 16, [](uint32_t n) { return texts({static_cast<long>(PlextorDrive::pi_failures_at(n))}); }},
    {"jb-dvd", "DVD+R", "EA 15 10 00 00 00 00 00 10 00", "EA 16 10 00 00 00 00 00 00 00 10 00",
     "sample,lba,gb,jitter (%),beta (%)", 0, 16,
     [](uint32_t n) {
         // Jitter comes in hundredths of a percent and beta in tenths, hence the different steps:
         // two decimals for the one and one for the other.
         const auto jb = PlextorDrive::jitter_beta_dvd_at(n);
         return std::vector<std::string>{in_percent(jb.jitter, 100), in_percent(jb.beta, 10)};
     }},
    {"jb-cd", "CD-R", "EA 15 10 01 00 00 00 00 00 00", "EA 16 10 00 00 00 00 00 00 00 10 00",
     "sample,lba,minutes,jitter (%),beta (%)", 0, 75,
     [](uint32_t n) {
         const auto jb = PlextorDrive::jitter_beta_cd_at(n);
         return std::vector<std::string>{in_percent(jb.jitter, 100), in_percent(jb.beta, 10)};
     }},
};

// The same for all five kinds. The tests look for it as the last command of a scan that started,
// and for its absence where the start was rejected.
const Bytes end_scan = hex("EA 17 00 00 00 00 00 00 00 00 00 00");

// Lets googletest print the kind of scan in place of the struct's bytes.
void PrintTo(const ScanCase &c, std::ostream *out) { *out << c.kind; }

class ScanKind : public ToolTest, public ::testing::WithParamInterface<ScanCase> {};

// Follows one scan from end to end: the commands in the drive's log, then the CSV row by row, then
// the marks that must be in the SVG, and at last the summary on standard output.
TEST_P(ScanKind, StartsReadsEndsAndWritesCsvAndSvg) {
    const ScanCase &c = GetParam();
    // The text "25 of 25" and the factor 24 in the axis check below follow from this number and
    // have to be changed with it.
    constexpr uint32_t samples = 25;
    const Outcome r = simulate({"--sim-disc", std::string("0:") + c.disc, "scan", c.kind, "--samples",
                                std::to_string(samples), "--csv", path("scan.csv"), "--svg", path("scan.svg")});
    ASSERT_EQ(r.exit_code, c.exit_code) << r.err;

    // start, the reads and the end, nothing in between.
    size_t first = 0;
    while (first < r.log.size() && r.log[first].cdb != hex(c.start)) ++first;
    // Commands sent before the start, such as the checks of the drive and its disc, are skipped
    // over without being looked at. Without this check a missing start command would make the sums
    // below meaningless.
    ASSERT_LT(first, r.log.size()) << "no start command";
    // With three commands ahead of the start, the log must hold 3 + 1 + 25 + 1 = 30 entries. An
    // exact size also rules out a command after the end of the scan, and keeps the indexes in the
    // loop within the log.
    ASSERT_EQ(r.log.size(), first + 1 + samples + 1);
    for (size_t i = first + 1; i <= first + samples; ++i) {
        EXPECT_EQ(r.log[i].cdb, hex(c.read));
        EXPECT_EQ(r.log[i].direction, "in");
    }
    EXPECT_EQ(r.log.back().cdb, end_scan);

    const std::string text = contents_of(path("scan.csv"));
    // The date changes with each run, so the comparison stops right before it: rfind at position 0
    // asks only that the file begin with this text.
    EXPECT_EQ(text.rfind(std::string("# kind: ") + c.kind + "\n# drive: drive 0 (PLEXTOR DVDR   PX-SIM716 1.09)\n# disc: " +
                             c.disc + "\n# date: ",
                         0),
              0u)
        << text;
    const std::vector<std::string> csv = lines_of(path("scan.csv"));
    // One header and one row for each sample. The rows are read by index below, so the size must
    // be right first.
    ASSERT_EQ(csv.size(), samples + 1);
    EXPECT_EQ(csv[0], c.header);
    // Made into a std::string first, since comparing the two C strings directly would compare
    // addresses and not text.
    const bool dvd = std::string(c.disc) != "CD-R";
    // The simulated drive counts its reads from 0 and the CSV counts its samples from 1, hence n
    // for the figures and n + 1 for both the row and its sample number. Row 0 is the header.
    for (uint32_t n = 0; n < samples; ++n)
        EXPECT_EQ(csv[n + 1], row(n + 1, c.blocks_per_sample, dvd, c.figures(n)));

    const std::string svg = contents_of(path("scan.svg"));
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
    // The seven characters of the closing tag and its newline, so the file was written to its end.
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    // The number of figures a scan reports, 3 for cx and 2 for the jitter scans, is the number of
    // curves and of names the chart must have.
    const size_t figures = c.figures(0).size();
    EXPECT_EQ(occurrences(svg, "<polyline "), figures) << "one series per figure";
    EXPECT_EQ(occurrences(svg, "class=\"name\""), figures);
    // The axis of the position on the disc, from the first sample's start to the last one's.
    const std::string axis = std::string(">position on the disc, ") + (dvd ? "GB" : "minutes") + " (LBA 0 to " +
                             std::to_string(24 * c.blocks_per_sample) + ")</text>";
    // The last number is where the 25th sample starts, not where it ends: 24 * 128 = 3072 for pi
    // and 24 * 75 = 1800 for cx.
    EXPECT_NE(svg.find(axis), std::string::npos) << axis;
    // The header tells the two jitter scans apart from the others; they alone measure in percent
    // and need the unit in their labels.
    if (std::string(c.header).find("jitter (%)") != std::string::npos) {
        for (const char *label : {">jitter (%)</text>", ">beta (%)</text>"})
            EXPECT_NE(svg.find(label), std::string::npos) << label;
    }

    EXPECT_EQ(r.field("Samples"), "25 of 25");
    EXPECT_EQ(r.field("CSV"), path("scan.csv"));
    EXPECT_EQ(r.field("SVG"), path("scan.svg"));
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << "no progress bar when output is not a terminal";
}

INSTANTIATE_TEST_SUITE_P(Scan, ScanKind, ::testing::ValuesIn(scan_cases),
                         [](const ::testing::TestParamInfo<ScanCase> &info) {
                             // googletest takes only letters, digits and underscores in these
                             // names, so the dash is removed: "jb-dvd" becomes "jbdvd". The names
                             // must still differ from one another afterwards.
                             std::string name = info.param.kind;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

using QualityScan = ToolTest;

TEST_F(QualityScan, ADriveThatIsNotThereLeavesTheOutputFilesAsTheyWere) {
    // The stream is a temporary that is destroyed at the end of the statement, so the file is
    // flushed and closed before the tool runs.
    std::ofstream(path("kept.csv")) << "sample,C1,C2,CU\n1,2,3,4\n";
    const Outcome r = simulate({"scan", "cx", "-n", "5", "-d", "7", "--csv", path("kept.csv"), "--svg", path("new.svg")});
    EXPECT_EQ(r.exit_code, 2) << r.err;
    // No command was logged: the missing drive was noticed before anything was sent, and so before
    // an output file could be touched.
    EXPECT_TRUE(r.log.empty());
    EXPECT_EQ(contents_of(path("kept.csv")), "sample,C1,C2,CU\n1,2,3,4\n");
    EXPECT_FALSE(std::ifstream(path("new.svg")).good());
}

TEST_F(QualityScan, OneFileUnderTwoNamesIsRefusedBeforeAnythingIsSent) {
    if (!symbolic_links_available) GTEST_SKIP() << "no symbolic links here";
    std::ofstream(path("s.out")) << "kept\n";
    // The names below reach one file in different ways. A link has another path, and a hard link
    // cannot be told by its path at all, so comparing spellings would not be enough. The folder
    // "sub" has to exist because a path that leads through it is resolved by way of it.
    std::filesystem::create_symlink(path("s.out"), path("link.out"));
    std::filesystem::create_hard_link(path("s.out"), path("hard.out"));
    std::filesystem::create_directory(path("sub"));
    for (const std::string &other :
         {path("s.out"), path("./s.out"), path("sub/../s.out"), path("link.out"), path("hard.out")}) {
        SCOPED_TRACE(other);
        const Outcome r = simulate({"scan", "pi", "-n", "3", "--csv", path("s.out"), "--svg", other});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("are one file"), std::string::npos) << r.err;
        // The refusal comes before the drive is involved, so a mistake in the arguments does not
        // cost a scan.
        EXPECT_TRUE(r.log.empty());
    }
    // A file yet to be made, spelt twice.
    const Outcome r = simulate({"scan", "pi", "-n", "3", "--csv", path("new.out"), "--svg", path("sub/../new.out")});
    // Neither name exists yet, so there is no file to compare, and the tool must see from the
    // paths alone that they mean the same place.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(contents_of(path("s.out")), "kept\n");
    EXPECT_FALSE(std::filesystem::exists(path("new.out")));
}

TEST_F(QualityScan, ARefusedOrRejectedScanLeavesTheOutputFilesAsTheyWere) {
    // Each case adds its arguments to the same scan and names a part of the one error line
    // expected. The first is refused by the tool and the second, which forces the command through,
    // by the drive.
    const struct {
        const char *name;
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {"not a Plextor", {"-d", "1"}, "drive 1 (LG DVD-RAM SIM4167 DL13) has no Plextor quality scans"},
        {"start rejected", {"-d", "1", "--force"}, "starting the pi scan failed: invalid operation command opcode"},
        {"CD in the drive", {"--sim-disc", "0:CD-R"}, "the pi scan reads DVDs; drive 0 (PLEXTOR DVDR   PX-SIM716 1.09) holds a CD-R"},
        {"tray open", {"--sim-open-tray", "0"}, "is not ready: Medium not present - tray open"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, so that a case that damaged the file could not affect the
        // next one.
        std::ofstream(path("keep.csv")) << "keep\n";
        std::vector<std::string> args = {"scan", "pi", "-n", "5", "--csv", path("keep.csv"), "--svg", path("keep.svg")};
        // Added at the end, so --sim-disc and --sim-open-tray stand behind the command here, while
        // other tests put them in front of it.
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = simulate(args);
        EXPECT_EQ(r.exit_code, 3);
        ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(contents_of(path("keep.csv")), "keep\n");
        // The SVG did not exist before and must not exist now; not even an empty file may be left.
        EXPECT_FALSE(std::filesystem::exists(path("keep.svg")));
        // No temporary file is left behind either.
        for (const auto &entry : std::filesystem::directory_iterator(path(".")))
            EXPECT_TRUE(entry.path().filename() == "keep.csv" || entry.path().filename() == "commands.log")
                << entry.path();
    }
}

// The samples before a read error are what a user most wants to see: they
// are written, marked as stopped there, and the run still fails.
TEST_F(QualityScan, AScanStoppedByAReadErrorWritesTheSamplesReadBeforeIt) {
    // The old content must be gone afterwards: although the run fails, the samples that were read
    // replace it.
    std::ofstream(path("old.csv")) << "old\n";
    const Outcome r = simulate(
        {"--sim-bad-sample", "4", "scan", "pi", "-n", "10", "--csv", path("old.csv"), "--svg", path("new.svg")});
    // The files are written and the exit code still reports the failed read, so a script cannot
    // take a partial scan for a complete one.
    EXPECT_EQ(r.exit_code, 3);
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("kelmora: reading sample 4 failed: ", 0), 0u) << r.err;
    // The library has no text for a medium error; the tool names it as T10 does.
    EXPECT_NE(r.err.find("failed: Unrecovered read error (sense key 3, ASC 0x11, ASCQ 0x00); the samples before it "
                         "were written\n"),
              std::string::npos)
        << r.err;
    // The scan was still ended on the drive, and what was read is shown.
    EXPECT_EQ(r.log.back().cdb, end_scan);
    EXPECT_EQ(r.field("Samples"), "3 of 10");
    // Three samples of 8 ECC blocks before it: the fourth starts at block 384.
    const std::string stopped = "stopped at sample 4 (LBA 384, 0.001 GB) by a read error: ";
    // Sample 4 starts at 3 * 128 = 384, and 384 * 2048 bytes are 0.000786 GB, shown with three
    // decimals as 0.001.
    EXPECT_EQ(r.field("Verdict").rfind("not judged: " + stopped, 0), 0u) << r.field("Verdict");
    EXPECT_EQ(r.field("CSV"), path("old.csv"));
    EXPECT_EQ(r.field("SVG"), path("new.svg"));

    const std::vector<std::string> csv = lines_of(path("old.csv"));
    // The header, samples 1 to 3 and the closing note.
    ASSERT_EQ(csv.size(), 5u) << contents_of(path("old.csv"));
    EXPECT_EQ(csv[0], "sample,lba,gb,PI");
    for (uint32_t n = 0; n < 3; ++n)
        EXPECT_EQ(csv[n + 1], row(n + 1, 128, true, texts({static_cast<long>(PlextorDrive::pi_sum8_at(n))})));
    // The same words serve the summary, the CSV and the chart, so one string is checked in all
    // three places. In the CSV the note follows a "# ", like the comment lines at the top.
    EXPECT_EQ(csv[4].rfind("# " + stopped, 0), 0u) << csv[4];
    EXPECT_NE(csv[4].find("(sense key 3, ASC 0x11, ASCQ 0x00)"), std::string::npos) << csv[4];
    const std::string svg = contents_of(path("new.svg"));
    EXPECT_NE(svg.find(" 3 of 10 samples,"), std::string::npos);
    EXPECT_NE(svg.find("stopped by a read error at sample 4 (LBA 384, 0.001 GB)</text>"), std::string::npos);
    // Without its end, the scan may not be judged in the chart either, although the samples that
    // were read might all lie under the limit.
    EXPECT_NE(svg.find("Verdict: not judged: " + stopped), std::string::npos);
    // The failed sample is marked where it lies, beyond the last one read.
    EXPECT_EQ(occurrences(svg, "class=\"read-error\""), 1u);
    EXPECT_NE(svg.find("class=\"read-error-label\" text-anchor=\"end\">read error at sample 4 (LBA 384, 0.001 GB)</text>"),
              std::string::npos);
    // The axis goes on to 384, where the failed sample starts. The last sample that was read
    // starts at 256, so an axis ending there would have no place for the mark.
    EXPECT_NE(svg.find(">position on the disc, GB (LBA 0 to 384)</text>"), std::string::npos);
    // A scan that ran to its end has no such mark.
    ASSERT_EQ(simulate({"scan", "pi", "-n", "3", "--svg", path("whole.svg")}).exit_code, 0);
    // The quote in the searched text belongs to the class attribute, so words about read errors
    // elsewhere in the chart would not count.
    EXPECT_EQ(contents_of(path("whole.svg")).find("read-error\""), std::string::npos);

    // An error at the first read has nothing to write.
    const Outcome first = simulate({"--sim-bad-sample", "1", "scan", "pi", "-n", "10", "--csv", path("old.csv")});
    EXPECT_EQ(first.exit_code, 3);
    // These are still the five lines of the earlier run: with no sample to write, the existing
    // file is left alone and the summary names no CSV.
    EXPECT_EQ(lines_of(path("old.csv")).size(), 5u);
    EXPECT_EQ(first.field("CSV"), "");
}

TEST_F(QualityScan, AFinishedScanReplacesTheFileALinkLeadsToAndKeepsItsPermissions) {
    if (!symbolic_links_available) GTEST_SKIP() << "no symbolic links here";
    std::ofstream(path("old.csv")) << "old\n";
    // Readable and writable by the owner alone, which differs from what a new file usually gets,
    // so permissions that were not carried over would show below.
    std::filesystem::permissions(path("old.csv"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The target is a relative name, which the system resolves from the folder the link is in and
    // not from the one the tool runs in.
    std::filesystem::create_symlink("old.csv", path("link.csv"));
    const Outcome r = simulate({"scan", "pif", "-n", "4", "--csv", path("link.csv")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Renaming a new file over the link itself would have replaced the link and left old.csv
    // unchanged. The new content has to go to the link's target instead.
    EXPECT_TRUE(std::filesystem::is_symlink(path("link.csv")));
    // The header and four samples have replaced the single old line.
    EXPECT_EQ(lines_of(path("old.csv")).size(), 5u);
    EXPECT_EQ(std::filesystem::status(path("old.csv")).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(r.field("CSV"), path("link.csv"));
}

// In a sticky folder that anyone may write (/tmp), a link is followed only
// where the kernel would follow it: when it is ours or the folder owner's.
// Another user's link to one of our files is refused, not written through.
TEST_F(QualityScan, ALinkInASharedFolderIsFollowedOnlyWhereTheSystemWouldFollowIt) {
    if (!symbolic_links_available) GTEST_SKIP() << "no symbolic links here";
    constexpr unsigned other_user = 4321;
    const std::filesystem::path shared = path("shared"), link = shared / "scan.csv";
    std::filesystem::create_directory(shared);
    // The permissions of /tmp: anyone may create entries, and the sticky bit keeps users from
    // removing each other's.
    std::filesystem::permissions(shared, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    // The link is made before its target exists, which the system allows; the loop below creates
    // the target.
    std::filesystem::create_symlink(path("ours.csv"), link);
    // Serves as a test for root as well: changing an owner needs its rights, so a failure here
    // skips the test instead of failing it.
    if (!give_to_user(link, other_user)) GTEST_SKIP() << "only root can give a link to another user";
    const unsigned us = 0;  // only root gets here
    // The owners of the link and of the folder change from case to case, while the tool runs as
    // root throughout. The link is refused when its owner is neither the user running the tool nor
    // the folder's owner.
    const struct {
        const char *name;
        unsigned link_owner, folder_owner;
        bool followed;
    } cases[] = {
        {"another user's link", other_user, us, false},
        {"the folder owner's link", other_user, other_user, true},
        {"our own link", us, other_user, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(give_to_user(link, c.link_owner));
        ASSERT_TRUE(give_to_user(shared, c.folder_owner));
        // Fresh content for each case, so "kept" at the end of a refused case shows that this very
        // run did not write.
        std::ofstream(path("ours.csv")) << "kept\n";
        const Outcome r = simulate({"scan", "pi", "-n", "3", "--csv", link.string()});
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        if (c.followed) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            // The header and three samples: the CSV went through the link into the file it points
            // to.
            EXPECT_EQ(lines_of(path("ours.csv")).size(), 4u);
            continue;
        }
        EXPECT_EQ(r.exit_code, 4);
        // Compared as a complete list, which also asserts that this is the only line. It names the
        // link, its owner and the folder, so the user can see which entry stands in the way.
        EXPECT_EQ(r.err_lines(),
                  (std::vector<std::string>{"kelmora: --csv: cannot write " + link.string() + ": " + link.string() +
                                            " is a symbolic link of user 4321 in " + shared.string() +
                                            ", a sticky folder that anyone may write to; it is not followed"}));
        // The link is refused before a command is sent, so the user does not wait for a scan that
        // has nowhere to go.
        EXPECT_TRUE(r.log.empty());
        EXPECT_EQ(contents_of(path("ours.csv")), "kept\n");
    }
}

// The rule is the user's who runs the tool: run as another user (by
// setpriv, which changes its user and runs the tool), it follows its own
// link and the folder owner's, and refuses a third user's.
TEST_F(QualityScan, RunByAnotherUserTheToolFollowsItsOwnOrTheFolderOwnersLinkOnly) {
    if (!symbolic_links_available) GTEST_SKIP() << "no symbolic links here";
    namespace fs = std::filesystem;
    // Two users other than root: one runs the tool, the other just owns a link. The shared folder
    // stays with root, who is thereby the folder's owner in the cases below.
    constexpr unsigned runner = 4321, third = 4322;
    const fs::path shared = path("shared"), home = path("home"), link = shared / "scan.csv";
    fs::create_directory(shared);
    fs::create_directory(home);
    // The test's own folder must let other users pass through it, or the tool run as another user
    // could not reach the link or its target.
    fs::permissions(path("."), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    fs::create_symlink(home / "scan.csv", link);
    // The target's folder goes to the runner because the tool, working as that user, has to create
    // the file in it.
    if (!fs::exists("/usr/bin/setpriv") || !give_to_user(home, runner))
        GTEST_SKIP() << "only root can run the tool as another user";
    // setpriv first sets the user and the group and drops the extra groups inherited from root,
    // then starts the tool named last. The arguments for the tool are appended after it.
    const std::vector<std::string> as_runner = {"--reuid=" + std::to_string(runner),
                                                "--regid=" + std::to_string(runner), "--clear-groups", tool};
    // A trial run of --version finds out whether that user can start the tool here at all; if not,
    // the test is skipped, since the rule about links could not be tried.
    std::vector<std::string> version = as_runner;
    version.push_back("--version");
    // A tool built in a folder only its owner may enter (root's home) is no
    // program another user can start.
    if (run(version, "/usr/bin/setpriv").exit_code != 0)
        GTEST_SKIP() << "the tool cannot be started by another user from " << tool;
    const struct {
        const char *name;
        unsigned link_owner;
        bool followed;
    } cases[] = {
        {"the runner's own link", runner, true},
        {"the folder owner's link", 0, true},
        {"a third user's link", third, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(give_to_user(link, c.link_owner));
        // Removed before each case, so that a file left by an earlier case that was followed
        // cannot pass for the result of this one.
        fs::remove(home / "scan.csv");
        std::vector<std::string> scan = as_runner;
        // The program started here is setpriv, so the test calls run instead of simulate and has
        // to pass --simulate itself.
        scan.insert(scan.end(), {"--simulate", "scan", "pi", "-n", "3", "--csv", link.string()});
        const Outcome r = run(scan, "/usr/bin/setpriv");
        if (c.followed) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            // The header and three samples, found in the runner's own folder, where the link
            // points.
            EXPECT_EQ(lines_of((home / "scan.csv").string()).size(), 4u);
            continue;
        }
        EXPECT_EQ(r.exit_code, 4);
        // The user named is the link's owner, 4322, and not the one running the tool.
        EXPECT_NE(r.err.find(link.string() + " is a symbolic link of user 4322 in " + shared.string()), std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(home / "scan.csv"));
    }
}

// The same rule holds for a link anywhere on the way, a folder's as much as
// the file's, and for the transcript --record writes.
TEST_F(QualityScan, AnotherUsersLinkAnywhereOnTheWayToAFileWrittenIsNotFollowed) {
    if (!symbolic_links_available) GTEST_SKIP() << "no symbolic links here";
    const std::filesystem::path shared = path("shared"), victim = path("victim");
    std::filesystem::create_directory(shared);
    std::filesystem::create_directory(victim);
    std::filesystem::permissions(shared, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    // Two links into the same folder: one for the output file itself and one for a folder on the
    // way to it. Both are then given to another user.
    std::filesystem::create_symlink(victim / "theirs.csv", shared / "file.csv");
    std::filesystem::create_symlink(victim, shared / "folder");
    if (!give_to_user(shared / "file.csv", 4321) || !give_to_user(shared / "folder", 4321))
        GTEST_SKIP() << "only root can give a link to another user";
    // The link expected in the message is the one that is refused. For a path through a folder
    // link that is the folder's link and not the path given on the command line.
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::filesystem::path link;
    } cases[] = {
        {"--csv through a folder link", {"scan", "pi", "-n", "3", "--csv", (shared / "folder/theirs.csv").string()},
         shared / "folder"},
        {"--svg through a folder link", {"scan", "pi", "-n", "3", "--svg", (shared / "folder/x/../theirs.csv").string()},
         shared / "folder"},
        {"--record at a file link", {"--record", (shared / "file.csv").string(), "tur"}, shared / "file.csv"},
        {"--record through a folder link", {"--record", (shared / "folder/theirs.csv").string(), "tur"},
         shared / "folder"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Put back before each case, so the check for "kept" speaks about the run just made.
        std::ofstream(victim / "theirs.csv") << "kept\n";
        const Outcome r = simulate(c.args);
        EXPECT_EQ(r.exit_code, 4) << r.err;
        EXPECT_EQ(r.err_lines().size(), 1u) << r.err;
        EXPECT_NE(r.err.find(": " + c.link.string() + " is a symbolic link of user 4321 in " + shared.string() +
                             ", a sticky folder that anyone may write to; it is not followed\n"),
                  std::string::npos)
            << r.err;
        // This holds for --record as well: the transcript's path is checked before the first
        // command goes out.
        EXPECT_TRUE(r.log.empty());
        EXPECT_EQ(contents_of((victim / "theirs.csv").string()), "kept\n");
        // The folder holds its one file and nothing more, so no temporary file was made beyond the
        // link.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(victim), std::filesystem::directory_iterator()), 1);
    }
}

// A link put in the output's place while the scan runs is replaced, and
// passes none of its file's mode on: only a file the check saw gives its
// permission bits, and never the set-user-ID ones.
TEST_F(QualityScan, ALinkPlantedDuringTheScanPassesNoModeOn) {
    if (!symbolic_links_available) GTEST_SKIP() << "no symbolic links here";
    namespace fs = std::filesystem;
    const fs::path theirs = path("theirs"), out = path("out.csv"), kept = path("kept.csv");
    std::ofstream(theirs) << "theirs\n";
    // Execute rights for others and the set-user-ID bit are both recognizable later, should the
    // output have taken them over from this file.
    fs::permissions(theirs, fs::perms::all | fs::perms::set_uid);
    std::ofstream(kept) << "old\n";
    // This file exists before the tool checks its outputs, so its ordinary permission bits may be
    // carried over and only the special bit must go.
    fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write | fs::perms::set_uid);
    // Four samples with a long interval keep the scan running while the link is put in place.
    Child child = start_simulated({"scan", "pi", "-n", "4", "--interval", "300", "--csv", out.string(), "--svg",
                                   kept.string()});
    // Waits for output of the started scan, so the outputs have been checked by the time the link
    // appears. A link made earlier would be an ordinary link to follow, which another test covers.
    ASSERT_TRUE(child.read_until("Date", timeout_ms));
    fs::create_symlink(theirs, out);
    const Outcome r = child.finish(timeout_ms);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The finished file is renamed over the link, so the link is gone and its target was not
    // written through.
    EXPECT_FALSE(fs::is_symlink(out));
    EXPECT_EQ(lines_of(out.string()).size(), 5u);
    // The mask picks the two bits that only the planted file could have given; the rest depends on
    // the umask of whoever runs the tests and is left out.
    EXPECT_EQ(fs::status(out).permissions() & (fs::perms::set_uid | fs::perms::others_exec), fs::perms::none);
    EXPECT_EQ(contents_of(theirs.string()), "theirs\n");
    // A file the check saw keeps its permission bits, not its set-user-ID bit.
    EXPECT_EQ(fs::status(kept).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// "-", or standard output by its name, gets the CSV alone; the summary goes
// to standard error, and no file is made.
TEST_F(QualityScan, StandardOutputAsTheOutputGetsTheFileAndTheSummaryGoesToStandardError) {
    // Where there are no Linux devices the second name falls back to "-", so the same case simply
    // runs twice.
    for (const std::string &name : {std::string("-"), std::string(linux_devices_available ? "/dev/stdout" : "-")}) {
        SCOPED_TRACE(name);
        const Outcome r = simulate({"scan", "pif", "-n", "3", "--csv", name});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::istringstream out(r.out);
        const std::vector<std::string> lines = csv_lines(out);
        // The header and three samples. A summary line among them would raise the count, since
        // csv_lines drops nothing after the header.
        ASSERT_EQ(lines.size(), 4u) << r.out;
        EXPECT_EQ(lines[0], "sample,lba,gb,PIF");
        EXPECT_NE(r.err.find("Samples"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Verdict"), std::string::npos) << r.err;
        // A tool that took the name literally would have made a file called "-".
        EXPECT_FALSE(std::filesystem::exists("-"));
    }
    // With --json, standard output carries the document.
    const Outcome json = simulate({"--json", "scan", "pif", "-n", "3", "--svg", "-"});
    // The document and the chart cannot share one stream, so the run is refused as wrong usage
    // before anything is sent.
    EXPECT_EQ(json.exit_code, 1);
    EXPECT_NE(json.err.find("--svg -: standard output carries the JSON document"), std::string::npos) << json.err;
    EXPECT_TRUE(json.log.empty());
}

// A pipe is written in place: there is nothing beside it to rename.
TEST_F(QualityScan, AFifoAsTheOutputIsWrittenInPlace) {
    if (!linux_devices_available) GTEST_SKIP() << "no FIFOs here";
    const std::string fifo = path("fifo");
    // The path stands in single quotes so that the shell takes one containing spaces as a single
    // argument.
    ASSERT_EQ(std::system(("mkfifo '" + fifo + "'").c_str()), 0);
    // Started without waiting for its end: opening a FIFO for writing blocks until somebody opens
    // it for reading, so waiting here first would hang both sides.
    Child child = start_simulated({"scan", "pif", "-n", "3", "--csv", fifo});
    const std::vector<std::string> csv = lines_of(fifo);  // opens it for the tool's open to return
    // Collected only after the CSV has been read to its end, which comes when the tool closes the
    // FIFO.
    const Outcome r = child.finish(timeout_ms);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(csv.size(), 4u);
    EXPECT_EQ(csv[0], "sample,lba,gb,PIF");
    // The FIFO and the command log are all that may be there; any other entry would be a temporary
    // file made beside the pipe.
    for (const auto &entry : std::filesystem::directory_iterator(path(".")))
        EXPECT_TRUE(entry.path().filename() == "fifo" || entry.path().filename() == "commands.log") << entry.path();
}

// The error names what failed: here not /proc/version, which is there, but
// the temporary file beside it, which the system will not make.
TEST_F(QualityScan, AFileErrorNamesTheFileThatFailedAndWhy) {
    if (!linux_devices_available) GTEST_SKIP() << "no /proc here";
    const Outcome r = simulate({"scan", "pi", "-n", "10", "--csv", "/proc/version"});
    EXPECT_EQ(r.exit_code, 4);
    // The part of the temporary name between ".version." and ".tmp" is not fixed, so the message
    // is checked in two pieces, its beginning and its end.
    const std::string start = "kelmora: --csv: cannot write /proc/version: cannot make the temporary file /proc/.version.";
    const std::string end = ".tmp beside it: No such file or directory\n";
    EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
    // Checks that the message ends with the 42 characters of end. In a message of 200 characters
    // the last hit would be at 158, and 200 - 158 = 42. If there is no hit, min() takes the size
    // itself and the difference is 0, which fails instead of wrapping around.
    EXPECT_EQ(r.err.size() - std::min(r.err.size(), r.err.rfind(end)), end.size()) << r.err;
    EXPECT_TRUE(r.log.empty());
}

TEST_F(QualityScan, AFileThatCannotBeWrittenAfterTheScanHasItsOwnExitCode) {
    if (!linux_devices_available) GTEST_SKIP() << "no /dev/full here";
    // /dev/full can be opened but fails each write as if the disk were full, so the error comes
    // when the CSV is written and not at the check before the scan.
    const Outcome r = simulate({"scan", "pi", "-n", "50", "--csv", "/dev/full"});
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.err, "kelmora: --csv: writing /dev/full failed: No space left on device\n");
    // The scan itself ran to its end.
    EXPECT_EQ(r.count(end_scan), 1u);
    // The summary still appears, so the result of a long scan is not lost along with its file.
    EXPECT_EQ(r.field("Samples"), "50 of 50");
}

TEST_F(QualityScan, ScanOfTheWrongKindOfDiscIsRefusedBeforeItStarts) {
    // Both directions are covered, scans for CDs with a DVD in the drive and the reverse, as the
    // message depends on the scan as well as on the disc.
    const struct {
        const char *kind;
        const char *disc;
        const char *message;
    } cases[] = {
        {"cx", "DVD+R", "the cx scan reads CDs; drive 0 (PLEXTOR DVDR   PX-SIM716 1.09) holds a DVD+R"},
        {"jb-cd", "DVD-ROM", "the jb-cd scan reads CDs; drive 0 (PLEXTOR DVDR   PX-SIM716 1.09) holds a DVD-ROM"},
        {"jb-dvd", "CD-RW", "the jb-dvd scan reads DVDs; drive 0 (PLEXTOR DVDR   PX-SIM716 1.09) holds a CD-RW"},
        {"pif", "CD-ROM", "the pif scan reads DVDs; drive 0 (PLEXTOR DVDR   PX-SIM716 1.09) holds a CD-ROM"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        const Outcome r = simulate({"--sim-disc", std::string("0:") + c.disc, "scan", c.kind, "-n", "5"});
        EXPECT_EQ(r.exit_code, 3);
        // No summary is begun for a scan that is refused.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("kelmora: ") + c.message + "\n");
        // Commands that check the unit and its disc may be in the log. What must be missing is the
        // opcode that the start, the reads and the end of a scan share.
        for (const LoggedCommand &command : r.log) EXPECT_NE(command.cdb[0], 0xEA);
    }
}

TEST_F(QualityScan, ScanOfADiscOfUnknownTypeGoesAheadWithAWarning) {
    // The library names no disc type for DVD+RW DL (profile 0x2A).
    const Outcome r = simulate({"--sim-disc", "0:DVD+RW DL", "scan", "pi", "-n", "3"});
    // An unknown type does not prove that the disc is of the wrong kind, so the run goes on. Only
    // a disc known to be of the other kind is refused, as in the test above.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err,
              "kelmora: the disc in drive 0 (PLEXTOR DVDR   PX-SIM716 1.09) is of a type the library does not know; "
              "scanning anyway\n");
    // The summary says that the type is unknown too, so the output stays clear without standard
    // error.
    EXPECT_EQ(r.field("Disc"), "unknown");
    EXPECT_EQ(r.field("Samples"), "3 of 3");
    EXPECT_EQ(r.count(end_scan), 1u);
}

TEST_F(QualityScan, ScanOnAUnitThatIsNotReadyIsRefusedBeforeItStarts) {
    const Outcome r = simulate({"--sim-open-tray", "0", "scan", "pi", "-n", "5"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "kelmora: drive 0 (PLEXTOR DVDR   PX-SIM716 1.09) is not ready: Medium not present - tray open "
              "(sense key 2, ASC 0x3A, ASCQ 0x02)\n");
    // One command, and it is TEST UNIT READY: six zero bytes. The tool stops there and does not go
    // on to ask for the disc.
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_EQ(r.log[0].cdb, hex("00 00 00 00 00 00"));
}

// Three decimals as in the summary, unlike the four in a CSV row. Block 75, one second into the
// disc, gives "0.017".
std::string in_minutes(long lba) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(3) << static_cast<double>(lba) / 4500;
    return text.str();
}

TEST_F(QualityScan, TotalsAndMaximaMatchTheSamples) {
    const Outcome r = simulate({"--sim-disc", "0:CD-R", "scan", "cx", "-n", "200", "--csv", path("cx.csv")});
    ASSERT_EQ(r.exit_code, 6) << r.err;
    // The total and the maximum are worked out again from the simulated drive's counts and
    // compared with what the summary says.
    long long c1_total = 0;
    long c1_maximum = 0, c1_maximum_at = 0;
    for (uint32_t n = 0; n < 200; ++n) {
        const auto e = PlextorDrive::cd_errors_at(n);
        const long c1 = e.e11 + e.e21 + e.e31;
        c1_total += c1;
        // Strictly greater, so of several samples with the same maximum the first one is named.
        // The position is kept as n + 1 because the output counts samples from 1.
        if (c1 > c1_maximum) {
            c1_maximum = c1;
            c1_maximum_at = n + 1;
        }
    }
    // Compared as text, so the number must be printed whole and without separators.
    EXPECT_EQ(r.field("C1 total"), std::to_string(c1_total));
    // Samples of one second of the CD.
    EXPECT_EQ(r.field("C1 maximum"), std::to_string(c1_maximum) + " at sample " + std::to_string(c1_maximum_at) +
                                         " (LBA " + std::to_string((c1_maximum_at - 1) * 75) + ", " +
                                         in_minutes((c1_maximum_at - 1) * 75) + " min)");
    EXPECT_NE(r.field("CU total"), "");
}

TEST_F(QualityScan, VerdictSaysWhichLimitWasExceededWhereAndByHowMuch) {
    // A failing verdict has an exit code of its own, for scripts.
    const Outcome cx = simulate({"--sim-disc", "0:CD-R", "scan", "cx", "-n", "200"});
    // 6 means that the scan worked and the disc failed; together with the empty standard error it
    // is told apart from a run that went wrong.
    ASSERT_EQ(cx.exit_code, 6) << cx.err;
    EXPECT_EQ(cx.err, "");
    // The variable first uses 0 for "none yet", which cannot be mistaken for a sample because they
    // count from 1.
    size_t over = 0, first = 0, largest_at = 0;
    long largest = -1;
    for (uint32_t n = 0; n < 200; ++n) {
        const long c2 = PlextorDrive::cd_errors_at(n).e22;
        // The limit is 0, so any C2 error in a sample already exceeds it.
        if (c2 > 0 && first == 0) first = n + 1;
        over += c2 > 0;
        // As largest starts at -1, the first sample is taken whatever its count, and after it only
        // a higher one; of equal ones the earliest stays.
        if (c2 > largest) {
            largest = c2;
            largest_at = n + 1;
        }
    }
    // Guards the text checks below: without a single C2 error there would be no first sample to
    // name.
    ASSERT_GT(over, 0u) << "the simulated CD has C2 errors";
    EXPECT_EQ(cx.field("Verdict"), "fail");
    // Sample 3 becomes "sample 3 (LBA 150, 0.033 min)": 2 * 75 blocks, divided by 4500 blocks a
    // minute.
    auto at = [](size_t sample) {
        const long lba = static_cast<long>(sample - 1) * 75;
        return "sample " + std::to_string(sample) + " (LBA " + std::to_string(lba) + ", " + in_minutes(lba) + " min)";
    };
    // With a limit of 0 the largest count is also the amount by which it is exceeded, which is why
    // the same number is expected twice.
    EXPECT_EQ(cx.field("C2 limit 0"), "exceeded in " + std::to_string(over) + " of 200 samples, the first at " +
                                          at(first) + "; the largest " + std::to_string(largest) + " at " +
                                          at(largest_at) + ", " + std::to_string(largest) + " over the limit");

    // The simulated DVD+R stays under 280 PI errors in every 8 ECC blocks.
    const Outcome pi = simulate({"scan", "pi", "-n", "100"});
    ASSERT_EQ(pi.exit_code, 0) << pi.err;
    long pi_largest = 0;
    // std::max needs both arguments to be of one type, so long is given explicitly for the drive's
    // value.
    for (uint32_t n = 0; n < 100; ++n) pi_largest = std::max<long>(pi_largest, PlextorDrive::pi_sum8_at(n));
    EXPECT_EQ(pi.field("Verdict"), "pass");
    // Only the beginning is compared here; the sample and position that follow are left out, and
    // the end is checked on its own below.
    EXPECT_EQ(pi.field("PI limit 280").rfind("kept: at most " + std::to_string(pi_largest) + " per sample, at sample ", 0),
              0u)
        << pi.field("PI limit 280");
    // Takes the text from the semicolon on, which holds the distance to the limit: a largest value
    // of 200 would read "; 80 under the limit".
    EXPECT_EQ(pi.field("PI limit 280").substr(pi.field("PI limit 280").find(';')),
              "; " + std::to_string(280 - pi_largest) + " under the limit");
    // Jitter and beta have no limit, so such a scan gets no verdict rather than a pass.
    EXPECT_EQ(simulate({"scan", "jb-dvd", "-n", "3"}).field("Verdict"), "not judged: no limit applies to these figures");
}

TEST_F(QualityScan, ChartShowsTheLimitTheVerdictTheDiscAndWhatEachPointIs) {
    // More samples than the chart has points, so several samples have to share a point.
    const Outcome r = simulate({"scan", "pi", "-n", "2000", "--svg", path("pi.svg")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string svg = contents_of(path("pi.svg"));
    EXPECT_EQ(occurrences(svg, "class=\"limit\""), 1u);
    EXPECT_NE(svg.find(">limit 280</text>"), std::string::npos);
    EXPECT_NE(svg.find("class=\"verdict\" style=\"fill: #1b7837\">Verdict: pass</text>"), std::string::npos);
    EXPECT_NE(svg.find("class=\"note\">PI limit 280: kept: at most "), std::string::npos);
    EXPECT_NE(svg.find("class=\"mark\" text-anchor=\"middle\">PASS</text>"), std::string::npos);
    // 2000 / 856 is about 2.3, so a point covers 2 or 3 samples. Drawing the maximum keeps a
    // single high sample visible, where an average would hide it.
    EXPECT_NE(svg.find(">2000 samples over 856 points: each point is the maximum of the 2 or 3 samples it covers<"),
              std::string::npos);
    const size_t subtitle = svg.find("class=\"subtitle\">drive 0 (PLEXTOR DVDR   PX-SIM716 1.09), DVD+R, ");
    // An ASSERT because the next search starts from this position.
    ASSERT_NE(subtitle, std::string::npos) << svg.substr(0, 1200);
    // The date lies between the two pieces and varies, so it is stepped over: the second search
    // starts at the subtitle and shows that this text comes after it.
    EXPECT_NE(svg.find(" UTC, 2000 samples</text>", subtitle), std::string::npos);
    // A short scan draws every sample and says nothing about points.
    ASSERT_EQ(simulate({"scan", "pi", "-n", "20", "--svg", path("short.svg")}).exit_code, 0);
    // With 20 samples each one has a point of its own.
    EXPECT_EQ(contents_of(path("short.svg")).find("each point is"), std::string::npos);
}

TEST_F(QualityScan, JitterAndBetaShowMinimaAndAveragesNotTotals) {
    const Outcome r = simulate({"--sim-disc", "0:CD-R", "scan", "jb-cd", "-n", "10"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Starts from the first reading and not from 0, so the result is also right when all values
    // lie on one side of zero.
    long minimum = PlextorDrive::jitter_beta_cd_at(0).beta;
    for (uint32_t n = 1; n < 10; ++n) minimum = std::min<long>(minimum, PlextorDrive::jitter_beta_cd_at(n).beta);
    EXPECT_EQ(r.field("beta minimum"), in_percent(minimum, 10) + " %");
    // A sum of percentages says nothing, so there must be no such line; the field comes back
    // empty.
    EXPECT_EQ(r.field("jitter total"), "");
    long jitter = PlextorDrive::jitter_beta_cd_at(0).jitter;
    // Belongs to the starting value taken from read 0, which is sample 1.
    size_t jitter_at = 1;
    // Only a higher value replaces the maximum, so the earliest of equal samples is the one the
    // summary must name.
    for (uint32_t n = 1; n < 10; ++n)
        if (PlextorDrive::jitter_beta_cd_at(n).jitter > jitter) {
            jitter = PlextorDrive::jitter_beta_cd_at(n).jitter;
            jitter_at = n + 1;
        }
    const long lba = static_cast<long>(jitter_at - 1) * 75;
    EXPECT_EQ(r.field("jitter maximum"), in_percent(jitter, 100) + " % at sample " + std::to_string(jitter_at) +
                                             " (LBA " + std::to_string(lba) + ", " + in_minutes(lba) + " min)");
}

TEST_F(QualityScan, ScanOnADriveWithoutScansIsRejectedAndNotEnded) {
    // --force takes the tool past its own check of the maker, so it is the drive that has to
    // reject the start.
    const Outcome r = simulate({"scan", "cx", "-n", "5", "-d", "4", "--force"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.err.find("starting the cx scan failed: invalid operation command opcode"), std::string::npos)
        << r.err;
    // The unit and its CD were checked first; the rejected start is the last command.
    ASSERT_FALSE(r.log.empty());
    // This is the start command of the cx scan, the same as in the table of scans above. After its
    // rejection nothing more may be sent.
    EXPECT_EQ(r.log.back().cdb, hex("EA 15 00 01 00 00 00 00 00 00 00 00"));
    // A scan that did not start must not be ended.
    EXPECT_EQ(r.count(end_scan), 0u);
}

// Another maker's drive may take a Plextor vendor command for one of its own:
// scans and Plextor settings are refused for it before anything is sent,
// which the transcript shows, unless --force sends them.
TEST_F(QualityScan, PlextorCommandsToAnotherMakersDriveAreRefusedUnlessForced) {
    // Drive 1 is an LG. The first command belongs to the quality scans and the other two to the
    // options, so both wordings of the refusal and both vendor opcodes are covered.
    const struct {
        std::vector<std::string> args;
        const char *lacks;
        uint8_t opcode;  // of the vendor command --force sends
    } cases[] = {
        {{"scan", "pi", "-n", "3", "-d", "1"}, "Plextor quality scans", 0xEA},
        {{"plextor", "get", "gigarec", "-d", "1"}, "Plextor options", 0xE9},
        {{"plextor", "set", "gigarec", "1.2x", "-d", "1"}, "Plextor options", 0xE9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const std::string transcript = path("t.jsonl");
        // The transcript holds the commands of the start-up as well, which the drive's log leaves
        // out, so together they show all that was sent.
        std::vector<std::string> args{"--record", transcript};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome refused = simulate(args);
        EXPECT_EQ(refused.exit_code, 3);
        EXPECT_EQ(refused.err, std::string("kelmora: drive 1 (LG DVD-RAM SIM4167 DL13) has no ") + c.lacks +
                                   " (--force sends the commands anyway)\n");
        // Says that a log was written at all; without this, an empty log could also mean that
        // there was none to read.
        EXPECT_TRUE(refused.log_written);
        EXPECT_TRUE(refused.log.empty());
        // The transcript: the start-up scan's INQUIRY and time-outs of each drive, nothing after.
        std::ifstream in(transcript);
        size_t inquiries = 0, others = 0;
        for (std::string line; std::getline(in, line);) {
            // Lines of other kinds, such as the time-outs, send no command to a drive and are not
            // counted.
            if (line.find("\"kind\":\"exec\"") == std::string::npos) continue;
            // Adds to one of the two counters: 12 is the opcode of INQUIRY in hex, and any other
            // command goes to the second.
            ++(line.find("\"cdb\":\"12 ") != std::string::npos ? inquiries : others);
        }
        // One for each of the five simulated drives, so this number changes if the set of drives
        // does.
        EXPECT_EQ(inquiries, 5u);
        EXPECT_EQ(others, 0u);

        std::vector<std::string> forced = c.args;
        forced.push_back("--force");
        const Outcome sent = simulate(forced);
        EXPECT_EQ(sent.exit_code, 3) << "the LG drive rejects the Plextor command";
        ASSERT_FALSE(sent.log.empty());
        // Adapter 0, target 1, unit 0: the LG drive that -d 1 chose.
        EXPECT_EQ(sent.log.back().address, "0:1:0");
        // The vendor command was the last one, so the tool stopped at its rejection and did not go
        // on to read samples or settings.
        EXPECT_EQ(sent.log.back().cdb[0], c.opcode);
    }
    const Outcome json = simulate({"--json", "scan", "pi", "-n", "3", "-d", "1"});
    // The class differs from check_condition, so a script can tell that the tool refused and not
    // the drive.
    EXPECT_EQ(parse_json(json.out)["class"].text, "not_plextor");
}

TEST_F(QualityScan, InterruptEndsTheScanOnTheDriveBeforeExiting) {
    for (int signal : interrupt_signals) {
        SCOPED_TRACE(signal);
        // Removed for each signal, so the check that no file exists after zero reads cannot trip
        // over the files of the round before.
        std::filesystem::remove(path("pi.csv"));
        std::filesystem::remove(path("pi.svg"));
        Child child = start_simulated(
            {"scan", "pi", "-n", "100000", "--interval", "2", "--csv", path("pi.csv"), "--svg", path("pi.svg")});
        // The signal must find the scan running, so the test waits for the first lines about it.
        ASSERT_TRUE(child.read_until("Scan:", timeout_ms));
        child.send(signal);
        const Outcome r = read_log(child.finish(timeout_ms));
        // The same code for each signal in the list, whatever the signal's own number is.
        EXPECT_EQ(r.exit_code, 130);
        EXPECT_EQ(r.err, "kelmora: interrupted; the scan was ended on the drive\n");
        ASSERT_FALSE(r.log.empty());
        EXPECT_EQ(r.log.back().cdb, end_scan);
        // Exactly once, so the interrupt does not make the tool end the scan a second time on its
        // way out.
        EXPECT_EQ(r.count(end_scan), 1u);
        // What was read before the interrupt is reported and written; an
        // interrupt before the first sample writes no file.
        const size_t reads = r.count(hex("EA 16 00 00 00 00 00 00 00 00 34 00"));
        // Shows that the scan was cut short; otherwise the run would have finished before the
        // signal arrived and tested nothing.
        EXPECT_LT(reads, 100000u);
        EXPECT_EQ(r.field("Samples"), std::to_string(reads) + " of 100000");
        // Part of a disc is no verdict on it.
        EXPECT_EQ(r.field("Verdict"), "not judged: interrupted after " + std::to_string(reads) + " of 100000 samples");
        // How many samples were read depends on timing, so both outcomes are allowed and each has
        // its own check.
        if (reads == 0) {
            EXPECT_FALSE(std::filesystem::exists(path("pi.csv")));
        } else {
            // One row for each read command in the log, and the header. An interrupt, unlike a
            // read error, adds no closing note to the CSV.
            EXPECT_EQ(lines_of(path("pi.csv")).size(), reads + 1);
            EXPECT_NE(contents_of(path("pi.svg")).find(" of 100000 samples, interrupted</text>"), std::string::npos);
            EXPECT_NE(contents_of(path("pi.svg")).find(">Verdict: not judged: interrupted after "), std::string::npos);
        }
    }
}

TEST_F(QualityScan, ProgressBarOnATerminal) {
    if (!terminals_available) GTEST_SKIP() << "no terminal for the program here";
    // The last argument asks for a terminal as the program's output, which the bar depends on; the
    // scans above, whose output is no terminal, must not show it.
    Child child = start_simulated({"--sim-disc", "0:CD-R", "scan", "cx", "-n", "50"}, true);
    const Outcome r = child.finish(timeout_ms);
    EXPECT_EQ(r.exit_code, 6) << r.err;  // the simulated CD-R fails its verdict
    // The carriage return moves to the start of the line, so each new bar is drawn over the last
    // one.
    EXPECT_NE(r.out.find("\r[####"), std::string::npos) << r.out;
    // The bar has to reach its end, with all 50 samples, before it is cleared.
    EXPECT_NE(r.out.find("100%  50/50"), std::string::npos) << r.out;
    // The bar is wiped before the summary.
    EXPECT_NE(r.out.find("\r\033[KSamples:"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kelmora_tool_test
