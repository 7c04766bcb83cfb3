// Drive transcripts: the line format, the replay drive that answers the
// library from a transcript, and the recording layer between the library and
// a real layer (here the simulated one, completing at once or later).
#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "models/replay_drive.h"
#include "sim_fixture.h"
#include "transcript.h"

namespace kelmora_test {
namespace {

namespace kt = kelmora_transcript;
using kelmora_sim::Replay;
using kelmora_sim::Completion;

// Parses one text that uses every kind of line, checks the fields, then writes the result back.
// The closing comparison is byte for byte, so the keys in this text must stand in the order and
// spelling the line writers use.
TEST(TranscriptFormat, LinesReadBackAsWritten) {
    const std::string text =
        R"({"kelmora_transcript":1,"layer":"lib\"odd\".so","layer_version":"00000201","support_info":"00000102"})" "\n"
        R"({"device":"1:15:7","type":5,"inquiry":"05 80 05 32"})" "\n"
        R"({"device":"0:3:0","type":0})" "\n"
        R"({"kind":"exec","address":"1:15:7","flags":"50","cdb":"2A 00 00 00 00 10 00 00 01 00","length":4,"data_out":"DE AD BE EF","returned":"00","status":"04","ha_status":"11","target_status":"02","sense":"70 00 05 00 00 00 00 06 00 00 00 00 24 00","data_in":"01","residual":2})" "\n"
        R"({"kind":"timeouts","address":"1:15:7","flags":"10","timeout":20,"returned":"01","status":"01"})" "\n";
    // The optional parts are covered by what is left out: the second device has no inquiry, and
    // the time-outs record has no cdb, length or data.
    const kt::Transcript t = kt::parse(text);

    EXPECT_EQ(t.header.layer, "lib\"odd\".so");
    EXPECT_EQ(t.header.layer_version, 0x201u);
    EXPECT_EQ(t.header.support_info, 0x102u);
    ASSERT_EQ(t.devices.size(), 2u);
    EXPECT_EQ(kt::to_string(t.devices[0].address), "1:15:7");
    EXPECT_EQ(t.devices[0].inquiry, (Bytes{0x05, 0x80, 0x05, 0x32}));
    EXPECT_EQ(t.devices[1].type, 0);
    EXPECT_TRUE(t.devices[1].inquiry.empty());
    ASSERT_EQ(t.records.size(), 2u);
    const kt::Record &w = t.records[0];
    EXPECT_EQ(w.line, 4);
    // Flags, status codes and byte lists are hex texts without a prefix, so "50" reads as 0x50,
    // while length, timeout and residual are plain decimal numbers.
    EXPECT_EQ(w.flags, 0x50);
    EXPECT_EQ(w.cdb, (Bytes{0x2A, 0, 0, 0, 0, 0x10, 0, 0, 0x01, 0}));
    EXPECT_EQ(w.length, 4u);
    EXPECT_EQ(w.data_out, (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
    // What the call returned and how the request ended are kept apart: this one returned 00, still
    // pending, and ended later with status 04, an error.
    EXPECT_EQ(w.returned, static_cast<uint32_t>(SS_PENDING));
    EXPECT_EQ(w.status, SS_ERR);
    EXPECT_EQ(w.ha_status, 0x11);
    EXPECT_EQ(w.target_status, STATUS_CHKCOND);
    EXPECT_EQ(w.sense.size(), 14u);
    EXPECT_EQ(w.sense[12], 0x24);
    EXPECT_EQ(w.data_in, (Bytes{0x01}));
    EXPECT_EQ(w.residual, 2u);
    EXPECT_EQ(t.records[1].kind, kt::Record::Kind::timeouts);
    EXPECT_EQ(t.records[1].timeout, 20u);

    // The order is fixed by the format: header, then all devices, then the requests. The device
    // without inquiry data must come back without an "inquiry" key, or the texts differ.
    std::string written = kt::header_line(t.header) + "\n";
    for (const auto &d : t.devices) written += kt::device_line(d) + "\n";
    for (const auto &r : t.records) written += kt::record_line(r) + "\n";
    EXPECT_EQ(written, text);
}

// One broken transcript and the error it must give. The name becomes part of the test's name, so
// it must be unique and hold only letters, digits and underscores.
struct Malformed {
    const char *name;
    std::string text;
    int line;
    const char *message;  // a part of the error after "line N: "
};

const std::string header = R"({"kelmora_transcript":1,"layer":"libwnaspi32.so"})" "\n";
const std::string device = R"({"device":"0:0:0","type":5})" "\n";
// The request is split after a comma so that a case can put an extra key in the middle, such as
// "colour" or "data_in", and still have valid JSON around it. The cases also cut this text at the
// cdb or at the length to replace the rest.
const std::string tur_head = R"({"kind":"exec","address":"0:0:0","flags":"40","cdb":"00 00 00 00 00 00","length":0,)";
const std::string tur_outcome = R"("returned":"01","status":"01","ha_status":"00","target_status":"00"})";
const std::string tur = tur_head + tur_outcome + "\n";

// A corpus of broken transcripts: each names its line, none crashes.
const Malformed malformed[] = {
    {"Empty", "", 1, "an empty transcript"},
    {"OnlyBlankLines", "\n  \n", 2, "an empty transcript"},
    {"NoHeader", device, 1, "not a kelmora transcript"},
    {"NewerVersion", R"({"kelmora_transcript":2,"layer":"x"})", 1, "format version 2; this program reads version 1"},
    {"NotJson", header + "hello\n", 2, "expected '{' at column 1"},
    {"TruncatedInAText", header + device + tur.substr(0, 60), 3, "the line ends inside a text"},
    {"TruncatedAfterAValue", header + device + tur.substr(0, tur.size() - 2), 3, "the line ends where '}' belongs"},
    {"TextAfterTheObject", header + device + tur_head + tur_outcome + " {}\n", 3, "text after the end of the object"},
    {"KeyTwice", header + R"({"device":"0:0:0","type":5,"type":5})", 2, "key \"type\" given twice"},
    {"UnknownKey", header + device + tur_head + R"("colour":"red",)" + tur_outcome, 3, "unknown key \"colour\""},
    {"NeitherDeviceNorRequest", header + R"({"type":5})", 2, "neither a device nor a request"},
    {"UnknownKind", header + device + R"({"kind":"abort","address":"0:0:0"})", 3, "unknown request kind \"abort\""},
    {"MissingCdb", header + device + R"({"kind":"exec","address":"0:0:0","flags":"40","length":0,)" + tur_outcome, 3,
     "\"cdb\" is missing"},
    {"CdbOfSeventeenBytes",
     header + device + R"({"kind":"exec","address":"0:0:0","flags":"40","cdb":"00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00","length":0,)" + tur_outcome,
     3, "\"cdb\" holds 17 bytes, at most 16 fit"},
    {"NotAHexDigit", header + device + R"({"kind":"exec","address":"0:0:0","flags":"4G","cdb":"00","length":0,)" + tur_outcome, 3,
     "'G' is not a hex digit"},
    {"OddDigits", header + device + tur_head.substr(0, tur_head.find("00 00 00 00 00 00")) + R"(000 00","length":0,)" + tur_outcome,
     3, "bytes are separated by blanks"},
    {"SingleDigitByte", header + R"({"device":"0:0:0","type":5,"inquiry":"5 80"})", 2, "a byte is two hex digits"},
    {"AddressWithoutLun", header + R"({"device":"0:0","type":5})", 2, "must be adapter:target:lun"},
    {"AddressBeyondAByte", header + R"({"device":"256:0:0","type":5})", 2, "must be adapter:target:lun"},
    {"DeviceTypeBeyondFiveBits", header + R"({"device":"0:0:0","type":32})", 2, "\"type\" must be at most 31"},
    {"NumberBeyondThirtyTwoBits", header + device + tur_head.substr(0, tur_head.find("0,")) + "4294967296," + tur_outcome, 3,
     "larger than 4294967295"},
    {"NumberWhereATextBelongs", header + device + R"({"kind":"exec","address":"0:0:0","flags":72})", 3,
     "\"flags\" must be a text"},
    {"TextWhereANumberBelongs", header + R"({"device":"0:0:0","type":"5"})", 2, "\"type\" must be a whole number"},
    {"NegativeNumber", header + R"({"device":"0:0:0","type":-5})", 2, "must be a text or a whole number"},
    {"DataInLongerThanTheLength", header + device + tur_head + R"("data_in":"00",)" + tur_outcome, 3,
     "\"data_in\" holds 1 bytes, at most 0 fit"},
    {"DataOutShorterThanTheLength",
     header + device + R"({"kind":"exec","address":"0:0:0","flags":"50","cdb":"55","length":2,"data_out":"00",)" + tur_outcome, 3,
     "\"data_out\" must hold \"length\" bytes"},
    {"RequestToAnUnlistedDevice", header + device + R"({"kind":"timeouts","address":"0:1:0","flags":"10","timeout":20,"returned":"01","status":"01"})",
     3, "a request to 0:1:0, a device the header does not list"},
    {"DeviceAfterARequest", header + device + tur + R"({"device":"0:1:0","type":5})", 4, "a device after the first request"},
    {"DeviceTwice", header + device + device, 3, "device 0:0:0 listed twice"},
    {"ControlCharacterInAText", header + "{\"device\":\"0:0:0\x01\",\"type\":5}", 2, "a control character inside a text"},
    {"EscapeBeyondAByte", header + R"({"device":"0:0:0\u0100","type":5})", 2, "a \\u escape beyond one byte"},
    {"LineAfterTheHeaderBroken", header + device + tur + "{\"kind\":\"exec\"\n" + tur, 4, "the line ends where '}' belongs"},
};

class MalformedTranscript : public testing::TestWithParam<Malformed> {};

// A case passes only if parsing throws a ParseError with the right line, both in its field and in
// its text, and with the expected wording.
TEST_P(MalformedTranscript, IsRefusedWithItsLineNumber) {
    const Malformed &m = GetParam();
    try {
        kt::parse(m.text);
        // Reached only when the parser accepted the broken text, as it must throw before this.
        FAIL() << "parsed: " << m.text;
    } catch (const kt::ParseError &e) {
        EXPECT_EQ(e.line, m.line) << e.what();
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("line " + std::to_string(m.line) + ": ", 0), 0u) << what;
        EXPECT_NE(what.find(m.message), std::string::npos) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, MalformedTranscript, testing::ValuesIn(malformed),
                         [](const auto &info) { return std::string(info.param.name); });

// A request to 0:3:0 that ended well within the call. The default flags make 0x48, data in plus
// event notification; a command without data passes the event flag alone, 0x40. The caller sets
// whatever else differs, such as data, sense or an error status.
kt::Record exec(Bytes cdb, uint32_t length, uint8_t flags = SRB_DIR_IN | SRB_EVENT_NOTIFY) {
    kt::Record r;
    r.address = {0, 3, 0};
    r.flags = flags;
    r.cdb = std::move(cdb);
    r.length = length;
    r.returned = r.status = SS_COMP;
    return r;
}

const Bytes plextor_inquiry = kelmora_sim::inquiry_data(5, "PLEXTOR", "DVDR   PX-716A", "1.11");
// A GET CONFIGURATION answer of 24 bytes: an 8-byte header whose length field counts what follows
// it, 24 - 4 = 0x14, then feature 0x0108 with 0x0C = 12 characters. The serial number's ten
// characters are bytes 12 to 21 and its two trailing blanks are bytes 22 and 23; the masking check
// below relies on these positions.
const Bytes serial_answer{0x00, 0x00, 0x00, 0x14, 0, 0, 0, 0x08, 0x01, 0x08, 0x03, 0x0C,
                          'P', 'X', '7', '1', '6', 'A', '0', '0', '4', '2', ' ', ' '};

// A Plextor drive at 0:3:0 as the library's start-up and a serial number
// query meet it, then `tail` after them.
std::string plextor_transcript(const std::vector<kt::Record> &tail) {
    // The allocation length 0xFF in the CDB and the record's length of 255 are the same number and
    // must agree with the INQUIRY that the library's scan sends.
    kt::Record inquiry = exec({0x12, 0, 0, 0, 0xFF, 0}, 255);
    inquiry.data_in = plextor_inquiry;
    kt::Record timeouts;
    timeouts.kind = kt::Record::Kind::timeouts;
    timeouts.address = {0, 3, 0};
    timeouts.flags = SRB_DIR_OUT;
    timeouts.timeout = 20;
    timeouts.returned = timeouts.status = SS_COMP;
    kt::Header h;
    h.layer = "libwnaspi32.so";
    h.layer_version = 0x00020105;
    h.support_info = 1;
    std::string text = kt::header_line(h) + "\n" + kt::device_line({{0, 3, 0}, 5, plextor_inquiry}) + "\n" +
                       kt::record_line(inquiry) + "\n" + kt::record_line(timeouts) + "\n";
    for (const auto &r : tail) text += kt::record_line(r) + "\n";
    return text;
}

kt::Record serial_query() {
    // The request get_drive_serial_number is expected to send: CDB bytes 7 and 8 hold the
    // allocation length, 0x0800 = 2048, which is also the buffer length. The tests compare against
    // this CDB too.
    kt::Record r = exec({0x46, 0x02, 0x01, 0x08, 0, 0, 0, 0x08, 0x00, 0}, 2048);
    r.data_in = serial_answer;
    return r;
}

// TEST UNIT READY refused because no medium is present. The argument is what the call itself
// returned: SS_PENDING stands for a request that completed later, while the final status is an
// error either way.
kt::Record tur_not_ready(uint32_t returned) {
    kt::Record r = exec({0, 0, 0, 0, 0, 0}, 0, SRB_EVENT_NOTIFY);
    r.returned = returned;
    r.status = SS_ERR;
    r.target_status = STATUS_CHKCOND;
    // Fixed-format sense data: key 2 (not ready) in byte 2, additional length 6 in byte 7, which
    // makes 8 + 6 = 14 bytes, and code 0x3A (medium not present) in byte 12.
    r.sense = {0x70, 0, 0x02, 0, 0, 0, 0, 0x06, 0, 0, 0, 0, 0x3A, 0x00};
    return r;
}

using ReplayDrive = SimTest;

// The straight case: the library sends just what the transcript holds, so each request gets its
// recorded answer, nothing is reported and no record is left over.
TEST_F(ReplayDrive, AnswersTheLibraryFromATranscriptInTheRecordedWay) {
    // The second TEST UNIT READY completed later on the real layer; the replay too.
    auto replay = Replay::install(layer, kt::parse(plextor_transcript({serial_query(), tur_not_ready(SS_COMP),
                                                                        tur_not_ready(SS_PENDING)})),
                                  "plextor.jsonl");
    start();
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(drive()->vendor, "PLEXTOR ");
    EXPECT_EQ(drive()->target, 3);
    char serial[128] = {};
    EXPECT_EQ(get_drive_serial_number(drive(), serial), 1);
    // The two trailing blanks are part of the drive's answer and are handed to the caller.
    EXPECT_STREQ(serial, "PX716A0042  ");
    for (int i = 0; i < 2; ++i) {
        // The return value is 1 although the drive refused the command; the refusal shows only in
        // the sense area.
        EXPECT_EQ(test_unit_ready(drive()), 1);
        EXPECT_EQ(drive()->sense_area[2], 0x02);
        EXPECT_EQ(drive()->sense_area[12], 0x3A);
    }
    // Only the commands after the start-up are listed, without the scan's INQUIRY. Bytes(6, 0) is
    // six zero bytes, the whole TEST UNIT READY CDB; with braces it would be the two bytes 6 and
    // 0.
    EXPECT_EQ(sent(), (std::vector<Bytes>{serial_query().cdb, Bytes(6, 0), Bytes(6, 0)}));
    EXPECT_TRUE(replay->reports().empty());
    EXPECT_TRUE(replay->unsent().empty());
}

// A request that differs from its record uses that record up: the replay reports the difference,
// rejects the request and moves on to the next record. One changed request therefore doesn't upset
// those after it.
TEST_F(ReplayDrive, AChangedRequestIsReportedOnceAndRejected) {
    kt::Record shorter = serial_query();
    // The allocation length becomes 0x0040 = 64, and the record's length follows it so that the
    // record agrees with itself.
    shorter.cdb[7] = 0x00;  // the transcript asked for 64 bytes; the library asks for 2048
    shorter.cdb[8] = 0x40;
    shorter.length = 64;
    auto replay = Replay::install(layer, kt::parse(plextor_transcript({shorter, tur_not_ready(SS_COMP), serial_query()})),
                                  "changed.jsonl");
    start();

    // Filled beforehand, so that the empty text below shows that the query cleared it and did not
    // merely leave it alone.
    char serial[128] = "unchanged";
    Console console = capture_console([&] { EXPECT_EQ(get_drive_serial_number(drive(), serial), 1); });
    EXPECT_STREQ(serial, "") << "no answer came back";
    // The replay rejects as a drive would, with a check condition: sense key 5 (illegal request)
    // and code 0x24 (invalid field in the CDB). The library treats that as an answer, hence the
    // return value of 1 above.
    EXPECT_EQ(drive()->sense_area[2], 0x05);
    EXPECT_EQ(drive()->sense_area[12], 0x24);
    const Console next = capture_console([&] { EXPECT_EQ(test_unit_ready(drive()), 1); });
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(drive()->sense_area[12], 0x3A) << "the record after the changed one still answers";
    console.err += capture_console([&] { test_unit_ready(drive()); }).err;
    EXPECT_EQ(drive()->sense_area[12], 0x24);

    const auto reports = replay->reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0],
              "kelmora replay: changed.jsonl line 5: drive 0:3:0 was sent another request than the transcript holds\n"
              "  expected: exec 0:3:0 flags 48 cdb 46 02 01 08 00 00 00 00 40 00 length 64\n"
              "  actual:   exec 0:3:0 flags 48 cdb 46 02 01 08 00 00 00 08 00 00 length 2048\n");
    EXPECT_EQ(reports[1],
              "kelmora replay: changed.jsonl line 7: drive 0:3:0 was sent another request than the transcript holds\n"
              "  expected: exec 0:3:0 flags 48 cdb 46 02 01 08 00 00 00 08 00 00 length 2048\n"
              "  actual:   exec 0:3:0 flags 40 cdb 00 00 00 00 00 00 length 0\n");
    // Each report is printed once, as it arises, and is the same text that reports() returns.
    EXPECT_EQ(console.err, reports[0] + reports[1]);

    // All three records of the tail are now used up. The report for a request beyond the end names
    // neither a line nor an expected request, as there is none.
    const Console more = capture_console([&] { test_unit_ready(drive()); });
    EXPECT_EQ(more.err,
              "kelmora replay: changed.jsonl: drive 0:3:0 was sent a request after its last one in the transcript\n"
              "  actual:   exec 0:3:0 flags 40 cdb 00 00 00 00 00 00 length 0\n");
    // The two records that were met by a different request count as sent too.
    EXPECT_TRUE(replay->unsent().empty());
}

TEST_F(ReplayDrive, RecordsNoRequestReachedAreListed) {
    auto replay = Replay::install(layer, kt::parse(plextor_transcript({tur_not_ready(SS_COMP), serial_query()})), "t");
    start();
    test_unit_ready(drive());
    const auto unsent = replay->unsent();
    ASSERT_EQ(unsent.size(), 1u);
    EXPECT_EQ(unsent[0].line, 6);
    EXPECT_EQ(unsent[0].cdb, serial_query().cdb);
}

// The recording layer in front of the simulated layer, as the tool's
// --record puts it there.
struct RecordingCase {
    // Becomes the last part of the test's name, under the same rules as the names of the malformed
    // transcripts.
    const char *name;
    kelmora_sim::Completion completion;
    bool mask_serial;
};

// Puts the recorder between the library and the simulated layer and reads back the file it writes.
// A test loads the recorder before it calls init_kelmora, so that the library finds the recorder
// already loaded under the layer's file name.
class Recording : public SimTest {
protected:
    // One file per test: ctest runs them side by side.
    static std::string test_name() {
        const auto *test = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "." + test->name();
        // The name of a test with parameters holds slashes, as in
        // "Completions/RecordingLayer.…/AtOnce", which a path would take for folders.
        std::replace(name.begin(), name.end(), '/', '_');
        return name;
    }

    // Built along with the fixture object, which googletest creates while the test is already the
    // current one, so test_name() has a test to ask about.
    std::string transcript_path = testing::TempDir() + "recording_" + test_name() + ".jsonl";

    void TearDown() override {
        // The file goes last, after the base fixture's own tear-down: on Windows a file that is
        // still open can usually not be removed.
        SimTest::TearDown();
        std::remove(transcript_path.c_str());
    }

    // Loads the recording layer in front of the simulated layer's frogaspi variant.
    void *load_recorder(bool mask_serial) {
        // The recorder takes its settings from the environment, so all three variables must be set
        // before it is loaded.
        kelmora_sim::set_environment("KELMORA_RECORD_FILE", transcript_path.c_str());
        kelmora_sim::set_environment("KELMORA_RECORD_LAYER", KELMORA_SIM_VARIANT_DIR "/frogaspi");
        kelmora_sim::set_environment("KELMORA_RECORD_MASK_SERIAL", mask_serial ? "1" : "0");
        std::string why;
        void *recorder = kelmora_sim::load_variant(KELMORA_RECORD_VARIANT_DIR "/frogaspi/" KELMORA_SIM_FROGASPI, why);
        EXPECT_NE(recorder, nullptr) << why;
        auto error = reinterpret_cast<const char *(*)()>(kelmora_sim::variant_entry(recorder, "kelmora_record_error"));
        EXPECT_NE(error, nullptr);
        // The expectation above does not end the function, as a fatal one may only stand in a
        // function returning void, so the null pointer must be kept from the call here. A null
        // result from the entry itself means that the recorder has no error to tell.
        if (error != nullptr) {
            EXPECT_EQ(error(), nullptr) << error();
        }
        return recorder;
    }

    // Reads the file while the recorder is still loaded, so complete lines must already be in it;
    // half a line would make the parser throw. A file that is missing reads as empty text and is
    // refused as well.
    kt::Transcript transcript() const {
        std::ifstream in(transcript_path);
        std::stringstream text;
        text << in.rdbuf();
        return kt::parse(text.str());
    }
};

// Recording already derives from the googletest base class, so only the parameter interface is
// added; TestWithParam would bring in that base a second time.
class RecordingLayer : public Recording, public testing::WithParamInterface<RecordingCase> {};

// Compares three views of the same session: what the caller got, what the simulated layer received
// and what the transcript holds.
TEST_P(RecordingLayer, WritesEveryRequestAndItsOutcomeAndChangesNothingOnTheWire) {
    const RecordingCase &c = GetParam();
    void *recorder = load_recorder(c.mask_serial);
    ASSERT_NE(recorder, nullptr);

    layer.set_dll_version(0x00040302);
    layer.set_support_info(0x0101);
    layer.set_completion(c.completion);
    auto &plextor = layer.add_device({0, 3, 0}, 5, plextor_inquiry);
    // A disk, type 0: the library doesn't list it, so the count stays 1, but the transcript names
    // it among the devices.
    layer.add_device({0, 5, 0}, 0, kelmora_sim::inquiry_data(0, "DISK", "X", "1"));
    ASSERT_TRUE(init_kelmora(&drives, &count));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(kelmora_sim::loaded_variant(KELMORA_SIM_FROGASPI), recorder) << "the library talks to the recorder";

    // The answers are used in the order they are queued: no medium for TEST UNIT READY, the serial
    // number for the query, the short read for READ(10).
    plextor.answer(kelmora_sim::medium_not_present());
    plextor.answer(kelmora_sim::good(serial_answer));
    kelmora_sim::Answer short_read;
    short_read.kind = kelmora_sim::Answer::Kind::recorded;
    short_read.data = {0xAA, 0xBB};
    short_read.host_status = HASTAT_DO_DU;
    short_read.layer_status = SS_ERR;
    // One block is 2048 bytes and two arrive, which leaves 2046.
    short_read.residual = 2046;
    plextor.answer(short_read);
    EXPECT_EQ(test_unit_ready(drive()), 1);
    char serial[128] = {};
    EXPECT_EQ(get_drive_serial_number(drive(), serial), 1);
    // Ten characters turn into X and the two trailing blanks stay, so the text keeps its length.
    EXPECT_STREQ(serial, c.mask_serial ? "XXXXXXXXXX  " : "PX716A0042  ") << "the caller sees what the transcript holds";
    uint8_t block[2048] = {};
    read_10(drive(), block, 0, 1);
    EXPECT_EQ(block[1], 0xBB);

    const kt::Transcript t = transcript();
    EXPECT_EQ(t.header.layer, KELMORA_SIM_FROGASPI);
    EXPECT_EQ(t.header.layer_version, 0x00040302u);
    EXPECT_EQ(t.header.support_info, 0x0101u);
    ASSERT_EQ(t.devices.size(), 2u);
    EXPECT_EQ(kt::to_string(t.devices[0].address), "0:3:0");
    // Up to the last byte the drive changed: the zero padding after the revision is not.
    EXPECT_EQ(t.devices[0].inquiry, Bytes(plextor_inquiry.begin(), plextor_inquiry.begin() + 36));
    EXPECT_EQ(kt::to_string(t.devices[1].address), "0:5:0");
    EXPECT_EQ(t.devices[1].type, 0);

    // What the drive received, request by request, is what the transcript holds.
    const auto wire = layer.log();
    // The device type and adapter inquiries have no records of their own; what they told stands in
    // the header and device lines. Without them both lists have the same length and can be
    // compared index by index.
    std::vector<kelmora_sim::LogEntry> requests;
    std::copy_if(wire.begin(), wire.end(), std::back_inserter(requests),
                 [](const auto &e) { return e.kind != SC_GET_DEV_TYPE && e.kind != SC_HA_INQUIRY; });
    ASSERT_EQ(t.records.size(), requests.size());
    for (size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(kt::describe_request(t.records[i]));
        EXPECT_EQ(t.records[i].kind == kt::Record::Kind::exec ? SC_EXEC_SCSI_CMD : SC_GETSET_TIMEOUTS, requests[i].kind);
        EXPECT_EQ(t.records[i].flags, requests[i].flags);
        // A time-outs request carries no command, so its record's CDB must be empty.
        EXPECT_EQ(t.records[i].cdb, requests[i].kind == SC_EXEC_SCSI_CMD ? requests[i].cdb() : Bytes());
        EXPECT_EQ(t.records[i].length, requests[i].length);
        EXPECT_EQ(t.records[i].data_out, requests[i].data_out);
        EXPECT_EQ(t.records[i].timeout, requests[i].timeout);
    }
    ASSERT_EQ(t.records.size(), 5u);  // INQUIRY, time-outs, TEST UNIT READY, GET CONFIGURATION, READ(10)
    // A synchronous layer returns the final status from the call itself, an asynchronous one
    // returns pending. The status field is the final one in both cases.
    const uint32_t completed_later = c.completion == kelmora_sim::Completion::asynchronous ? SS_PENDING : SS_ERR;
    const kt::Record &tur = t.records[2];
    EXPECT_EQ(tur.returned, completed_later);
    EXPECT_EQ(tur.status, SS_ERR);
    EXPECT_EQ(tur.target_status, STATUS_CHKCOND);
    EXPECT_EQ(tur.sense, (Bytes{0x70, 0, 0x02, 0, 0, 0, 0, 0x06, 0, 0, 0, 0, 0x3A, 0x00}));
    Bytes recorded_serial = serial_answer;
    // Bytes 12 to 21 are the ten characters of the serial number; the end position 22 is the first
    // trailing blank and is left as it is.
    if (c.mask_serial) std::fill(recorded_serial.begin() + 12, recorded_serial.begin() + 22, 'X');
    EXPECT_EQ(t.records[3].data_in, recorded_serial);
    EXPECT_EQ(t.records[3].status, SS_COMP);
    const kt::Record &read = t.records[4];
    // Only the two bytes that arrived are recorded, not the 2048 asked for; the residual accounts
    // for the others.
    EXPECT_EQ(read.data_in, (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(read.ha_status, HASTAT_DO_DU);
    EXPECT_EQ(read.residual, 2046u);
    EXPECT_TRUE(read.sense.empty());
}

// A drive's whole feature list: only the serial number's characters change,
// its trailing blanks stay, and a second serial descriptor that the answer
// cuts short is masked as far as it goes.
// The recorder completes as the layer behind it does, and says so: the
// library then hands the caller's buffer through it as to that layer.
TEST_F(Recording, SaysHowTheRealLayerCompletes) {
    void *recorder = load_recorder(true);
    ASSERT_NE(recorder, nullptr);
    auto traits = reinterpret_cast<KelmoraLayerTraits_t>(kelmora_sim::variant_entry(recorder, "KelmoraLayerTraits"));
    ASSERT_NE(traits, nullptr);
    // The recorder is asked again after each change, so an answer it had stored while loading
    // would fail here. Synchronous must come last: the check below and the read depend on the
    // layer being left in that mode.
    for (const Completion completion : {Completion::asynchronous, Completion::synchronous}) {
        layer.set_completion(completion);
        EXPECT_EQ(traits(), layer.traits());
    }
    EXPECT_EQ(traits(), KELMORA_LAYER_COMPLETES_IN_CALL | KELMORA_LAYER_SIGNALS_ONLY_PENDING);

    auto &plextor = layer.add_device({0, 3, 0}, 5, plextor_inquiry);
    ASSERT_TRUE(init_kelmora(&drives, &count));
    plextor.answer(kelmora_sim::good(Bytes(2048, 0x11)));
    std::vector<uint8_t> buffer(2048);
    EXPECT_EQ(read_10(drive(), buffer.data(), 16, 1), 1);
    EXPECT_EQ(buffer, Bytes(2048, 0x11));
    // The real layer got the caller's own pointer, so neither the library nor the recorder put a
    // buffer of its own in between.
    EXPECT_EQ(layer.last_command().buffer, buffer.data());
}

// The recorder must follow the descriptors by their lengths. A plain search for the bytes 01 08
// would also hit the contents of the streaming feature, and the last descriptor announces 0x40 =
// 64 characters where only two follow.
TEST_F(Recording, MasksTheSerialNumberAndNothingElse) {
    ASSERT_NE(load_recorder(true), nullptr);
    auto &plextor = layer.add_device({0, 3, 0}, 5, plextor_inquiry);
    ASSERT_TRUE(init_kelmora(&drives, &count));
    const Bytes features{0x00, 0x00, 0x00, 0x2C, 0, 0, 0x00, 0x1B,
                         0x00, 0x00, 0x03, 0x04, 0x00, 0x1B, 0x01, 0x00,          // profile list: DVD+R
                         0x01, 0x08, 0x03, 0x08, 'S', 'N', ' ', '4', '2', ' ', ' ', ' ',  // serial number
                         0x01, 0x07, 0x00, 0x04, 0x01, 0x08, 0x00, 0x02,          // real-time streaming, 01 08 inside
                         0x01, 0x08, 0x03, 0x40, '9', '9'};                       // cut short
    plextor.answer(kelmora_sim::good(features));
    unsigned char answer[64] = {};
    get_feature(drive(), 0x0000, answer, sizeof answer, nullptr);

    Bytes expected = features;
    // The header and the profile list take 8 bytes each and the descriptor's own head 4, so the
    // serial number starts at byte 20. Its five characters, the blank inside included, are masked;
    // the three blanks from byte 25 on stay.
    std::fill(expected.begin() + 20, expected.begin() + 25, 'X');
    // The cut descriptor starts at byte 36, so its two characters are bytes 40 and 41. Masking
    // must stop there, at the end of the answer.
    std::fill(expected.begin() + 40, expected.begin() + 42, 'X');
    EXPECT_EQ(Bytes(answer, answer + features.size()), expected) << "the caller's answer";
    const kt::Transcript t = transcript();
    ASSERT_FALSE(t.records.empty());
    EXPECT_EQ(t.records.back().cdb[0], 0x46);
    EXPECT_EQ(t.records.back().data_in, expected) << "the transcript's answer";
}

#ifdef _WIN32
// On Windows the recorder loads the real layer from a copy in the temporary
// folder, here a folder of the test's own, which others may write too.
class RecorderCopy : public Recording {
protected:
    void SetUp() override {
        Recording::SetUp();
        CreateDirectoryA(temporary.c_str(), nullptr);
        // Asked with no buffer, Windows returns the size needed including the closing zero, or 0
        // if the variable does not exist.
        const DWORD n = GetEnvironmentVariableA("TMP", nullptr, 0);
        had_tmp = n > 0;
        saved_tmp.resize(n);
        if (had_tmp) GetEnvironmentVariableA("TMP", saved_tmp.data(), n);
        // TMP is the first variable Windows looks at for the temporary folder, so the recorder's
        // copy lands in the test's own one. This must come before load_recorder.
        kelmora_sim::set_environment("TMP", temporary.c_str());
    }

    void TearDown() override {
        Recording::TearDown();
        kelmora_sim::set_environment("TMP", had_tmp ? saved_tmp.c_str() : "");
    }

    // Writes a file below the temporary folder and makes the one folder its name may contain. For
    // a plain name that folder is the temporary one itself, and the failure to create it again
    // doesn't matter. The stream closes at the end of its statement, so the file can be replaced
    // right after.
    void plant(const std::string &name, const std::string &text = "not the recorder's") {
        const std::string path = temporary + name;
        const size_t slash = path.find_last_of('\\');
        CreateDirectoryA(path.substr(0, slash).c_str(), nullptr);
        std::ofstream(path) << text;
    }

    // The folder goes only if it is empty by then, as RemoveDirectoryA refuses any other.
    void remove_planted(const std::string &name) {
        const std::string path = temporary + name;
        DeleteFileA(path.c_str());
        const size_t slash = name.find('\\');
        if (slash != std::string::npos) RemoveDirectoryA((temporary + name.substr(0, slash)).c_str());
    }

    // True for folders as well as files; the clean-up test asks about both.
    static bool exists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

    // The file the real layer was loaded from.
    static std::string real_layer_file() {
        HMODULE real = GetModuleHandleA("real-layer.dll");
        char path[MAX_PATH] = {};
        return real == nullptr ? "" : std::string(path, GetModuleFileNameA(real, path, sizeof path));
    }

    // Ends with a backslash, so that names can simply be appended.
    std::string temporary = testing::TempDir() + "recorder_copy_" + test_name() + "\\";
    bool had_tmp = false;
    std::string saved_tmp;
};

// Another program knows the old name of the copy (it held the process id) and
// holds a layer of its own there, as the loader would open it: the recording
// starts, and the real layer answers, not the planted one without
// GetASPI32DLLVersion.
TEST_F(RecorderCopy, AFileHeldAtAKnownNameNeitherStopsTheRecordingNorIsLoaded) {
    const std::string known = temporary + "kelmora-recorded-layer-" + std::to_string(GetCurrentProcessId()) + "-" +
                              KELMORA_SIM_FROGASPI;
    // The planted layer has no GetASPI32DLLVersion, so the version number in the transcript tells
    // which of the two layers was loaded.
    ASSERT_TRUE(CopyFileA(variant_path(Variant::no_dll_version).c_str(), known.c_str(), FALSE)) << GetLastError();
    // Others may read or delete the file while this handle is open but not open it for writing, so
    // a recorder that tried to overwrite the file at this name would fail.
    HANDLE planted = CreateFileA(known.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(planted, INVALID_HANDLE_VALUE) << GetLastError();

    ASSERT_NE(load_recorder(true), nullptr);
    layer.set_dll_version(0x00040302);
    layer.add_device({0, 3, 0}, 5, plextor_inquiry);
    ASSERT_TRUE(init_kelmora(&drives, &count));
    test_unit_ready(drive());
    EXPECT_EQ(transcript().header.layer_version, 0x00040302u);
    const std::string loaded = real_layer_file();
    const std::string folder = loaded.substr(0, loaded.find_last_of('\\') + 1);
    EXPECT_EQ(folder.rfind(temporary + "kelmora-record-", 0), 0u) << loaded;
    // After the temporary folder come the 15 characters of the prefix, 32 more and the closing
    // backslash.
    EXPECT_EQ(folder.size(), temporary.size() + std::strlen("kelmora-record-") + 32 + 1) << loaded;
    // The handle is closed first, since a file deleted while still open keeps its name until the
    // last handle is gone.
    CloseHandle(planted);
    DeleteFileA(known.c_str());
}

// The clean-up takes only the folders that ended recordings left: of the
// exact name, holding nothing but the copy, which no running recording has
// loaded.
TEST_F(RecorderCopy, TheCleanUpRemovesOnlyWhatEndedRecordingsLeft) {
    const std::string ended = "kelmora-record-0123456789abcdef0123456789abcdef";
    // This folder has the exact name but will also hold notes.txt: the copy in it is removed,
    // while the notes and therefore the folder stay.
    const std::string with_more = "kelmora-record-fedcba9876543210fedcba9876543210";
    const std::string running = "kelmora-record-00112233445566778899aabbccddeeff\\real-layer.dll";
    // Near misses that must survive: two names of the older form, a folder name with 31 digits,
    // one with 33, and the additional file in a folder whose name does match.
    const std::string others[] = {
        "kelmora-recorded-layer-notes.txt",
        "kelmora-recorded-layer-4000000001-" KELMORA_SIM_FROGASPI,
        "kelmora-record-0123456789abcdef0123456789abcde\\real-layer.dll",
        "kelmora-record-0123456789abcdef0123456789abcdef0\\real-layer.dll",
        with_more + "\\notes.txt",
    };
    plant(ended + "\\real-layer.dll");
    plant(with_more + "\\real-layer.dll");
    for (const std::string &name : others) plant(name);
    // Another recording's copy, a layer without GetASPI32DLLVersion, loaded.
    plant(running);
    ASSERT_TRUE(CopyFileA(variant_path(Variant::no_dll_version).c_str(), (temporary + running).c_str(), FALSE));
    // Windows does not delete the file of a loaded module, which is the state a recording in
    // progress leaves its copy in.
    HMODULE other_recording = LoadLibraryA((temporary + running).c_str());
    ASSERT_NE(other_recording, nullptr) << GetLastError();

    // The clean-up happens while the recorder starts, so everything must be planted before this
    // call.
    ASSERT_NE(load_recorder(true), nullptr);
    EXPECT_FALSE(exists(temporary + ended)) << "an ended recording's folder";
    EXPECT_FALSE(exists(temporary + with_more + "\\real-layer.dll"));
    for (const std::string &name : others) EXPECT_TRUE(exists(temporary + name)) << name;
    EXPECT_TRUE(exists(temporary + running));
    // The recorder's copy, of the same name, is a module of its own.
    layer.set_dll_version(0x00040302);
    layer.add_device({0, 3, 0}, 5, plextor_inquiry);
    ASSERT_TRUE(init_kelmora(&drives, &count));
    test_unit_ready(drive());
    // Two modules named real-layer.dll are loaded now. The planted one cannot report a version, so
    // this number shows that the recorder talks to its own copy.
    EXPECT_EQ(transcript().header.layer_version, 0x00040302u);
    for (const std::string &name : others) remove_planted(name);
}
#endif

// Masking is tried with both ways of completing; the unmasked serial number only with later
// completion.
INSTANTIATE_TEST_SUITE_P(
    Completions, RecordingLayer,
    testing::Values(RecordingCase{"AtOnce", kelmora_sim::Completion::synchronous, true},
                    RecordingCase{"Later", kelmora_sim::Completion::asynchronous, true},
                    RecordingCase{"LaterSerialKept", kelmora_sim::Completion::asynchronous, false}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelmora_test
