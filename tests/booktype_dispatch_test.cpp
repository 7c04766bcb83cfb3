/*
 * Runs the four dispatchers, which try one maker's commands after another, against simulated
 * drives. A Maker value picks the drive that add_drive_of builds, start_with brings it up, and a
 * table row then names the dispatcher to call on it. The get and set tests compare the result and
 * the condensed command log, and the get and round trip tests also compare the stored outputs.
 * Arguments and outputs run DVD+R, DVD+R DL, DVD+RW, while the NEC settings run by media index:
 * DVD+R, DVD+RW, DVD+R DL.
 */
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "models/benq_drive.h"
#include "models/lg_drive.h"
#include "models/mmc_drive.h"
#include "models/nec_drive.h"
#include "models/plextor_drive.h"
#include "book_type_outputs.h"
#include "sim_fixture.h"

namespace kelmora_test {
namespace {

using kelmora_sim::BenqDrive;
using kelmora_sim::LgDrive;
using kelmora_sim::NecDrive;
using kelmora_sim::PlextorDrive;

// Two pairs share a drive model: nec and nec_without_temporary differ only in whether the
// temporary setting can be read, benq and asus_benq only in the vendor and product text.
enum class Maker { plextor, lg, nec, nec_without_temporary, benq, asus_benq, plain };

using Getter = int (*)(DRIVE_STRUCT *, int *, int *, int *);
using Setter = int (*)(DRIVE_STRUCT *, int, int, int);

// What the maker drives hold before a test, as the getters report it
// (plus_r, plus_r_dl, plus_rw):
//   Plextor  10, 14, -2 (no switch set)   LG  0, 14, -2
//   NEC      temporary 10, 14, 9; permanent 0, 2, 3
//   BenQ     0, 2, 3
const NecDrive::Settings nec_temporary{10, 9, 14};
// Differs from the temporary set at every index, so a value taken from the wrong set shows up in
// the outputs.
const NecDrive::Settings nec_permanent{0, 3, 2};

// A drive of the maker at 0:0:0: its vendor model in front of a plain MMC
// drive, as a real drive answers both command sets.
void add_drive_of(kelmora_sim::Layer &layer, Maker maker) {
    const kelmora_sim::Address address{0, 0, 0};
    // The models hang on the returned reference, so a case can chain emplace directly onto it.
    auto maker_drive = [&](const char *vendor, const char *product) -> kelmora_sim::Drive & {
        return layer.add_drive(address, vendor, product, "1.00");
    };
    switch (maker) {
    case Maker::plextor: maker_drive("PLEXTOR", "DVDR   PX-716A").emplace<PlextorDrive>(); break;
    // The arguments are the DVD+R and the DVD+R DL book type; there is none for DVD+RW, which the
    // getter therefore reports as unsupported.
    case Maker::lg: maker_drive("HL-DT-ST", "DVDRAM GSA-4167B").emplace<LgDrive>(0, 14); break;
    case Maker::nec:
    case Maker::nec_without_temporary: {
        auto &nec = maker_drive("_NEC", "DVD_RW ND-3550A")
                        .emplace<NecDrive>(nec_temporary, nec_permanent);
        // With reading switched off the drive still holds 10, 9, 14 but rejects temporary reads,
        // which sends the readers to the permanent values.
        nec.set_temporary_readable(maker == Maker::nec);
        break;
    }
    case Maker::benq:
    case Maker::asus_benq: {
        // The model behind both names is the same. The expected trails show that the name decides:
        // the BENQ drive is sent 0xFD, the ASUS one never is.
        auto &benq = maker == Maker::benq ? maker_drive("BENQ", "DVD DD DW1640")
                                          : maker_drive("ASUS", "DRW-1608P");
        auto &model = benq.emplace<BenqDrive>();
        // The book type sits in the high nibble: 0x01, 0x25 and 0x32 read back as 0, 2 and 3. The
        // low nibbles are not zero, so a reader that fails to drop them is caught.
        model.set_plus_r(0x01);
        model.set_plus_r_dl(0x25);
        model.set_plus_rw(0x32);
        break;
    }
    // Returns before the MMC model is added, so this drive has no model at all.
    case Maker::plain: layer.add_drive(address, "GENERIC", "DVD-ROM", "1.00"); return;
    }
    // Has to come after the vendor model, because models are asked in the order they were added.
    layer.drive(address)->emplace<kelmora_sim::MmcDrive>(kelmora_sim::DiscKind::dvd_plus_r);
}

// The opcodes that reached the drive, runs of one opcode written once with
// their length: "E9*2 C9*5 FD".
std::string trail(const std::vector<kelmora_sim::LogEntry> &commands) {
    std::string out;
    // The index moves by whole runs at the end of the body, so each pass starts at the first
    // command of a new run. An empty log gives an empty string.
    for (size_t i = 0; i < commands.size();) {
        size_t run = 1;
        const uint8_t opcode = commands[i].cdb()[0];
        while (i + run < commands.size() && commands[i + run].cdb()[0] == opcode) ++run;
        // Room for two hex digits, the star and a count of up to twelve digits; snprintf cuts off
        // anything longer.
        char text[16];
        std::snprintf(text, sizeof text, run > 1 ? "%02X*%zu" : "%02X", opcode, run);
        if (!out.empty()) out += ' ';
        out += text;
        i += run;
    }
    return out;
}

class Dispatch : public SimTest {
protected:
    // Called first in each test, since drive(0) stands for the drive added here.
    void start_with(Maker maker) {
        add_drive_of(layer, maker);
        start();
    }

    // After a dispatcher failed: the rejection of the last command is kept.
    void expect_last_command_rejected() {
        // In fixed format sense data the low nibble of byte 2 is the sense key, here 5 for an
        // illegal request, and byte 12 is the additional code, here 0x20 for an invalid operation
        // code.
        EXPECT_EQ(drive(0)->sense_area[2] & 0x0F, 0x05);
        EXPECT_EQ(drive(0)->sense_area[12], 0x20);
    }
};

struct GetCase {
    const char *name;
    Getter dispatcher;
    Maker maker;
    // When false, all three output pointers are passed as null; this changes the NEC command
    // count, because the leading probe is then left out.
    bool outputs;
    std::string trail;
    int result;
    // Compared as a whole, so fields the dispatcher must leave alone are listed as untouched.
    Outputs out;
};

// GoogleTest finds this overload through the namespace of GetCase and prints the row's name in a
// failure instead of its raw bytes.
void PrintTo(const GetCase &c, std::ostream *os) { *os << c.name; }

// The fixture already derives from a test class, so the parameter comes in through
// WithParamInterface rather than TestWithParam.
class GetDispatch : public Dispatch, public testing::WithParamInterface<GetCase> {};

// The trail proves the order as well as the outcome. For "FA C9*4" the LG read was rejected once,
// then the NEC probe and three temporary reads were accepted, and nothing followed.
TEST_P(GetDispatch, TriesTheMakersInOrder) {
    const GetCase &c = GetParam();
    start_with(c.maker);
    Outputs out;
    // Without outputs the local struct is never handed over, so those rows expect it to equal
    // none.
    const int result = c.outputs ? c.dispatcher(drive(0), &out.plus_r, &out.plus_r_dl, &out.plus_rw)
                                 : c.dispatcher(drive(0), nullptr, nullptr, nullptr);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(trail(layer.commands()), c.trail);
    EXPECT_EQ(out, c.out);
    // A result of 0 means that no maker's step succeeded, so the sense data must still be that of
    // the final rejected command in the trail.
    if (c.result == 0) expect_last_command_rejected();
}

// Default fields hold the untouched value, so this stands for a call that stored nothing.
const Outputs none{};
const Outputs nec_temporary_read{10, 14, 9};
// Stored for a NEC drive that answers the probe but none of the temporary reads.
const Outputs no_temporary{BOOK_TYPE_NO_TEMPORARY, BOOK_TYPE_NO_TEMPORARY, BOOK_TYPE_NO_TEMPORARY};
// Left by the Plextor step, which reports no DVD+RW setting before it sends anything.
const Outputs plextor_leftover{untouched, untouched, BOOK_TYPE_UNSUPPORTED};

// LG first (0xFA), then NEC (0xC9): the probe, three temporary reads and,
// when none was answered, the probe again.
INSTANTIATE_TEST_SUITE_P(
    Temporary, GetDispatch,
    testing::Values(
        GetCase{"plextor", get_bitset_temporary, Maker::plextor, true, "FA C9*5", 0, none},
        GetCase{"lg", get_bitset_temporary, Maker::lg, true, "FA", 1,
                {0, 14, BOOK_TYPE_UNSUPPORTED}},
        GetCase{"lg_without_outputs", get_bitset_temporary, Maker::lg, false, "FA", 1, none},
        GetCase{"nec", get_bitset_temporary, Maker::nec, true, "FA C9*4", 1, nec_temporary_read},
        GetCase{"nec_without_outputs", get_bitset_temporary, Maker::nec, false, "FA C9*3", 1, none},
        GetCase{"nec_without_temporary", get_bitset_temporary, Maker::nec_without_temporary, true,
                "FA C9*5", 1, no_temporary},
        GetCase{"benq", get_bitset_temporary, Maker::benq, true, "FA C9*5", 0, none},
        GetCase{"plain", get_bitset_temporary, Maker::plain, true, "FA C9*5", 0, none}),
    [](const testing::TestParamInfo<GetCase> &info) { return std::string(info.param.name); });

// Plextor first (0xE9), then the combined NEC reader (0xC9), then BenQ
// (0xFD enter and leave, 0xFF reads).
INSTANTIATE_TEST_SUITE_P(
    Permanent, GetDispatch,
    testing::Values(
        GetCase{"plextor", get_bitset_permanent, Maker::plextor, true, "E9*2", 1,
                {10, 14, BOOK_TYPE_UNSUPPORTED}},
        GetCase{"plextor_without_outputs", get_bitset_permanent, Maker::plextor, false, "E9*2", 1,
                none},
        GetCase{"lg", get_bitset_permanent, Maker::lg, true, "E9 C9*6 FD", 0, plextor_leftover},
        GetCase{"nec", get_bitset_permanent, Maker::nec, true, "E9 C9*5", 1, nec_temporary_read},
        GetCase{"nec_without_outputs", get_bitset_permanent, Maker::nec, false, "E9 C9*4", 1, none},
        GetCase{"nec_without_temporary", get_bitset_permanent, Maker::nec_without_temporary, true,
                "E9 C9*8", 1, {0, 2, 3}},
        GetCase{"benq", get_bitset_permanent, Maker::benq, true,
                "E9 C9*6 FD*3 FF FD*2 FF FD*2 FF FD", 1, {0, 2, 3}},
        GetCase{"benq_without_outputs", get_bitset_permanent, Maker::benq, false,
                "E9 C9*5 FD*3 FF FD*2 FF FD*2 FF FD", 1, none},
        GetCase{"asus_oem_benq", get_bitset_permanent, Maker::asus_benq, true, "E9 C9*6", 0,
                plextor_leftover},
        GetCase{"plain", get_bitset_permanent, Maker::plain, true, "E9 C9*6 FD", 0,
                plextor_leftover}),
    [](const testing::TestParamInfo<GetCase> &info) { return std::string(info.param.name); });

struct SetCase {
    const char *name;
    Setter dispatcher;
    Maker maker;
    int plus_r, plus_r_dl, plus_rw;
    // Reads count too. For "FA C9*9" the NEC part is eight reads, five for the temporary pass and
    // three for the permanent values 0, 2, 3, and then one write, as only DVD+RW changes from 3 to
    // 9.
    std::string trail;
    int result;
};

void PrintTo(const SetCase &c, std::ostream *os) { *os << c.name; }

class SetDispatch : public Dispatch, public testing::WithParamInterface<SetCase> {};

// Checks the commands sent rather than the drive's contents; the round trip test below covers the
// stored values.
TEST_P(SetDispatch, TriesTheMakersInOrder) {
    const SetCase &c = GetParam();
    start_with(c.maker);
    EXPECT_EQ(c.dispatcher(drive(0), c.plus_r, c.plus_r_dl, c.plus_rw), c.result);
    EXPECT_EQ(trail(layer.commands()), c.trail);
    // Holds even where an earlier step partly worked, as in plextor_refused: the NEC commands come
    // last there and are the ones rejected.
    if (c.result == 0) expect_last_command_rejected();
}

// LG first (0xFA read, 0xFC write), then the NEC temporary writer: the
// combined read (0xC9) and one write per media that differs.
INSTANTIATE_TEST_SUITE_P(
    Temporary, SetDispatch,
    testing::Values(
        SetCase{"plextor", set_bitset_temporary, Maker::plextor, 0, 2, 3, "FA C9*6", 0},
        SetCase{"lg", set_bitset_temporary, Maker::lg, 0, 2, 3, "FA FC", 1},
        SetCase{"lg_unchanged", set_bitset_temporary, Maker::lg, 31, 31, 31, "FA FC", 1},
        SetCase{"nec", set_bitset_temporary, Maker::nec, 0, 2, 3, "FA C9*8", 1},
        SetCase{"nec_unchanged", set_bitset_temporary, Maker::nec, 31, 31, 31, "FA C9*5", 1},
        SetCase{"nec_without_temporary", set_bitset_temporary, Maker::nec_without_temporary, 0,
                2, 9, "FA C9*9", 1},
        SetCase{"benq", set_bitset_temporary, Maker::benq, 0, 2, 3, "FA C9*6", 0},
        SetCase{"plain", set_bitset_temporary, Maker::plain, 0, 2, 3, "FA C9*6", 0}),
    [](const testing::TestParamInfo<SetCase> &info) { return std::string(info.param.name); });

// Plextor first (0xE9 reads, then sets), then BenQ (0xFD enter, 0xFE
// writes, 0xFD leave), then the NEC temporary writer (0xC9).
INSTANTIATE_TEST_SUITE_P(
    Permanent, SetDispatch,
    testing::Values(
        SetCase{"plextor", set_bitset_permanent, Maker::plextor, 0, 0, 3, "E9*4", 1},
        SetCase{"plextor_unchanged", set_bitset_permanent, Maker::plextor, 31, 31, 31, "E9*4", 1},
        // DVD-R is refused for DVD+R DL after the DVD+R switch was set; the
        // other makers' commands follow.
        SetCase{"plextor_refused", set_bitset_permanent, Maker::plextor, 0, 2, 3,
                "E9*3 FD C9*6", 0},
        SetCase{"lg", set_bitset_permanent, Maker::lg, 0, 2, 3, "E9 FD C9*6", 0},
        SetCase{"nec", set_bitset_permanent, Maker::nec, 0, 2, 3, "E9 FD C9*8", 1},
        SetCase{"nec_unchanged", set_bitset_permanent, Maker::nec, 31, 31, 31, "E9 FD C9*5", 1},
        SetCase{"benq", set_bitset_permanent, Maker::benq, 0, 2, 3, "E9 FD FE*3 FD", 1},
        SetCase{"benq_unchanged", set_bitset_permanent, Maker::benq, 31, 31, 31, "E9 FD*2", 1},
        SetCase{"asus_oem_benq", set_bitset_permanent, Maker::asus_benq, 0, 2, 3, "E9 C9*6", 0},
        SetCase{"plain", set_bitset_permanent, Maker::plain, 0, 2, 3, "E9 FD C9*6", 0}),
    [](const testing::TestParamInfo<SetCase> &info) { return std::string(info.param.name); });

// The expected outputs can differ from the values set: 31 keeps the current setting, 255 asks for
// the default, and Plextor and LG have no DVD+RW setting.
struct RoundTrip {
    const char *name;
    Maker maker;
    Setter set;
    Getter get;
    int plus_r, plus_r_dl, plus_rw;
    Outputs out;
};

void PrintTo(const RoundTrip &c, std::ostream *os) { *os << c.name; }

class DispatchRoundTrip : public Dispatch, public testing::WithParamInterface<RoundTrip> {};

TEST_P(DispatchRoundTrip, GetReturnsWhatWasSet) {
    const RoundTrip &c = GetParam();
    start_with(c.maker);
    // Stops here on failure, as reading back would then only show the old settings.
    ASSERT_EQ(c.set(drive(0), c.plus_r, c.plus_r_dl, c.plus_rw), 1);
    Outputs out;
    ASSERT_EQ(c.get(drive(0), &out.plus_r, &out.plus_r_dl, &out.plus_rw), 1);
    EXPECT_EQ(out, c.out);
}

// In nec_partly_unchanged only DVD+R DL is written, so 31, 2, 31 reads back as 10, 2, 9. For
// Plextor and BenQ the 255 given for DVD+R DL reads back as 14.
INSTANTIATE_TEST_SUITE_P(
    Makers, DispatchRoundTrip,
    testing::Values(
        RoundTrip{"plextor", Maker::plextor, set_bitset_permanent, get_bitset_permanent, 0, 255, 9,
                  {0, 14, BOOK_TYPE_UNSUPPORTED}},
        RoundTrip{"lg", Maker::lg, set_bitset_temporary, get_bitset_temporary, 2, 3, 9,
                  {2, 3, BOOK_TYPE_UNSUPPORTED}},
        RoundTrip{"nec_temporary", Maker::nec, set_bitset_temporary, get_bitset_temporary, 0, 2, 3,
                  {0, 2, 3}},
        RoundTrip{"nec_permanent", Maker::nec, set_bitset_permanent, get_bitset_permanent, 0, 2, 3,
                  {0, 2, 3}},
        RoundTrip{"nec_partly_unchanged", Maker::nec, set_bitset_temporary, get_bitset_permanent,
                  31, 2, 31, {10, 2, 9}},
        RoundTrip{"benq", Maker::benq, set_bitset_permanent, get_bitset_permanent, 10, 255, 9,
                  {10, 14, 9}}),
    [](const testing::TestParamInfo<RoundTrip> &info) { return std::string(info.param.name); });

// The permanent dispatcher ends in the NEC temporary writer, so setting 0, 0, 0 replaces the
// temporary 10, 9, 14 and must leave the permanent 0, 3, 2 as they are.
TEST_F(Dispatch, NecPermanentSettingIsReachedOnlyThroughItsOwnExport) {
    start_with(Maker::nec);
    auto *nec = layer.drive({0, 0, 0})->find<NecDrive>();
    ASSERT_EQ(set_bitset_permanent(drive(0), 0, 0, 0), 1);
    EXPECT_EQ(nec->temporary(0), 0);
    EXPECT_EQ(nec->permanent(0), 0);
    // Permanent index 0 held 0 beforehand, so indexes 1 and 2 are the ones that would show a stray
    // permanent write.
    EXPECT_EQ(nec->permanent(1), 3);
    EXPECT_EQ(nec->permanent(2), 2);
    // Byte 1 of a NEC command is its mode, and 0x01 is the permanent write.
    for (const auto &entry : layer.commands()) EXPECT_NE(entry.cdb()[1], 0x01) << "permanent write";
}

}  // namespace
}  // namespace kelmora_test
