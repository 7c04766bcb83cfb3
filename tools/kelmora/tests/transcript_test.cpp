// --record and --replay: a run recorded on the simulated drives replays to
// the same output, the transcript holds exactly what the drives received,
// and a replay shows at once where the library sends something else.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tool_runner.h"
#include "transcript.h"

namespace kelmora_tool_test {
namespace {

namespace kt = kelmora_transcript;

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

std::string direction(uint8_t flags) { return flags & 0x08 ? "in" : flags & 0x10 ? "out" : "none"; }

// Every test here records a run first.
using Transcripts = ToolTest;

struct Recorded {
    const char *name;
    std::vector<std::string> args;
    const char *serial;  // the first drive's serial number in the report
    std::vector<std::string> record_only = {};
};

class RecordedRun : public Transcripts, public testing::WithParamInterface<Recorded> {};

TEST_P(RecordedRun, ReplaysToTheSameOutputAndHoldsWhatTheDrivesReceived) {
    const Recorded &c = GetParam();
    const std::string transcript = path("t.jsonl");
    std::vector<std::string> record_args{"--record", transcript};
    record_args.insert(record_args.end(), c.record_only.begin(), c.record_only.end());
    record_args.insert(record_args.end(), c.args.begin(), c.args.end());
    const Outcome recorded = simulate(record_args);
    ASSERT_EQ(recorded.exit_code, 0) << recorded.err;
    EXPECT_EQ(recorded.err, "");
    if (*c.serial != '\0') {
        EXPECT_EQ(recorded.field("Serial number"), c.serial);
    }

    std::vector<std::string> replay_args{"--replay", transcript};
    replay_args.insert(replay_args.end(), c.args.begin(), c.args.end());
    const Outcome replayed = run(replay_args);
    EXPECT_EQ(replayed.exit_code, 0);
    EXPECT_EQ(replayed.err, "");
    EXPECT_EQ(replayed.out, recorded.out);

    // After the start-up scan (an INQUIRY and a time-out per drive), every
    // request is one the simulated drives logged, in the same order.
    const std::string text = read_file(transcript);
    EXPECT_LT(text.size(), 80u * 1024) << "kilobytes, not megabytes";
    const kt::Transcript t = kt::parse(text);
    ASSERT_EQ(t.devices.size(), 5u);
    EXPECT_EQ(t.header.layer, KELMORA_SIM_FROGASPI);
    std::vector<kt::Record> after_scan;
    size_t scan_inquiries = 0;
    for (const kt::Record &r : t.records) {
        if (r.kind == kt::Record::Kind::timeouts) continue;
        if (scan_inquiries < t.devices.size() && r.cdb[0] == 0x12) {
            ++scan_inquiries;
            continue;
        }
        after_scan.push_back(r);
    }
    ASSERT_EQ(after_scan.size(), recorded.log.size());
    for (size_t i = 0; i < after_scan.size(); ++i) {
        const kt::Record &r = after_scan[i];
        const LoggedCommand &sent = recorded.log[i];
        SCOPED_TRACE(kt::describe_request(r));
        EXPECT_EQ(kt::to_string(r.address), sent.address);
        EXPECT_EQ(direction(r.flags), sent.direction);
        EXPECT_EQ(r.length, sent.length);
        EXPECT_EQ(r.cdb, sent.cdb);
        EXPECT_EQ(r.data_out, sent.data_out);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Simulated, RecordedRun,
    testing::Values(Recorded{"Plextor", {"info", "-d", "0"}, "XXXXXXXXXXXX"},
                    Recorded{"Lg", {"info", "-d", "1"}, "XXXXXXXXXXXX"},
                    Recorded{"Nec", {"info", "-d", "2"}, "XXXXXXXXXXXX"},
                    Recorded{"Benq", {"info", "-d", "3"}, "XXXXXXXXXXXX"},
                    Recorded{"PlainMmc", {"info", "-d", "4"}, "XXXXXXXXXXXX"},
                    Recorded{"SerialKept", {"info", "-d", "0"}, "PX716SIM0001", {"--no-mask-serial"}},
                    Recorded{"AllDrivesAsJson", {"--json", "info"}, ""},
                    Recorded{"PlextorOptions", {"plextor", "show"}, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Transcripts, AChangedCdbIsReportedOnceAndRejected) {
    const std::string transcript = path("t.jsonl");
    const Outcome recorded = simulate({"--record", transcript, "info", "-d", "4"});
    ASSERT_EQ(recorded.exit_code, 0) << recorded.err;

    // The transcript now says the serial number was asked for with feature 0109h.
    std::string text = read_file(transcript);
    const size_t at = text.find("\"cdb\":\"46 02 01 08");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 18, "\"cdb\":\"46 02 01 09");
    write_file(transcript, text);
    const int line = static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n')) + 1;

    const Outcome replayed = run({"--replay", transcript, "info", "-d", "4"});
    EXPECT_EQ(replayed.exit_code, 5);
    EXPECT_EQ(replayed.err_lines(),
              (std::vector<std::string>{
                  "kelmora replay: " + transcript + " line " + std::to_string(line) +
                      ": drive 1:1:0 was sent another request than the transcript holds",
                  "  expected: exec 1:1:0 flags 48 cdb 46 02 01 09 00 00 00 08 00 00 length 2048",
                  "  actual:   exec 1:1:0 flags 48 cdb 46 02 01 08 00 00 00 08 00 00 length 2048",
                  "kelmora: replaying " + transcript + ": 1 request did not match the transcript",
              }));
    // The drive rejected that one request; the serial number is missing from
    // the report and the rest is as recorded.
    std::string expected = recorded.out;
    const size_t serial = expected.find("  Serial number:");
    ASSERT_NE(serial, std::string::npos);
    expected.erase(serial, expected.find('\n', serial) + 1 - serial);
    EXPECT_EQ(replayed.out, expected);
}

// A drive recorded with a capabilities page that names no medium it writes
// and no write speed: a reader, asked for no write speeds.
TEST_F(Transcripts, ADriveThatCannotWriteSaysSo) {
    const std::string transcript = path("t.jsonl");
    ASSERT_EQ(simulate({"--record", transcript, "info", "-d", "4"}).exit_code, 0);
    std::string text = read_file(transcript);
    const std::string mode_sense = "\"cdb\":\"5A 00 2A 00 00 00 00 01 00 00\"";
    const size_t record = text.find(mode_sense);
    ASSERT_NE(record, std::string::npos);
    const size_t data = text.find("\"data_in\":\"", record) + 11;
    const std::string reader_page = "00 26 00 00 00 00 00 00 2A 1E 3F 00 71 00 29 00 1B 90 01 00 08 00 1B 90 00 00 "
                                    "00 00 00 00 00 01 00 00 00 00 00 00";
    ASSERT_EQ(text.compare(data, 11, "00 26 00 00"), 0);
    text.replace(data, reader_page.size(), reader_page);
    // The write speeds of the disc were asked for next; a reader is not asked.
    const size_t performance = text.find("\"cdb\":\"AC 00 00 00 00 00 00 00 00 32 03 00\"");
    ASSERT_NE(performance, std::string::npos);
    const size_t line = text.rfind('\n', performance) + 1;
    text.erase(line, text.find('\n', performance) + 1 - line);
    write_file(transcript, text);

    const Outcome r = run({"--replay", transcript, "info", "-d", "4"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.field("Reads"), "CD-R, CD-RW, DVD-ROM, DVD-R, DVD-RAM");
    EXPECT_EQ(r.field("Writes"), "nothing: the drive cannot write");
    EXPECT_EQ(r.field("Read speed"), "7056 kB/s (40.0x CD)");
    for (const char *absent : {"Write speed:", "Maximum write speed:", "Disc write speeds:"})
        EXPECT_EQ(r.out.find(absent), std::string::npos) << absent;

    const Outcome json = run({"--json", "--replay", transcript, "info", "-d", "4"});
    EXPECT_EQ(json.exit_code, 0) << json.err;
    const JsonValue drive = parse_json(json.out)["drives"].items.at(0);
    EXPECT_TRUE(drive["capabilities"]["writes"].items.empty());
    EXPECT_EQ(drive["capabilities"]["write_speed_kbps"].kind, JsonValue::Kind::null);
    EXPECT_EQ(drive["capabilities"]["max_write_speed_kbps"].kind, JsonValue::Kind::null);
    EXPECT_EQ(drive["write_speeds_kbps"].kind, JsonValue::Kind::null);
}

TEST_F(Transcripts, RequestsNeverSentAreReported) {
    const std::string transcript = path("t.jsonl");
    ASSERT_EQ(simulate({"--record", transcript, "tur", "-d", "2"}).exit_code, 0);
    const Outcome listed = run({"--replay", transcript, "list"});
    EXPECT_EQ(listed.exit_code, 5);
    const std::string text = read_file(transcript);
    const int line = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    EXPECT_EQ(listed.err_lines(),
              (std::vector<std::string>{
                  "kelmora replay: 1 request of the transcript was never sent, the first on line " + std::to_string(line) + ":",
                  "  exec 0:2:0 flags 40 cdb 00 00 00 00 00 00 length 0",
                  "kelmora: replaying " + transcript + ": 1 recorded request was never sent",
              }));
}

// A run that goes on past a drive's last record did not match either, though
// the command shows what it could; with --json its one document is the failure.
TEST_F(Transcripts, ARequestAfterADrivesLastRecordIsAFailedReplay) {
    const std::string transcript = path("t.jsonl");
    ASSERT_EQ(simulate({"--record", transcript, "list"}).exit_code, 0);
    const Outcome replayed = run({"--replay", transcript, "info", "-d", "2"});
    EXPECT_EQ(replayed.exit_code, 5);
    EXPECT_EQ(replayed.field("Vendor"), "NEC");
    const std::vector<std::string> err = replayed.err_lines();
    ASSERT_GE(err.size(), 3u) << replayed.err;
    EXPECT_EQ(err[0], "kelmora replay: " + transcript +
                          ": drive 0:2:0 was sent a request after its last one in the transcript");
    EXPECT_EQ(err[1], "  actual:   exec 0:2:0 flags 40 cdb 00 00 00 00 00 00 length 0");
    const std::string mismatches = std::to_string((err.size() - 1) / 2);
    EXPECT_EQ(err.back(), "kelmora: replaying " + transcript + ": " + mismatches +
                              " requests did not match the transcript");

    const Outcome json = run({"--json", "--replay", transcript, "info", "-d", "2"});
    EXPECT_EQ(json.exit_code, 5);
    const JsonValue document = parse_json(json.out);
    EXPECT_EQ(document.keys(), (std::vector<std::string>{"error", "class", "exit_code", "sense", "outcome"}));
    EXPECT_EQ(document["class"].text, "replay_mismatch");
    EXPECT_EQ(document["exit_code"].number, 5);
    EXPECT_EQ(document["error"].text, err.back().substr(std::string("kelmora: ").size()));
}

struct BadTranscript {
    const char *name;
    std::string text;  // none: the file does not exist
    const char *error;
};

// A transcript that cannot be read is a file error, as for every file named
// on the command line: exit code 4, class "file".
TEST_F(Transcripts, ABrokenTranscriptIsRefusedWithItsLine) {
    const std::string recorded = path("t.jsonl");
    ASSERT_EQ(simulate({"--record", recorded, "tur"}).exit_code, 0);
    const std::string whole = read_file(recorded);
    const BadTranscript cases[] = {
        // The last line, TEST UNIT READY, is cut short.
        {"CutInALine", whole.substr(0, whole.size() - 20), "line 17: the line ends inside a text; a truncated transcript?"},
        {"NotATranscript", "{\"version\": 1}\n", "line 1: not a kelmora transcript: the first line has no \"kelmora_transcript\""},
        {"ALineLongerThanAnyRecording", whole + std::string(kt::Limits().line_length + 1, ' '),
         "line 18: longer than 16777216 bytes, more than any recording holds"},
    };
    for (const BadTranscript &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(std::string(c.name) + ".jsonl");
        write_file(file, c.text);
        const Outcome o = run({"--replay", file, "info"});
        EXPECT_EQ(o.exit_code, 4);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "kelmora: --replay: " + file + ": " + c.error + "\n");
    }
}

// A file that cannot be read at all says why, in the error line and in the
// JSON document, instead of ending the program.
TEST_F(Transcripts, ATranscriptThatCannotBeReadSaysWhy) {
    std::filesystem::create_directory(path("folder"));
    const struct {
        const char *name;
        std::string file;
        std::string reason;
    } cases[] = {
        {"Missing", path("missing.jsonl"), "No such file or directory"},
        // Windows refuses to open a folder as a file.
        {"AFolder", path("folder"), linux_devices_available ? "Is a directory" : "Permission denied"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string error = "--replay: cannot read " + c.file + ": " + c.reason;
        const Outcome o = run({"--replay", c.file, "info"});
        EXPECT_EQ(o.exit_code, 4);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "kelmora: " + error + "\n");
        const Outcome json = run({"--json", "--replay", c.file, "info"});
        EXPECT_EQ(json.exit_code, 4);
        JsonValue document;
        ASSERT_NO_THROW(document = parse_json(json.out)) << json.out << json.err;
        EXPECT_EQ(document["class"].text, "file");
        EXPECT_EQ(document["exit_code"].number, 4);
        EXPECT_EQ(document["error"].text, error);
    }
}

// A file without line ends is refused where it passes the line limit, not
// read whole until the memory runs out.
TEST_F(Transcripts, AnEndlessFileIsRefusedWithoutRunningOutOfMemory) {
    if (!linux_devices_available) GTEST_SKIP() << "no /dev/zero here";
    const Outcome o = run({"--replay", "/dev/zero", "info"});
    EXPECT_EQ(o.exit_code, 4);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "kelmora: --replay: /dev/zero: line 1: longer than 16777216 bytes, more than any recording holds\n");
}

// The limits, small here: text up to them is read, a byte beyond them is
// refused with the line where it stands.
TEST(TranscriptLimits, ALineOrATranscriptBeyondItsLimitIsRefusedWithItsLine) {
    const std::string header = kt::header_line({"libfrogaspi.so", {}, {}}) + "\n";
    const std::string device = kt::device_line({{0, 1, 0}, 5, {}}) + "\n";
    const kt::Limits limits{header.size(), 1000};
    const size_t blank_lines = limits.size - header.size() - device.size();
    const std::string at_the_limits = header + device + std::string(blank_lines, '\n');
    ASSERT_EQ(kt::parse(at_the_limits, limits).devices.size(), 1u);

    const struct {
        const char *name;
        std::string text;
        int line;
        std::string error;
    } cases[] = {
        {"ALineOneByteTooLong", header + std::string(limits.line_length + 1, ' ') + "\n", 2,
         "longer than " + std::to_string(limits.line_length) + " bytes, more than any recording holds"},
        {"OneByteTooMany", at_the_limits + "\n", static_cast<int>(blank_lines) + 3,
         "the transcript goes on past 1000 bytes, more than any recording holds"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            kt::parse(c.text, limits);
            ADD_FAILURE() << "read beyond the limits";
        } catch (const kt::ParseError &e) {
            EXPECT_EQ(e.line, c.line);
            EXPECT_EQ(e.what(), "line " + std::to_string(c.line) + ": " + c.error);
        }
    }
}

TEST_F(Transcripts, ARecordingOverTheReplayedTranscriptIsRefused) {
    const std::string transcript = path("t.jsonl");
    ASSERT_EQ(simulate({"--record", transcript, "tur"}).exit_code, 0);
    const std::string before = read_file(transcript);
    const Outcome o = run({"--replay", transcript, "--record", path("./t.jsonl"), "tur"});
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_NE(o.err.find("kelmora: --record and --replay name the same file"), std::string::npos) << o.err;
    EXPECT_EQ(read_file(transcript), before);
}

TEST_F(Transcripts, ARecordingOverAScanFileIsRefused) {
    for (const char *option : {"--csv", "--svg"}) {
        SCOPED_TRACE(option);
        const std::string transcript = path("t.jsonl");
        const Outcome o = simulate({"--record", transcript, "scan", "pi", "-n", "3", option, path("./t.jsonl")});
        EXPECT_EQ(o.exit_code, 1);
        EXPECT_NE(o.err.find(std::string("kelmora: --record and ") + option + " name the same file"), std::string::npos)
            << o.err;
        EXPECT_TRUE(o.log.empty());
        // The file holds the transcript, not the samples.
        EXPECT_NO_THROW(kt::parse(read_file(transcript)));
    }
}

TEST_F(Transcripts, RecordingNeedsAWritableFile) {
    const std::string file = path("no/such/folder/t.jsonl");
    const Outcome unwritable = simulate({"--record", file, "list"});
    EXPECT_EQ(unwritable.exit_code, 4);
    // On POSIX the reason names the part of the path that is missing.
    const std::string reason = ": No such file or directory\n";
    EXPECT_EQ(unwritable.err.rfind("kelmora: --record: cannot write the transcript " + file + ": ", 0), 0u)
        << unwritable.err;
    EXPECT_EQ(unwritable.err.substr(unwritable.err.size() - std::min(unwritable.err.size(), reason.size())), reason);

    // A transcript whose lines cannot be written fails the command that
    // succeeded, and is said beside one that failed.
    if (!linux_devices_available) return;
    const Outcome full = simulate({"--record", "/dev/full", "tur"});
    EXPECT_EQ(full.exit_code, 4);
    EXPECT_EQ(full.err, "kelmora: --record: writing the transcript /dev/full failed: No space left on device\n");
    const Outcome failed = simulate({"--record", "/dev/full", "tur", "-d", "9"});
    EXPECT_EQ(failed.exit_code, 2);
    ASSERT_EQ(failed.err_lines().size(), 2u) << failed.err;
    EXPECT_EQ(failed.err_lines()[0], "kelmora: --record: writing the transcript /dev/full failed: No space left on device");
    EXPECT_EQ(failed.err_lines()[1].rfind("kelmora: no drive 9", 0), 0u) << failed.err;
    EXPECT_EQ(unwritable.out, "");
    EXPECT_TRUE(unwritable.log.empty());
}

// "-" streams the transcript to standard output; what the command prints
// goes to standard error, and the transcript replays to the same.
TEST_F(Transcripts, RecordingToStandardOutputStreamsTheTranscript) {
    const Outcome recorded = simulate({"--record", "-", "tur"});
    ASSERT_EQ(recorded.exit_code, 0) << recorded.err;
    EXPECT_EQ(recorded.out.rfind("{\"kelmora_transcript\":1,", 0), 0u) << recorded.out;
    EXPECT_FALSE(std::filesystem::exists("-"));
    const std::string transcript = path("t.jsonl");
    write_file(transcript, recorded.out);
    const Outcome replayed = run({"--replay", transcript, "tur"});
    EXPECT_EQ(replayed.exit_code, 0) << replayed.err;
    EXPECT_EQ(replayed.out, recorded.err);

    const Outcome json = simulate({"--json", "--record", "-", "tur"});
    EXPECT_EQ(json.exit_code, 1);
    EXPECT_NE(json.err.find("--record -: standard output carries the JSON document"), std::string::npos) << json.err;
}

// Where there is no layer to record, --record says so before anything is
// sent, and writes no transcript.
TEST_F(Transcripts, RecordingWithoutALayerIsRefused) {
    // A copy elsewhere with its library has no SG_IO layer beside that, and
    // none is on the loader's path.
    const Outcome r = run({"--record", path("t.jsonl"), "tur"}, copy_tool());
    EXPECT_EQ(r.exit_code, 2);
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("kelmora: no ASPI layer to record: neither ", 0), 0u) << r.err;
    EXPECT_FALSE(std::filesystem::exists(path("t.jsonl")));
}

// Without --simulate the tool records the layer it would use, here the SG_IO
// layer beside the library, whatever drives this machine has.
// list's last line names the layer that answered: the recorder, the SG_IO
// layer, the replaying drive.
std::string drives_listed(const std::string &out) { return out.substr(0, out.rfind("ASPI layer: ")); }
std::string layer_listed(const std::string &out) {
    const size_t line = out.rfind("ASPI layer: ");
    return line == std::string::npos ? "" : out.substr(line);
}

TEST_F(Transcripts, WithoutSimulateTheLayerTheToolUsesIsRecorded) {
    if (!linux_devices_available) GTEST_SKIP() << "the SG_IO layer is Linux's";
    const std::string transcript = path("t.jsonl");
    const Outcome recorded = run({"--record", transcript, "list"});
    const Outcome plain = run({"list"});
    EXPECT_EQ(recorded.exit_code, plain.exit_code);
    EXPECT_EQ(drives_listed(recorded.out), drives_listed(plain.out));
    EXPECT_NE(layer_listed(recorded.out).find("/aspi/record/wnaspi32/libwnaspi32.so\n"), std::string::npos)
        << recorded.out;
    // The tool and the library lie in one folder of the build.
    const std::string used = plain.field("ASPI layer");
    ASSERT_TRUE(std::filesystem::exists(used)) << plain.out;
    EXPECT_TRUE(std::filesystem::equivalent(used, std::filesystem::path(tool).parent_path() / "libwnaspi32.so"))
        << plain.out;
    const kt::Transcript t = kt::parse(read_file(transcript));
    EXPECT_EQ(t.header.layer, "libwnaspi32.so");
    ASSERT_TRUE(t.header.support_info.has_value());
    const Outcome replayed = run({"--replay", transcript, "list"});
    EXPECT_EQ(replayed.exit_code, recorded.exit_code);
    EXPECT_EQ(drives_listed(replayed.out), drives_listed(recorded.out));
    EXPECT_NE(layer_listed(replayed.out).find("/aspi/frogaspi/libfrogaspi.so\n"), std::string::npos) << replayed.out;
}

}  // namespace
}  // namespace kelmora_tool_test
