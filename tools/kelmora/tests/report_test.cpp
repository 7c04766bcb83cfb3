// report: the scans it sends and to which drives, its exit codes, and the
// JSON beside the page.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tool_runner.h"

namespace kelmora_tool_test {
namespace {

class Report : public ToolTest {};

const Bytes start_pi = hex("EA 15 00 00 00 00 00 00 08 10 00 00");
const Bytes start_cx = hex("EA 15 00 01 00 00 00 00 00 00 00 00");
const Bytes read_pi = hex("EA 16 00 00 00 00 00 00 00 00 34 00");
const Bytes read_cx = hex("EA 16 01 00 00 00 00 00 00 00 1A 00");
const Bytes end_scan = hex("EA 17 00 00 00 00 00 00 00 00 00 00");

size_t count_at(const Outcome &r, const std::string &address, const Bytes &cdb) {
    size_t n = 0;
    for (const LoggedCommand &c : r.log) n += c.address == address && c.cdb == cdb;
    return n;
}

// Each scan goes to the Plextor drives whose disc it reads, with its own
// number of reads; other makers' drives are sent no scan command at all.
TEST_F(Report, ScansGoToThePlextorDrivesWhoseDiscTheyRead) {
    const Outcome r = simulate({"--sim-plextor", "CD-R", "report", "--html", path("r.html"), "--scan", "pi", "-n", "3",
                                "--scan", "cx", "-n", "5"});
    ASSERT_TRUE(r.log_written) << r.err;
    EXPECT_EQ(r.exit_code, 6) << r.err;  // the CD-R's cx scan fails its limits
    EXPECT_EQ(count_at(r, "0:0:0", start_pi), 1u);
    EXPECT_EQ(count_at(r, "0:0:0", read_pi), 3u);
    EXPECT_EQ(count_at(r, "0:0:0", start_cx), 0u);  // a DVD+R: no CD scan
    EXPECT_EQ(count_at(r, "1:2:0", start_cx), 1u);
    EXPECT_EQ(count_at(r, "1:2:0", read_cx), 5u);
    EXPECT_EQ(count_at(r, "1:2:0", start_pi), 0u);
    EXPECT_EQ(count_at(r, "0:0:0", end_scan) + count_at(r, "1:2:0", end_scan), 2u);
    for (const LoggedCommand &c : r.log)
        if (c.address != "0:0:0" && c.address != "1:2:0") {
            EXPECT_NE(c.cdb[0], 0xEA) << c.address;
        }
    EXPECT_TRUE(std::filesystem::exists(path("r.html")));
}

// A drive that does not answer, or a scan read it rejects, still gives the
// whole page, and the run ends as info's does.
TEST_F(Report, ABrokenDriveIsReportedAsFarAsItGoes) {
    struct Case {
        std::vector<std::string> simulation;
        int exit_code;
    };
    for (const Case &c : std::vector<Case>{{{"--sim-unplug", "2"}, 3}, {{"--sim-bad-sample", "2"}, 3}, {{}, 0}}) {
        std::vector<std::string> args = c.simulation;
        for (const char *word : {"--json", "report", "--html"}) args.push_back(word);
        args.push_back(path("r.html"));
        for (const char *word : {"--scan", "pi", "-n", "3"}) args.push_back(word);
        const Outcome r = simulate(args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        const JsonValue doc = parse_json(r.out);
        ASSERT_EQ(doc["drives"].items.size(), 5u);
        EXPECT_EQ(doc["failure"].kind == JsonValue::Kind::null, c.exit_code == 0);
        EXPECT_EQ(doc["files"]["html"].text, path("r.html"));
        EXPECT_TRUE(std::filesystem::exists(path("r.html")));
        std::filesystem::remove(path("r.html"));
    }
}

// The report's scan is the scan command's: the same figures, placed on the
// disc alike (a CD's samples in its own blocks per sample).
TEST_F(Report, AScanInTheReportIsTheScanCommandsScan) {
    for (const char *kind : {"cx", "pi"}) {
        const Outcome scan = simulate({"--sim-disc", kind == std::string("cx") ? "0:CD-R" : "0:DVD+R", "--json", "scan",
                                       kind, "-n", "20"});
        const Outcome report = simulate({"--sim-disc", kind == std::string("cx") ? "0:CD-R" : "0:DVD+R", "--json",
                                         "report", "-d", "0", "--html", path("r.html"), "--scan", kind, "-n", "20"});
        const JsonValue alone = parse_json(scan.out);
        const JsonValue within = parse_json(report.out)["drives"].items.at(0)["scans"].items.at(0);
        EXPECT_EQ(within["samples"]["blocks_per_sample"].number, alone["samples"]["blocks_per_sample"].number) << kind;
        EXPECT_EQ(within["verdict"]["result"].text, alone["verdict"]["result"].text) << kind;
        ASSERT_EQ(within["figures"].items.size(), alone["figures"].items.size()) << kind;
        for (size_t i = 0; i < alone["figures"].items.size(); ++i)
            for (const char *key : {"total", "maximum", "maximum_at", "maximum_at_lba", "average"})
                EXPECT_EQ(within["figures"].items[i][key].number, alone["figures"].items[i][key].number)
                    << kind << " " << key;
    }
}

// A drive whose texts carry markup and a byte above 0x7F: the page shows
// them as text, in UTF-8, and gains no element from them.
TEST_F(Report, DriveTextsReachThePageAsText) {
    const std::string vendor = "<script>", product = "DVD\xe9</td>&x   ";
    const std::string transcript = path("markup.jsonl");
    ASSERT_EQ(simulate({"--record", transcript, "report", "-d", "4", "--html", path("plain.html")}).exit_code, 0);
    std::stringstream text;
    text << std::ifstream(transcript, std::ios::binary).rdbuf();
    std::string edited = text.str();
    replace_all(edited, hex_text("SIMDRIVE"), hex_text(vendor));
    replace_all(edited, hex_text("DVD-RW SD-1610  "), hex_text(product));
    std::ofstream(transcript, std::ios::binary) << edited;

    const Outcome r = run({"--replay", transcript, "report", "-d", "4", "--html", path("r.html")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::stringstream page;
    page << std::ifstream(path("r.html"), std::ios::binary).rdbuf();
    const std::string html = page.str();
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("</td>&x"), std::string::npos);
    EXPECT_NE(html.find("<td data-label=\"Vendor\">&lt;script&gt;</td>"), std::string::npos) << html;
    EXPECT_NE(html.find("DVD&#xE9;&lt;/td&gt;&amp;x"), std::string::npos);
    EXPECT_EQ(std::count_if(html.begin(), html.end(), [](unsigned char c) { return c >= 0x80; }), 0);
}

// Ctrl-C during a scan ends it on the drive and starts no other; the page of
// what was done is written.
TEST_F(Report, InterruptEndsTheScanOnTheDriveAndWritesThePage) {
    for (int signal : interrupt_signals) {
        SCOPED_TRACE(signal);
        std::filesystem::remove(path("r.html"));
        Child child = start_simulated({"report", "--html", path("r.html"), "--scan", "pi", "-n", "1", "--scan", "pi",
                                       "-n", "1000000", "--scan", "pif", "-n", "1000000"});
        ASSERT_TRUE(child.read_until("Drive 0, pi:", timeout_ms));
        child.send(signal);
        const Outcome r = read_log(child.finish(timeout_ms));
        EXPECT_EQ(r.exit_code, 130) << r.err;
        EXPECT_EQ(r.err, "kelmora: interrupted; the scan was ended on the drive\n");
        // The signal comes during the long scan or just before it starts.
        const size_t started = count_at(r, "0:0:0", start_pi);
        EXPECT_TRUE(started == 1 || started == 2) << started;
        EXPECT_EQ(count_at(r, "0:0:0", end_scan), started);
        const auto last = std::find_if(r.log.rbegin(), r.log.rend(),
                                       [](const LoggedCommand &c) { return c.address == "0:0:0"; });
        ASSERT_NE(last, r.log.rend());
        EXPECT_EQ(last->cdb, end_scan);
        EXPECT_LT(count_at(r, "0:0:0", read_pi), 1000001u);
        EXPECT_EQ(count_at(r, "0:0:0", hex("EA 15 00 00 00 00 00 00 01 12 00 00")), 0u);  // no PIF scan
        EXPECT_EQ(r.field("Drive 0, pif"), "not run: interrupted") << r.out;
        EXPECT_TRUE(std::filesystem::exists(path("r.html")));
    }
}

TEST_F(Report, UsageErrorsSendNothing) {
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"report"},
             {"report", "--html", path("r.html"), "--scan", "pi"},
             {"report", "--html", path("r.html"), "--scan", "pi", "--scan", "cx", "-n", "1", "-n", "2", "-n", "3"},
             {"report", "--html", path("r.html"), "--scan", "pie", "-n", "3"},
             {"report", "--html", path("r.html"), "-n", "3"},
         }) {
        const Outcome r = simulate(args);
        EXPECT_EQ(r.exit_code, 1) << args.back() << r.err;
        EXPECT_TRUE(r.log.empty());
        EXPECT_FALSE(std::filesystem::exists(path("r.html")));
    }
}

}  // namespace
}  // namespace kelmora_tool_test
