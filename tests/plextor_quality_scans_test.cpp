/*
 * Checks the library's disc quality scans in two ways. The first tests script the drive's answers
 * one by one, then compare the command bytes sent and the numbers decoded from known answer bytes.
 * The later tests put the simulated drive behind the same calls and run each entry of a table of
 * scan kinds through start, repeated reads and end. There the expected figures come from the
 * model's own functions of the read number, so a read that is skipped or counted twice shows up as
 * a mismatch.
 */
#include <array>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "models/plextor_drive.h"
#include "sim_fixture.h"

namespace kelmora_test {
namespace {

using kelmora_sim::good;
using kelmora_sim::invalid_field_in_cdb;
using kelmora_sim::PlextorDrive;
using Scan = PlextorDrive::Scan;

// Adds a bare drive whose answers each test queues with answer(). SetUp does not call start(),
// because the derived fixture has to put a model into the drive first; tests that use this class
// directly call start() themselves.
class PlextorScans : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        plextor = &layer.add_drive({0, 1, 0}, "PLEXTOR", "DVDR   PX-716A", "1.11");
    }
    kelmora_sim::Drive *plextor = nullptr;
};

// An answer of the given length with big-endian fields placed at offsets.
Bytes answer_with(size_t length, std::vector<std::pair<size_t, Bytes>> fields) {
    // Bytes that no field covers stay zero. A field must fit within the length, since std::copy
    // neither grows the vector nor checks its end.
    Bytes answer(length, 0);
    for (const auto &[at, bytes] : fields)
        std::copy(bytes.begin(), bytes.end(), answer.begin() + at);
    return answer;
}

TEST_F(PlextorScans, EachScanCommandGoesOutAsTheDriveExpectsIt) {
    // Targets for the read calls, captured by reference. Their values are not checked here, just
    // the commands.
    int a = 0, b = 0, c = 0;
    struct Case {
        const char *name;
        std::function<int(DRIVE_STRUCT *)> call;
        // Whole vectors are compared, so the size of the command block counts too: the two jitter
        // starts are 10 bytes long and the others 12.
        Bytes cdb;
        // The transfer length the library asks for. For the reads it agrees with byte 10 of the
        // command: 0x1A is 26, 0x34 is 52 and 0x10 is 16.
        uint32_t length;
    } const cases[] = {
        {"CD error scan",
         plextor_start_cx,
         {0xEA, 0x15, 0x00, 0x01, 0, 0, 0, 0, 0x00, 0x00, 0, 0},
         0},
        {"PI failure scan",
         plextor_start_pif,
         {0xEA, 0x15, 0x00, 0x00, 0, 0, 0, 0, 0x01, 0x12, 0, 0},
         0},
        {"DVD jitter scan",
         plextor_start_jitterbeta_dvd,
         {0xEA, 0x15, 0x10, 0x00, 0, 0, 0, 0, 0x10, 0x00},
         0},
        {"CD jitter scan",
         plextor_start_jitterbeta_cd,
         {0xEA, 0x15, 0x10, 0x01, 0, 0, 0, 0, 0x00, 0x00},
         0},
        {"end", plextor_end_scan, {0xEA, 0x17, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"CD error read",
         [&](DRIVE_STRUCT *d) { return plextor_read_cd_error_info(d, &a, &b, &c); },
         {0xEA, 0x16, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x1A, 0},
         26},
        {"PI read",
         [&](DRIVE_STRUCT *d) { return plextor_read_pi_info(d, &a); },
         {0xEA, 0x16, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x34, 0},
         52},
        {"jitter and beta read",
         [&](DRIVE_STRUCT *d) { return plextor_read_jb_info(d, &a, &b); },
         {0xEA, 0x16, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x10, 0},
         16},
    };
    start();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        layer.clear_log();
        // Eight bytes are fewer than the reads ask for, and the calls must still report success.
        plextor->answer(good(Bytes(8, 0)));
        EXPECT_EQ(k.call(drive()), 1);
        const auto sent = layer.commands();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].cdb(), k.cdb);
        // The direction is in even for starts and the end command, which transfer nothing.
        EXPECT_EQ(sent[0].direction(), Direction::in);
        EXPECT_EQ(sent[0].length, k.length);
    }
}

TEST_F(PlextorScans, PiSum8StartsEvenWhenItsInquiryIsRejected) {
    start();
    // The first answer goes to the INQUIRY and the second to the scan start. The INQUIRY's failure
    // must not stop the call or change its result.
    plextor->answer(invalid_field_in_cdb()).answer(good());
    EXPECT_EQ(plextor_start_pisum8(drive()), 1);
    const auto sent = layer.commands();
    ASSERT_EQ(sent.size(), 2u);
    // A standard INQUIRY asking for 0x38 = 56 bytes, which matches the length checked below.
    EXPECT_EQ(sent[0].cdb(), (Bytes{0x12, 0x00, 0x00, 0x00, 0x38, 0x00}));
    EXPECT_EQ(sent[0].direction(), Direction::in);
    EXPECT_EQ(sent[0].length, 56u);
    EXPECT_EQ(sent[1].cdb(), (Bytes{0xEA, 0x15, 0x00, 0x00, 0, 0, 0, 0, 0x08, 0x10, 0, 0}));
    EXPECT_EQ(sent[1].length, 0u);

    // The other way round, a good INQUIRY does not hide a rejected start: the second command alone
    // decides the return value.
    plextor->answer(good(Bytes(8, 0))).answer(invalid_field_in_cdb());
    EXPECT_EQ(plextor_start_pisum8(drive()), 0);
}

TEST_F(PlextorScans, CdErrorSumDoesNotWrapAndEveryCounterComesFromItsPlace) {
    start();
    plextor->answer(good(answer_with(26, {{12, {0x01, 0x02}},
                                          {14, {0x00, 0x01}},
                                          {16, {0xFF, 0xFF}},
                                          {18, {0x12, 0x34}},
                                          {20, {0x00, 0x05}},
                                          {22, {0x80, 0x07}}})));
    int first = -1, second = -1, third = -1;
    EXPECT_EQ(plextor_read_cd_error_info(drive(), &first, &second, &third), 1);
    // 258 + 1 + 65535 = 65794, which no longer fits in 16 bits, so the sum has to be made in a
    // wider type.
    EXPECT_EQ(first, 0x0102 + 0x0001 + 0xFFFF);
    // The second output comes from offset 22 and the third from offset 20, the reverse of their
    // order in the answer. 0x8007 has its top bit set and must come out as 32775, not as a
    // negative number. The 0x1234 at offset 18 belongs to none of the outputs.
    EXPECT_EQ(second, 0x8007);
    EXPECT_EQ(third, 0x0005);
}

TEST_F(PlextorScans, CdErrorOutputsAreStoredEvenWhenTheReadFails) {
    start();
    int first = -1, second = -1, third = -1;
    plextor->answer(invalid_field_in_cdb());
    EXPECT_EQ(plextor_read_cd_error_info(drive(), &first, &second, &third), 0);
    // A failed read overwrites the outputs with 0, unlike the PI and jitter reads, which leave
    // them alone. Callers must look at the return value to tell this from a disc without errors.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(third, 0);

    plextor->answer(good(Bytes(8, 0))).answer(invalid_field_in_cdb());
    // Null outputs are allowed and do not change the result on success or on failure.
    EXPECT_EQ(plextor_read_cd_error_info(drive(), nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(plextor_read_cd_error_info(drive(), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(layer.commands().size(), 3u);
}

TEST_F(PlextorScans, PiIsThirtyTwoBitsAtByteThirtySix) {
    struct Case {
        Bytes field;
        int value;
    } const cases[] = {
        {{0x00, 0x01, 0x00, 0x00}, 65536},
        {{0x12, 0x34, 0x56, 0x78}, 0x12345678},
        {{0x00, 0x00, 0x00, 0x2A}, 42},
    };
    start();
    for (const Case &k : cases) {
        int value = -1;
        // The 0xFF bytes at 35 and 40 sit right beside the field, so reading it one byte too early
        // or too late gives a wrong number.
        plextor->answer(good(answer_with(52, {{35, {0xFF}}, {36, k.field}, {40, {0xFF}}})));
        EXPECT_EQ(plextor_read_pi_info(drive(), &value), 1);
        EXPECT_EQ(value, k.value);
    }
    int untouched = -1;
    plextor->answer(invalid_field_in_cdb());
    EXPECT_EQ(plextor_read_pi_info(drive(), &untouched), 0);
    EXPECT_EQ(untouched, -1);
}

TEST_F(PlextorScans, JitterAndBetaAreSignExtended) {
    struct Case {
        // Signed 16-bit big-endian fields at bytes 10 and 12. 0x0320 is 800, and 0xFFF6 is 65526 -
        // 65536 = -10.
        Bytes jitter, beta;
        int jitter_value, beta_value;
    } const cases[] = {
        {{0x03, 0x20}, {0xFF, 0xF6}, 800, -10},
        {{0x80, 0x00}, {0x7F, 0xFF}, -32768, 32767},
        {{0x00, 0x00}, {0x00, 0x0A}, 0, 10},
    };
    start();
    for (const Case &k : cases) {
        int jitter = 1, beta = 1;
        plextor->answer(good(answer_with(16, {{10, k.jitter}, {12, k.beta}})));
        EXPECT_EQ(plextor_read_jb_info(drive(), &jitter, &beta), 1);
        EXPECT_EQ(jitter, k.jitter_value);
        EXPECT_EQ(beta, k.beta_value);
    }
    int jitter = 1, beta = 1;
    plextor->answer(invalid_field_in_cdb());
    EXPECT_EQ(plextor_read_jb_info(drive(), &jitter, &beta), 0);
    EXPECT_EQ(jitter, 1);
    EXPECT_EQ(beta, 1);
}

TEST_F(PlextorScans, TaTestSendsTheLowBytesAndLeavesTheBufferToTheDrive) {
    start();
    // The fill value 0xEE makes bytes that were not written by the answer recognisable.
    std::vector<unsigned char> buffer(65534, 0xEE);
    plextor->answer(good({0x01, 0x02, 0x03}));
    // 0x101 and 0x204 do not fit in a byte, so 0x01 goes into byte 5 and 0x04 into byte 10. Bytes
    // 8 and 9 hold the length, 0xFFFE = 65534, which the caller's buffer must be able to take.
    EXPECT_EQ(plextor_run_TA_test(drive(), buffer.data(), 0x101, 2, 3, 0x204), 1);
    const auto sent = layer.last_command();
    EXPECT_EQ(sent.cdb(),
              (Bytes{0xF3, 0x1F, 0x23, 0x00, 0x00, 0x01, 0x02, 0x03, 0xFF, 0xFE, 0x04, 0x00}));
    EXPECT_EQ(sent.direction(), Direction::in);
    EXPECT_EQ(sent.length, 65534u);
    // The answer has three bytes, and the fourth is still 0xEE: the library does not clear the
    // buffer beforehand.
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), (Bytes{0x01, 0x02, 0x03, 0xEE}));

    plextor->answer(invalid_field_in_cdb());
    EXPECT_EQ(plextor_run_TA_test(drive(), buffer.data(), 0, 0, 0, 0), 0);
}

// One kind of scan on the simulated drive: its start, its read, and the
// figures the drive reports at each read.
using Figures = std::array<int, 3>;
using ReadFigures = Figures (*)(DRIVE_STRUCT *, int *result);

struct ScanKind {
    const char *name;
    int (*start)(DRIVE_STRUCT *);
    Scan scan;
    // Kinds that are read with the same command share one function here, and a test compares these
    // pointers to find out which reads match.
    ReadFigures read;
    // Gives the figures for the read with this number, counted from 0 at the start of the scan.
    Figures (*expected)(uint32_t read);
};

// The readers turn differently shaped calls into one array, so a single test body can serve all
// kinds. The order here follows the call's outputs: the sum, then the value from offset 22, then
// the one from offset 20.
Figures read_cd_errors(DRIVE_STRUCT *d, int *result) {
    int c1 = -1, uncorrectable = -1, c2 = -1;
    *result = plextor_read_cd_error_info(d, &c1, &uncorrectable, &c2);
    return {c1, uncorrectable, c2};
}

Figures read_pi(DRIVE_STRUCT *d, int *result) {
    int pi = -1;
    *result = plextor_read_pi_info(d, &pi);
    // Unused places are 0 here and in the expected figures, so whole arrays can be compared.
    return {pi, 0, 0};
}

Figures read_jitter_beta(DRIVE_STRUCT *d, int *result) {
    int jitter = -1, beta = -1;
    *result = plextor_read_jb_info(d, &jitter, &beta);
    return {jitter, beta, 0};
}

const ScanKind scan_kinds[] = {
    {"cd_errors", plextor_start_cx, Scan::cd_errors, read_cd_errors,
     [](uint32_t n) {
         const auto e = PlextorDrive::cd_errors_at(n);
         // The same three places as in read_cd_errors: the sum of e11, e21 and e31, then e32, then
         // e22.
         return Figures{e.e11 + e.e21 + e.e31, e.e32, e.e22};
     }},
    {"pi_sum8", plextor_start_pisum8, Scan::pi_sum8, read_pi,
     [](uint32_t n) {
         return Figures{static_cast<int>(PlextorDrive::pi_sum8_at(n)), 0, 0};
     }},
    {"pi_failures", plextor_start_pif, Scan::pi_failures, read_pi,
     [](uint32_t n) {
         return Figures{static_cast<int>(PlextorDrive::pi_failures_at(n)), 0, 0};
     }},
    {"jitter_beta_dvd", plextor_start_jitterbeta_dvd, Scan::jitter_beta_dvd, read_jitter_beta,
     [](uint32_t n) {
         const auto jb = PlextorDrive::jitter_beta_dvd_at(n);
         return Figures{jb.jitter, jb.beta, 0};
     }},
    {"jitter_beta_cd", plextor_start_jitterbeta_cd, Scan::jitter_beta_cd, read_jitter_beta,
     [](uint32_t n) {
         const auto jb = PlextorDrive::jitter_beta_cd_at(n);
         return Figures{jb.jitter, jb.beta, 0};
     }},
};

class PlextorScanOnModel : public PlextorScans, public testing::WithParamInterface<ScanKind> {
protected:
    void SetUp() override {
        PlextorScans::SetUp();
        // The model is set between the base SetUp, which adds the drive, and start().
        model = &plextor->emplace<PlextorDrive>();
        start();
    }
    PlextorDrive *model = nullptr;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const ScanKind &kind, std::ostream *os) { *os << kind.name; }

constexpr uint32_t reads_per_scan = 40;

TEST_P(PlextorScanOnModel, RunsFromStartToEndWithAReproducibleSeries) {
    const ScanKind &kind = GetParam();
    std::vector<Figures> series;
    // The second pass repeats the whole scan on the same drive. It gives the same series only if a
    // start takes the read number back to 0.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(kind.start(drive()), 1);
        EXPECT_EQ(model->scan(), kind.scan);
        for (uint32_t n = 0; n < reads_per_scan; ++n) {
            int result = 0;
            const auto figures = kind.read(drive(), &result);
            ASSERT_EQ(result, 1) << "read " << n;
            EXPECT_EQ(figures, kind.expected(n)) << "read " << n;
            if (pass == 0)
                series.push_back(figures);
            else
                EXPECT_EQ(figures, series[n]) << "read " << n;
        }
        EXPECT_EQ(model->scan_reads(), reads_per_scan);
        ASSERT_EQ(plextor_end_scan(drive()), 1);
        EXPECT_EQ(model->scan(), Scan::none);

        int result = 1;
        kind.read(drive(), &result);
        EXPECT_EQ(result, 0) << "read after the end";
        EXPECT_EQ(drive()->sense_area[2], 0x05);
        // Sense code 0x2C is COMMAND SEQUENCE ERROR: the read itself is valid, but no scan is
        // running.
        EXPECT_EQ(drive()->sense_area[12], 0x2C);
    }
    // A series, not one figure repeated.
    EXPECT_GT(std::set<Figures>(series.begin(), series.end()).size(), 1u);
}

TEST_P(PlextorScanOnModel, OnlyTheMatchingReadIsAccepted) {
    const ScanKind &kind = GetParam();
    int result = 1;
    kind.read(drive(), &result);
    EXPECT_EQ(result, 0) << "read without a start";
    EXPECT_EQ(drive()->sense_area[12], 0x2C);

    ASSERT_EQ(kind.start(drive()), 1);
    for (const ScanKind &other : scan_kinds) {
        // During pi_sum8 the pi_failures entry is skipped because both use read_pi, and the drive
        // would accept that read and move on by one.
        if (other.read == kind.read) continue;
        other.read(drive(), &result);
        EXPECT_EQ(result, 0) << other.name << " during " << kind.name;
    }
    // The rejected reads changed nothing: the first figures are still next.
    const auto figures = kind.read(drive(), &result);
    EXPECT_EQ(result, 1);
    // Had a rejected read advanced the series, the figures for read 1 or later would arrive here.
    EXPECT_EQ(figures, kind.expected(0));
    EXPECT_EQ(model->scan(), kind.scan);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlextorScanOnModel, testing::ValuesIn(scan_kinds),
                         [](const testing::TestParamInfo<ScanKind> &info) {
                             // The names become part of the test names, so they must be unique and
                             // made of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kelmora_test
