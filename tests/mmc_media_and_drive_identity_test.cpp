/*
 * Checks the calls that read identity data from a disc or drive: manufacturer identifier, serial
 * number, writer information and ATIP block. Every test queues raw answers on the simulated drive
 * in the order in which the call will ask for them, runs the call, then compares the return value
 * and the caller's memory, and in many cases the logged command bytes too. Buffers are often
 * prefilled with 'x', so that an untouched byte can be told from a written NUL. The log grows
 * during a test, so loops that count its commands clear it on every pass.
 */
#include <algorithm>
#include <cstring>
#include <string>

#include "sim_fixture.h"

namespace kelmora_test {
namespace {

using kelmora_sim::good;

// A DVD structure answer with `bytes` placed at byte `at`.
Bytes structure_with(size_t at, const std::string &bytes) {
    Bytes answer(2052, 0);
    answer[1] = 0x02;
    // The copy is unchecked: `at` plus the number of bytes must not exceed 2052.
    std::copy(bytes.begin(), bytes.end(), answer.begin() + static_cast<long>(at));
    return answer;
}

// ADIP layout: manufacturer at 23-30, media type at 31-33, revision at 34.
Bytes adip(const std::string &manufacturer, const std::string &media_type, uint8_t revision) {
    std::string fields = manufacturer;
    // Resizing pads a short name with NULs and cuts a long one, so the next field starts at its
    // fixed offset: "ABC" becomes ABC and five NULs, and the media type still lands on byte 23 + 8
    // = 31.
    fields.resize(8, '\0');
    fields += media_type;
    fields.resize(11, '\0');
    fields += static_cast<char>(revision);
    return structure_with(23, fields);
}

// Pre-recorded layout: field 3 holds the first half at 21-26, field 4 the
// second at 29-34, each behind its field ID.
Bytes pre_recorded(const std::string &first, const std::string &second) {
    // Sixteen bytes placed at 20 cover 20 to 35, so index 0 is the ID at byte 20 and index 8 the
    // ID at byte 28.
    std::string fields(16, '\0');
    fields[0] = 3;
    fields[8] = 4;
    // As many characters are replaced as are inserted, so the string keeps its sixteen bytes. A
    // half may have six characters at most; a seventh would land on the reserved byte behind it.
    fields.replace(1, first.size(), first);
    fields.replace(9, second.size(), second);
    return structure_with(20, fields);
}

// The last two bytes are the allocation length, 0x0808 = 2056, the same figure the tests expect as
// transfer length. Comparing with this vector also checks that the command has ten bytes.
Bytes read_dvd_structure_cdb(uint8_t format, uint8_t address = 0) {
    return {0xAD, 0, 0, 0, 0, address, 0, format, 0x08, 0x08};
}

// Fixture with one scripted drive, which is added before start() runs. The tests queue answers
// through `sim` and read the sent commands back from `layer`.
class MediaAndDriveIdentity : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        sim = &layer.add_drive({0, 1, 0}, "SIMDRIVE", "DVDRW SD-1610", "1.00");
        start();
        std::memset(text, 'x', sizeof text);
    }

    // The three answers of determine_disc_type for a current profile.
    void script_disc(uint16_t profile) {
        // The length field says 4 because four bytes follow it: the list ends after the current
        // profile and names no features. Profile 0x001B is stored high byte first, as 0x00, 0x1B.
        const Bytes list{0, 0, 0, 4, 0, 0, static_cast<uint8_t>(profile >> 8),
                         static_cast<uint8_t>(profile)};
        Bytes physical(2052, 0);
        // These must be queued before the answers a test adds itself, since identification runs
        // first and uses them up.
        sim->answer(good(list)).answer(good(list)).answer(good(physical));
    }

    std::vector<Bytes> cdbs_after_identification() const {
        std::vector<Bytes> out;
        const auto sent = layer.commands();
        // The first three commands belong to the identification scripted by script_disc. The
        // result is right only if the log was empty before the call; with fewer than three
        // commands it is an empty list.
        for (size_t i = 3; i < sent.size(); ++i) out.push_back(sent[i].cdb());
        return out;
    }

    kelmora_sim::Drive *sim = nullptr;
    char text[32];
};

TEST_F(MediaAndDriveIdentity, AdipIdentifierOfAPlusDisc) {
    const struct {
        const char *manufacturer, *media_type;
        uint8_t revision;
        const char *expected;
    } cases[] = {
        {"ABCDEFGH", "R02", 0x01, "ABCDEFGH-R02-01"},
        {"ABCDEFGH", "R02", 0x1A, "ABCDEFGH-R02-1:"},
        {"ABCDEFGH", "R02", 0x9F, "ABCDEFGH-R02-9?"},
        {"ABCDEFGH", "R02", 0xA0, "ABCDEFGH-R02-:0"},
        {"ABCDEFGH", "R02", 0xFF, "ABCDEFGH-R02-??"},
        {"ABC", "R02", 0x01, "ABC-R02-01"},
        {"ABCDEFGH", "R", 0x10, "ABCDEFGH-R-10"},
        {"", "R02", 0x01, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        layer.clear_log();
        script_disc(0x1B);
        sim->answer(good(adip(c.manufacturer, c.media_type, c.revision)));
        EXPECT_EQ(get_manufacturer_id(drive(), text), 1);
        EXPECT_STREQ(text, c.expected);
        EXPECT_EQ(text[16], 'x');  // sixteen bytes at most
        // One read is enough even in the row with the empty manufacturer: an answer that arrives
        // but holds no name does not lead to the format 0 read.
        EXPECT_EQ(cdbs_after_identification(), std::vector<Bytes>{read_dvd_structure_cdb(0x11)});
        EXPECT_EQ(layer.last_command().length, 2056u);
    }
}

TEST_F(MediaAndDriveIdentity, PreRecordedIdentifierOfAMinusDiscJoinsItsHalves) {
    const struct {
        uint16_t profile;
        const char *first, *second, *expected;
    } cases[] = {
        {0x11, "ABCDEF", "GHIJKL", "ABCDEFGHIJKL"},
        {0x14, "ABC", "DEF", "ABCDEF"},
        {0x10, "ABCDEF", "", "ABCDEF"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        layer.clear_log();
        script_disc(c.profile);
        // The 'Z' bytes set below would show up as "ABCDEFZGHIJKLZ" if a half were taken as seven
        // characters long. In the row with "ABC" and "DEF" the NUL padding between the halves has
        // to vanish as well.
        Bytes answer = pre_recorded(c.first, c.second);
        answer[27] = 'Z';  // reserved bytes end each half
        answer[35] = 'Z';
        sim->answer(good(answer));
        EXPECT_EQ(get_manufacturer_id(drive(), text), 1);
        EXPECT_STREQ(text, c.expected);
        EXPECT_EQ(cdbs_after_identification(), std::vector<Bytes>{read_dvd_structure_cdb(0x0E)});
    }
}

TEST_F(MediaAndDriveIdentity, MinusDiscWithoutPreRecordedInformationFallsBackToFormatZero) {
    script_disc(0x11);
    // The format 0 answer is read with the same field positions as the ADIP one, so the same
    // helper builds it.
    sim->answer(kelmora_sim::invalid_field_in_cdb()).answer(good(adip("MAKER", "T01", 0x02)));
    EXPECT_EQ(get_manufacturer_id(drive(), text), 1);
    EXPECT_STREQ(text, "MAKER-T01-02");
    EXPECT_EQ(cdbs_after_identification(),
              (std::vector<Bytes>{read_dvd_structure_cdb(0x0E), read_dvd_structure_cdb(0x00)}));
}

TEST_F(MediaAndDriveIdentity, PressedDvdWithNeitherStructureLeavesTheTextAsItWas) {
    script_disc(0x10);
    sim->answer_n(2, kelmora_sim::invalid_field_in_cdb());
    EXPECT_EQ(get_manufacturer_id(drive(), text), 1);
    // The call reports 1 although it wrote nothing. All 32 bytes are compared by length, because
    // the untouched buffer has no terminator to stop at.
    EXPECT_EQ(std::string(text, sizeof text), std::string(sizeof text, 'x'));
}

// Unlike the pressed DVD above, these profiles have the text cleared. They also ask for format
// 0x11 first, not 0x0E.
TEST_F(MediaAndDriveIdentity, OtherDiscsWithNeitherStructureGetTheEmptyText) {
    for (uint16_t profile : {0x09, 0x00, 0x12}) {
        SCOPED_TRACE(profile);
        layer.clear_log();
        script_disc(profile);
        sim->answer_n(2, kelmora_sim::check_condition(0x05, 0x30, 0x02));
        EXPECT_EQ(get_manufacturer_id(drive(), text), 1);
        EXPECT_STREQ(text, "");
        EXPECT_EQ(cdbs_after_identification(),
                  (std::vector<Bytes>{read_dvd_structure_cdb(0x11), read_dvd_structure_cdb(0x00)}));
    }
}

// GET CONFIGURATION answer with the serial number feature: its Additional
// Length, then the characters.
Bytes serial_feature(uint8_t additional_length, const std::string &characters) {
    // Counts what follows the four length bytes: four more header bytes, four of the feature's own
    // header, then the characters. Eight characters give 16; 255 give 263 = 0x0107, which needs
    // the high byte. The Additional Length is passed in separately so that a case can make it
    // disagree with the real count.
    const size_t data_length = 8 + characters.size();
    Bytes answer{0, 0, static_cast<uint8_t>(data_length >> 8), static_cast<uint8_t>(data_length),
                 0, 0, 0x00, 0x1B, 0x01, 0x08, 0x03, additional_length};
    answer.resize(12 + characters.size());
    std::copy(characters.begin(), characters.end(), answer.begin() + 12);
    return answer;
}

TEST_F(MediaAndDriveIdentity, SerialNumberTakesAdditionalLengthCharacters) {
    const struct {
        const char *why;
        Bytes answer;
        std::string expected;
    } cases[] = {
        {"eight characters", serial_feature(8, "SN123456"), "SN123456"},
        {"characters behind the length are cut", serial_feature(4, "SN123456"), "SN12"},
        {"at most 127", serial_feature(255, std::string(255, 'S')), std::string(127, 'S')},
        {"no feature", {0, 0, 0, 4, 0, 0, 0x00, 0x1B}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        sim->answer(good(c.answer));
        char serial[130];
        std::memset(serial, 'x', sizeof serial);
        EXPECT_EQ(get_drive_serial_number(drive(), serial), 1);
        EXPECT_EQ(std::string(serial), c.expected);
        // The call fills 128 bytes whatever the length: the characters, then NULs to the end. For
        // "SN12" that is 124 NULs. The two spare bytes of the array let the next check see a write
        // past the 128.
        EXPECT_EQ(std::string(serial + c.expected.size(), 128 - c.expected.size()),
                  std::string(128 - c.expected.size(), '\0'));
        EXPECT_EQ(serial[128], 'x');
        const auto sent = layer.last_command();
        EXPECT_EQ(sent.cdb(), (Bytes{0x46, 0x02, 0x01, 0x08, 0, 0, 0, 0x08, 0x00, 0}));
        EXPECT_EQ(sent.length, 2048u);
    }
}

TEST_F(MediaAndDriveIdentity, SerialNumberOfARejectingDriveIsEmpty) {
    sim->answer(kelmora_sim::invalid_field_in_cdb());
    char serial[128];
    std::memset(serial, 'x', sizeof serial);
    // A rejected command still counts as success here; the caller can only tell from the empty
    // text.
    EXPECT_EQ(get_drive_serial_number(drive(), serial), 1);
    EXPECT_STREQ(serial, "");
}

// A Recording Management Area answer whose bytes 8 on are `identification`.
Bytes rma(const std::string &identification) { return structure_with(8, identification); }

// A run of NULs and spaces counts as one space, also at the start, where one space stays. At the
// end nothing stays. Strings with NULs inside are built with an explicit length, since the plain
// constructor would stop at the first NUL.
TEST_F(MediaAndDriveIdentity, WriterInfoTurnsNulsIntoSpacesAndCollapsesThem) {
    const struct {
        std::string identification;
        const char *expected;
    } cases[] = {
        {std::string("AB\0\0CD", 6), "AB CD"},
        {"  AB   CD  ", " AB CD"},
        {std::string("A \0 B", 5), "A B"},
        {std::string(63, 'W') + "beyond", "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW"},
        {std::string(62, 'W') + "  ", "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        layer.clear_log();
        sim->answer(good(rma(c.identification)));
        char writer[64];
        std::memset(writer, 'x', sizeof writer);
        EXPECT_EQ(get_writer_info(drive(), writer), 1);
        // strnlen keeps the comparison inside the buffer even if the call left no terminator.
        EXPECT_EQ(std::string(writer, strnlen(writer, sizeof writer)), c.expected);
        // Holds for the short texts too, so the last of the 64 bytes is written in every case.
        EXPECT_EQ(writer[63], '\0');
        ASSERT_EQ(layer.commands().size(), 1u);
        EXPECT_EQ(layer.last_command().cdb(), (Bytes{0xAD, 0, 0, 0, 0, 0x62, 0, 0x0D, 0x08, 0x08}));
        EXPECT_EQ(layer.last_command().length, 2056u);
    }
}

// The first read, at address 0x62, counts as empty when its first byte is NUL, even if characters
// follow as in "\0DRIVE". The second read then decides alone: if it is all NUL the call succeeds
// with an empty text, and if it is rejected the call returns 0.
TEST_F(MediaAndDriveIdentity, WriterInfoRetriesAtAddressTwo) {
    const struct {
        const char *why;
        kelmora_sim::Answer first, second;
        int result;
        const char *expected;  // null: buffer untouched
    } cases[] = {
        {"first read rejected", kelmora_sim::invalid_field_in_cdb(), good(rma("DRIVE TWO")), 1,
         "DRIVE TWO"},
        {"first read empty", good(rma(std::string("\0DRIVE", 6))), good(rma("DRIVE TWO")), 1,
         "DRIVE TWO"},
        {"all NUL", good(rma("")), good(rma("")), 1, ""},
        {"second read rejected", good(rma("")), kelmora_sim::invalid_field_in_cdb(), 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        layer.clear_log();
        sim->answer(c.first).answer(c.second);
        char writer[64];
        std::memset(writer, 'x', sizeof writer);
        EXPECT_EQ(get_writer_info(drive(), writer), c.result);
        if (c.expected != nullptr)
            EXPECT_STREQ(writer, c.expected);
        else
            EXPECT_EQ(std::string(writer, 64), std::string(64, 'x'));
        const auto sent = layer.commands();
        // Stops the test here if the retry was not sent, because sent[1] would then lie outside
        // the list.
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[1].cdb(), (Bytes{0xAD, 0, 0, 0, 0, 0x02, 0, 0x0D, 0x08, 0x08}));
    }
}

TEST_F(MediaAndDriveIdentity, ReadWriterInfoDoesWhatGetWriterInfoDoes) {
    sim->answer(good(rma("SIM  WRITER ")));
    char writer[64];
    EXPECT_EQ(read_writer_info(drive(), writer), 1);
    EXPECT_STREQ(writer, "SIM WRITER");
    EXPECT_EQ(layer.last_command().cdb(), (Bytes{0xAD, 0, 0, 0, 0, 0x62, 0, 0x0D, 0x08, 0x08}));
}

Bytes atip_answer() {
    Bytes answer(28);
    // Bytes that differ from one another and from zero make a shifted or shortened copy visible.
    for (size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<uint8_t>(0xA0 + i);
    answer[0] = 0x00;
    answer[1] = 0x1A;  // Data Length 26
    return answer;
}

TEST_F(MediaAndDriveIdentity, AtipBlockHoldsTheDataLengthBytesAndBelongsToTheCaller) {
    const Bytes answer = atip_answer();
    sim->answer(good(answer)).answer(good(answer));
    unsigned char *block = nullptr;
    int length = -1;
    EXPECT_EQ(read_atip(drive(), &block, &length), 1);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(length, 26);
    EXPECT_EQ(Bytes(block, block + 26), Bytes(answer.begin(), answer.begin() + 26));
    // The block is longer than the reported length, with at least four zero bytes behind it.
    // Answer bytes 26 and 27, 0xBA and 0xBB, are not delivered, as the length of 26 is counted
    // from the start of the answer.
    EXPECT_EQ(Bytes(block + 26, block + 30), Bytes(4, 0));
    kelmora_free(block);

    const auto sent = layer.commands();
    ASSERT_EQ(sent.size(), 2u);
    // The length is learned first with a four-byte read; its Data Length then becomes the
    // allocation length of the second, 0x1A = 26.
    EXPECT_EQ(sent[0].cdb(), (Bytes{0x43, 0, 0x04, 0, 0, 0, 0, 0x00, 0x04, 0}));
    EXPECT_EQ(sent[0].length, 4u);
    EXPECT_EQ(sent[1].cdb(), (Bytes{0x43, 0, 0x04, 0, 0, 0, 0, 0x00, 0x1A, 0}));
    EXPECT_EQ(sent[1].length, 26u);
    EXPECT_EQ(sent[1].direction(), Direction::in);
}

TEST_F(MediaAndDriveIdentity, AtipWithoutLengthPointerAndWithFailures) {
    sim->answer(good(atip_answer())).answer(good(atip_answer()));
    unsigned char *block = nullptr;
    EXPECT_EQ(read_atip(drive(), &block, nullptr), 1);
    kelmora_free(block);

    // The second read fails: the block and the length are delivered anyway.
    sim->answer(good(atip_answer())).answer(kelmora_sim::medium_not_present());
    block = nullptr;
    int length = -1;
    EXPECT_EQ(read_atip(drive(), &block, &length), 0);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(length, 26);
    // The block belongs to the caller even though the call returned 0, so it has to be freed here
    // too.
    kelmora_free(block);

    // The header read fails: nothing is allocated.
    sim->answer(kelmora_sim::invalid_field_in_cdb());
    // The address of a local byte serves as a marker: a null pointer could not show whether the
    // call had stored null. It must not be passed to kelmora_free.
    unsigned char untouched = 0;
    block = &untouched;
    length = -1;
    EXPECT_EQ(read_atip(drive(), &block, &length), 0);
    EXPECT_EQ(block, &untouched);
    EXPECT_EQ(length, 0);
}

}  // namespace
}  // namespace kelmora_test
