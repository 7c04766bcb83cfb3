/*
 * Checks the trace that debug mode prints for each command. The command line goes to standard
 * error, the hex dump of the data to standard output, so the tests compare the two streams
 * separately. The simulated drive gets its answer first, then an exported function runs under
 * capture_console. Expected dumps are built from a counting byte pattern.
 */
#include <cstring>
#include <vector>

#include "sim_fixture.h"

namespace kelmora_test {
namespace {

using kelmora_sim::good;

std::string dump_of(const std::string &header, size_t length) {
    std::string out = header;
    char hex[4];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, "%02X ", static_cast<unsigned>(i & 0xFF));
        out += hex;
        // The break follows every 16th byte even when no byte comes after it, so 16 bytes end with
        // an indented empty line.
        if ((i + 1) % 16 == 0) out += "\n      ";
    }
    return out + "\n";
}

Bytes counting(size_t length) {
    Bytes b(length);
    // The cast wraps at 256, matching the mask in dump_of.
    for (size_t i = 0; i < length; ++i) b[i] = static_cast<uint8_t>(i);
    return b;
}

class TraceDump : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        plextor = &layer.add_drive({0, 0, 0}, "PLEXTOR", "DVDR   PX-716A", "1.11");
        start();
        // Switched on after the scan, so only the commands of the test itself are traced.
        kelmora_enable_debug_mode(1);
    }
    kelmora_sim::Drive *plextor = nullptr;
};

TEST_F(TraceDump, DataInIsDumpedBelowTheLimitOnly) {
    // 1, 16 and 17 lie around a line break, 8191 and 8192 around the dump limit.
    for (size_t length : {1u, 16u, 17u, 8191u, 8192u, 9000u}) {
        SCOPED_TRACE(length);
        plextor->answer(good(counting(length)));
        std::vector<unsigned char> buffer(length);
        auto console = capture_console(
            [&] { mode_sense(drive(), 0x2A, 0, buffer.data(), static_cast<int>(length)); });
        char line[128];
        // The CDB carries the length with its high byte first: 8191 is 0x1FFF and shows as 1F FF,
        // 9000 is 0x2328 and shows as 23 28.
        std::snprintf(line, sizeof line,
                      "    command succeeded: (10) 5A 00 2A 00 00 00 00 %02X %02X 00 00 00\n",
                      static_cast<unsigned>((length >> 8) & 0xFF), static_cast<unsigned>(length & 0xFF));
        EXPECT_EQ(console.err, line);
        EXPECT_EQ(console.out, length < 8192 ? dump_of("    answer:\n      ", length) : "");
    }
}

TEST_F(TraceDump, SixteenBytesMakeOneLineThenAnIndentThenTheEnd) {
    plextor->answer(good(counting(16)));
    unsigned char buffer[16];
    auto console = capture_console([&] { mode_sense(drive(), 0x2A, 0, buffer, 16); });
    EXPECT_EQ(console.out,
              "    answer:\n      00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n      \n");
}

TEST_F(TraceDump, DataOutIsDumpedAsInput) {
    plextor->answer(good());
    auto console = capture_console([&] { plextor_modify_autostrategy_db(drive(), 5, 1); });
    EXPECT_EQ(console.out, "    input :\n      00 08 02 00 00 00 01 02 05 01 \n");
}

TEST_F(TraceDump, ExportsReportTheExecutorsOutcome) {
    unsigned char buffer[2048];
    plextor->answer(kelmora_sim::check_condition(0x05, 0x21, 0x00));
    kelmora_enable_debug_mode(0);
    // Both failures return 0, so the caller tells them apart by the sense text or the outcome
    // class.
    EXPECT_EQ(read_10(drive(), buffer, 300, 1), 0);
    EXPECT_STREQ(drive_sense_area_to_string(drive()), "logical block address out of range");
    plextor->answer(kelmora_sim::refused());
    EXPECT_EQ(read_10(drive(), buffer, 300, 1), 0);
    EXPECT_EQ(drive_outcome_class(drive()), KELMORA_OUTCOME_REFUSED);
}

}  // namespace
}  // namespace kelmora_test
