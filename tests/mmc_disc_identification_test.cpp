/*
 * Scripts a simulated drive and checks the calls that work out what disc is loaded. Each command
 * takes the next queued answer, so a script must follow the order of sending. get_feature_ex sends
 * a sizing request and then a fitted one, or just one if its holder already has a block.
 * determine_disc_type goes through that pair and then reads DVD structure format 0 for book type
 * and layers. get_capacity does all of this before READ CAPACITY, since its rounding depends on
 * the disc type.
 */
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sim_fixture.h"

namespace kelmora_test {
namespace {

using kelmora_sim::check_condition;
using kelmora_sim::good;

// A GET CONFIGURATION answer: Data Length, the current profile, the features.
Bytes configuration(uint16_t current_profile, const Bytes &features = {}) {
    // The header takes eight bytes and the features follow it directly. The current profile is in
    // bytes 6 and 7, high byte first.
    Bytes answer(8 + features.size(), 0);
    answer[6] = static_cast<uint8_t>(current_profile >> 8);
    answer[7] = static_cast<uint8_t>(current_profile);
    std::copy(features.begin(), features.end(), answer.begin() + 8);
    // Data Length does not count its own four bytes: with one eight-byte feature the answer has 16
    // bytes and the field says 12. Code that sizes a buffer from it must add the 4 back.
    const auto data_length = static_cast<uint32_t>(answer.size() - 4);
    for (int i = 0; i < 4; ++i) answer[i] = static_cast<uint8_t>(data_length >> (24 - 8 * i));
    return answer;
}

// Writes the value as four bytes, high byte first, with nothing after it. Tests use it for an
// answer that claims more than it delivers, and read_capacity_answer uses it for a block address.
Bytes data_length_only(uint32_t data_length) {
    return Bytes{static_cast<uint8_t>(data_length >> 24), static_cast<uint8_t>(data_length >> 16),
                 static_cast<uint8_t>(data_length >> 8), static_cast<uint8_t>(data_length)};
}

// READ DVD STRUCTURE format 0: header, then book type byte and layer byte.
Bytes physical_format(uint8_t book_type, int layers) {
    // Four header bytes and 2048 bytes of descriptor. The length field leaves out its own two
    // bytes, hence 2050.
    Bytes answer(2052, 0);
    answer[1] = 0x02;  // Data Length 2050
    answer[2] = 0x08;
    answer[4] = static_cast<uint8_t>(book_type << 4 | 0x01);
    // The layer count is stored less one, from bit 5 upwards: two layers give 1 << 5 | 0x02, which
    // is 0x22.
    answer[6] = static_cast<uint8_t>((layers - 1) << 5 | 0x02);
    return answer;
}

// Always names profile 0x1B, whatever profile the header gives. A test that scripts 0x10 and gets
// a DVD-ROM therefore also shows that the current profile is read from the header and not from
// this list.
const Bytes profile_list_feature{0x00, 0x00, 0x03, 0x04, 0x00, 0x1B, 0x01, 0x00};

// Starts the library in SetUp, so tests can use drive() at once and their first queued answer goes
// to their first command.
class DiscIdentification : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        sim = &layer.add_drive({0, 1, 0}, "SIMDRIVE", "DVDRW SD-1610", "1.00");
        start();
    }

    // The three answers of determine_disc_type: sizing, profile list, format 0.
    void script_disc(uint16_t profile, uint8_t book_type = 0, int layers = 1) {
        // The same list is queued twice because get_feature_ex asks twice: the first answer gives
        // the size of 16 bytes, the second fills a block of that size.
        const Bytes list = configuration(profile, profile_list_feature);
        sim->answer(good(list)).answer(good(list)).answer(good(physical_format(book_type, layers)));
    }

    kelmora_sim::Drive *sim = nullptr;
};

TEST_F(DiscIdentification, GetFeatureAsksForTheOneFeatureIntoTheCallersBuffer) {
    sim->answer(good(configuration(0x1B, {0x01, 0x08, 0x03, 0x04, 'S', 'N', '0', '1'})));
    uint8_t buffer[64] = {};
    // 7 is neither 0 nor 1, so a correct value afterwards proves that the call wrote it.
    int current = 7;
    EXPECT_EQ(get_feature(drive(), 0x0108, buffer, sizeof buffer, &current), 1);
    const auto sent = layer.last_command();
    // The 0x02 in byte 1 asks for a single feature. The feature number 0x0108 follows in bytes 2
    // and 3, and the buffer size 64 is in bytes 7 and 8 as 0x0040.
    EXPECT_EQ(sent.cdb(), (Bytes{0x46, 0x02, 0x01, 0x08, 0, 0, 0, 0x00, 0x40, 0}));
    EXPECT_EQ(sent.direction(), Direction::in);
    EXPECT_EQ(sent.length, 64u);
    EXPECT_EQ(current, 1);
    // Index 12 is the first byte of feature data: eight bytes of header and four of descriptor
    // come before it.
    EXPECT_EQ(buffer[12], 'S');
}

TEST_F(DiscIdentification, GetFeatureReportsADescriptorOnlyWhenDataLengthReachesFive) {
    // A Data Length of 4 covers just the rest of the header, 5 is the first value that reaches
    // into a descriptor. The current flag is judged apart from that: the first row gives result 0
    // but current 1. In 0x03 only bit 0 counts. 0x80000000 is negative as a signed int and must
    // not pass as a large length.
    const struct {
        uint32_t data_length;
        uint8_t flags;  // byte 10: the descriptor's Current bit
        int result, current;
    } cases[] = {
        {4, 0x01, 0, 1}, {5, 0x00, 1, 0}, {12, 0x03, 1, 1}, {0x80000000u, 0x01, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.data_length);
        Bytes answer = data_length_only(c.data_length);
        answer.resize(16, 0);
        answer[10] = c.flags;
        sim->answer(good(answer));
        uint8_t buffer[16] = {};
        int current = 7;
        EXPECT_EQ(get_feature(drive(), 0x0000, buffer, sizeof buffer, &current), c.result);
        EXPECT_EQ(current, c.current);
    }
}

TEST_F(DiscIdentification, GetFeatureWithoutBufferUsesItsOwn2048Bytes) {
    sim->answer(good(configuration(0x10, profile_list_feature)));
    int current = 7;
    // The length 12 is ignored when there is no buffer: the request asks for 2048 bytes, 0x0800 in
    // bytes 7 and 8.
    EXPECT_EQ(get_feature(drive(), 0x0000, nullptr, 12, &current), 1);
    EXPECT_EQ(layer.last_command().cdb(), (Bytes{0x46, 0x02, 0x00, 0x00, 0, 0, 0, 0x08, 0x00, 0}));
    EXPECT_EQ(layer.last_command().length, 2048u);
    EXPECT_EQ(current, 1);
}

TEST_F(DiscIdentification, GetFeatureOnARejectingDriveReportsNothing) {
    sim->answer(kelmora_sim::invalid_field_in_cdb());
    int current = 7;
    // On failure the flag is set to 0 and not left alone. The next call passes a null pointer for
    // it, which must be accepted.
    EXPECT_EQ(get_feature(drive(), 0x0108, nullptr, 0, &current), 0);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(get_feature(drive(), 0x0108, nullptr, 0, nullptr), 0);  // the drive's fallback rejects
    EXPECT_EQ(layer.commands().size(), 2u);
}

// A buffer or holder that still holds an earlier answer with the feature
// present is not read again after a failed command.
const kelmora_sim::Answer failed_configurations[] = {
    kelmora_sim::invalid_field_in_cdb(),
    kelmora_sim::host_adapter_status(HASTAT_SEL_TO),
    kelmora_sim::target_status(STATUS_BUSY),
    kelmora_sim::refused(SS_NO_DEVICE),
};

TEST_F(DiscIdentification, GetFeatureAfterAFailedCommandIgnoresAnEarlierAnswerInTheBuffer) {
    const Bytes present = configuration(0x1B, {0x01, 0x08, 0x03, 0x04, 'S', 'N', '0', '1'});
    for (const auto &failure : failed_configurations) {
        // The first call fills the buffer with a present and current feature. If the second one
        // looked at the buffer after its command failed, it would report 1 again.
        sim->answer(good(present)).answer(failure);
        unsigned char buffer[64] = {};
        int current = 7;
        ASSERT_EQ(get_feature(drive(), 0x0108, buffer, sizeof buffer, &current), 1);
        ASSERT_EQ(current, 1);
        // Leaves only the failing call in the log, so one entry means that it was neither repeated
        // nor replaced by another request.
        layer.clear_log();
        EXPECT_EQ(get_feature(drive(), 0x0108, buffer, sizeof buffer, &current), 0)
            << drive_outcome_to_string(drive());
        EXPECT_EQ(current, 0);
        ASSERT_EQ(layer.commands().size(), 1u);
        EXPECT_EQ(layer.last_command().cdb(), (Bytes{0x46, 0x02, 0x01, 0x08, 0, 0, 0, 0x00, 0x40, 0}));
    }
}

TEST_F(DiscIdentification, GetFeatureExAfterAFailedCommandIgnoresTheHoldersEarlierAnswer) {
    const Bytes present = configuration(0x1B, profile_list_feature);
    for (const auto &failure : failed_configurations) {
        // Three answers for two calls: the first call needs sizing and filling, the second finds a
        // block in the holder and sends one request, which fails.
        sim->answer(good(present)).answer(good(present)).answer(failure);
        GET_DATA_STRUCT holder;
        ASSERT_EQ(get_feature_ex(drive(), 0x0000, &holder), 1);
        ASSERT_EQ(holder.current_profile, 0x1B);
        layer.clear_log();
        EXPECT_EQ(get_feature_ex(drive(), 0x0000, &holder), 0) << drive_outcome_to_string(drive());
        // The profile goes back to 0, although the block may still contain the old header with
        // 0x1B.
        EXPECT_EQ(holder.current_profile, 0);
        EXPECT_EQ(holder.length, 16);  // the block stays the holder's
        ASSERT_EQ(layer.commands().size(), 1u);
        // The allocation length is the 16 bytes of the existing block, so the failing call did
        // skip the sizing request.
        EXPECT_EQ(layer.last_command().cdb(), (Bytes{0x46, 0x02, 0x00, 0x00, 0, 0, 0, 0x00, 0x10, 0}));
    }
}

TEST_F(DiscIdentification, HolderStartsEmptyAndItsDestructorFreesOnlyAKnownLengthBlock) {
    // Raw storage with placement new lets the test run the destructor by hand, with no automatic
    // second run at the end of the scope.
    alignas(GET_DATA_STRUCT) unsigned char storage[sizeof(GET_DATA_STRUCT)];
    auto *holder = new (storage) GET_DATA_STRUCT;
    EXPECT_EQ(holder->data, nullptr);
    EXPECT_EQ(holder->length, 0);

    // A block of unknown length is not the holder's: freeing this stack array
    // would crash, or be reported by the sanitizer.
    unsigned char not_from_the_heap[8] = {};
    holder->data = not_from_the_heap;
    holder->length = 0;
    holder->~GET_DATA_STRUCT();
}

// Built at the project's optimisation like the library, where the clears of
// an ending object are easily optimised away.
TEST_F(DiscIdentification, DestructorLeavesTheHolderClearedSoASecondCallFreesNothing) {
    const Bytes answer = configuration(0x1B, profile_list_feature);
    sim->answer(good(answer)).answer(good(answer));
    alignas(GET_DATA_STRUCT) unsigned char storage[sizeof(GET_DATA_STRUCT)];
    auto *holder = new (storage) GET_DATA_STRUCT;
    ASSERT_EQ(get_feature_ex(drive(), 0x0000, holder), 1);
    ASSERT_NE(holder->data, nullptr);

    holder->~GET_DATA_STRUCT();
    // Both variables start with values other than the expected ones, so null and 0 can come only
    // from the storage.
    unsigned char *data_after = reinterpret_cast<unsigned char *>(1);
    int32_t length_after = -1;
    // The object's life has ended, so its fields are copied out of the raw storage by offset
    // instead of being read through the holder.
    std::memcpy(&data_after, storage + offsetof(GET_DATA_STRUCT, data), sizeof data_after);
    std::memcpy(&length_after, storage + offsetof(GET_DATA_STRUCT, length), sizeof length_after);
    EXPECT_EQ(data_after, nullptr);
    EXPECT_EQ(length_after, 0);
    // Without the clears this frees the block again, which the allocator
    // or the sanitizer reports.
    holder->~GET_DATA_STRUCT();
}

TEST_F(DiscIdentification, GetFeatureExSizesTheHolderFromTheFirstAnswer) {
    // Data Length is 12, and adding its own four bytes gives the 16 that the second request asks
    // for and that the holder keeps as its length.
    const Bytes answer = configuration(0x2B, profile_list_feature);  // 16 bytes
    sim->answer(good(answer)).answer(good(answer));
    GET_DATA_STRUCT holder;
    EXPECT_EQ(get_feature_ex(drive(), 0x0000, &holder), 1);

    const auto sent = layer.commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].cdb(), (Bytes{0x46, 0x02, 0x00, 0x00, 0, 0, 0, 0x08, 0x00, 0}));
    EXPECT_EQ(sent[0].length, 2048u);
    // The first request offers 2048 bytes because the size is not known yet; this one names
    // exactly the 16 bytes of the new block, 0x0010.
    EXPECT_EQ(sent[1].cdb(), (Bytes{0x46, 0x02, 0x00, 0x00, 0, 0, 0, 0x00, 0x10, 0}));
    EXPECT_EQ(sent[1].length, 16u);
    EXPECT_EQ(sent[1].direction(), Direction::in);
    ASSERT_EQ(holder.length, 16);
    EXPECT_EQ(Bytes(holder.data, holder.data + holder.length), answer);
    EXPECT_EQ(holder.current_profile, 0x2B);
}

TEST_F(DiscIdentification, GetFeatureExReusesAFilledHolderAndCutsALongerAnswer) {
    const Bytes first = configuration(0x1B, profile_list_feature);
    sim->answer(good(first)).answer(good(first));
    GET_DATA_STRUCT holder;
    ASSERT_EQ(get_feature_ex(drive(), 0x0000, &holder), 1);
    layer.clear_log();

    // Eight header bytes and twelve of features make 20, four more than the block left by the
    // first call.
    Bytes longer = configuration(0xFFFF, {0x00, 0x00, 0x03, 0x08, 0x00, 0x1A, 0x01, 0x00,
                                           0x00, 0x1B, 0x00, 0x00});
    sim->answer(good(longer));
    EXPECT_EQ(get_feature_ex(drive(), 0x0000, &holder), 1);
    ASSERT_EQ(layer.commands().size(), 1u);
    EXPECT_EQ(layer.last_command().cdb(), (Bytes{0x46, 0x02, 0x00, 0x00, 0, 0, 0, 0x00, 0x10, 0}));
    // The block does not grow: the first 16 bytes are kept and the rest is cut off. The profile is
    // still right, because it lies in the header.
    EXPECT_EQ(holder.length, 16);
    EXPECT_EQ(Bytes(holder.data, holder.data + 16), Bytes(longer.begin(), longer.begin() + 16));
    EXPECT_EQ(holder.current_profile, 0xFFFF);
}

TEST_F(DiscIdentification, GetFeatureExRefusesASizingAnswerItCannotTrust) {
    // The size is Data Length plus 4. 3 gives 7, less than the eight-byte header. 0xFFFC gives
    // 0x10000, which two bytes cannot carry. 0xFFFFFFFC gives 0 after the wrap, and 0x7FFFFFFF
    // gives 0x80000003, negative as a signed int.
    const struct {
        const char *why;
        kelmora_sim::Answer sizing;
    } cases[] = {
        {"rejected", kelmora_sim::invalid_opcode()},
        {"shorter than a header", good(data_length_only(3))},
        {"one byte over a 16-bit allocation length", good(data_length_only(0xFFFC))},
        {"wraps the length to 0 in 32 bits", good(data_length_only(0xFFFFFFFC))},
        {"negative as a signed length", good(data_length_only(0x7FFFFFFF))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        layer.clear_log();
        sim->answer(c.sizing);
        GET_DATA_STRUCT holder;
        // Set beforehand so that the 0 expected below shows a reset and not just the starting
        // value.
        holder.current_profile = 0x1B;
        EXPECT_EQ(get_feature_ex(drive(), 0x0000, &holder), 0);
        // One command: after a sizing answer it rejects, the call sends no second request and
        // gives the holder no block.
        EXPECT_EQ(layer.commands().size(), 1u);
        EXPECT_EQ(holder.data, nullptr);
        EXPECT_EQ(holder.length, 0);
        EXPECT_EQ(holder.current_profile, 0);
    }
}

TEST_F(DiscIdentification, GetFeatureExTakesTheLargestSizeAnAllocationLengthCarries) {
    // 0xFFFB plus 4 is 0xFFFF, the largest value that fits the two-byte allocation length. One
    // more is refused, as the table of rejected sizes shows.
    Bytes full = data_length_only(0xFFFB);
    full.resize(0xFFFF, 0);
    full[7] = 0x2B;
    sim->answer(good(data_length_only(0xFFFB))).answer(good(full));
    GET_DATA_STRUCT holder;
    EXPECT_EQ(get_feature_ex(drive(), 0x0000, &holder), 1);
    EXPECT_EQ(holder.length, 0xFFFF);
    EXPECT_EQ(layer.last_command().cdb(), (Bytes{0x46, 0x02, 0x00, 0x00, 0, 0, 0, 0xFF, 0xFF, 0}));
    EXPECT_EQ(holder.current_profile, 0x2B);
}

TEST_F(DiscIdentification, GetFeatureExLeavesACallerHolderOfUnusableLengthAlone) {
    // Four bytes cannot hold the eight-byte header, so the call must give up before sending
    // anything. The bytes look like a Data Length of 0x40, which must not be taken for an answer.
    unsigned char block[4] = {0, 0, 0, 0x40};
    GET_DATA_STRUCT holder;
    holder.data = block;
    holder.length = 4;
    EXPECT_EQ(get_feature_ex(drive(), 0x0000, &holder), 0);
    EXPECT_TRUE(layer.commands().empty());
    EXPECT_EQ(holder.current_profile, 0);
    holder.data = nullptr;  // the stack block is not the holder's to free
}

TEST_F(DiscIdentification, GetFeatureExAsksALargerCallerHolderForTheLow16BitsOfItsLength) {
    const Bytes answer = configuration(0x1B, profile_list_feature);
    sim->answer(good(answer));
    GET_DATA_STRUCT holder;
    // The low 16 bits of 0x10010 are 0x0010, so the drive is asked for 16 bytes, while the layer
    // is still told the full length of the buffer.
    holder.length = 0x10010;
    // The block comes from the heap and its length is set, so the holder's destructor frees it and
    // the test must not.
    holder.data = static_cast<unsigned char *>(std::calloc(holder.length, 1));
    ASSERT_NE(holder.data, nullptr);
    EXPECT_EQ(get_feature_ex(drive(), 0x0000, &holder), 1);
    ASSERT_EQ(layer.commands().size(), 1u);
    EXPECT_EQ(layer.last_command().cdb(), (Bytes{0x46, 0x02, 0x00, 0x00, 0, 0, 0, 0x00, 0x10, 0}));
    EXPECT_EQ(layer.last_command().length, 0x10010u);
    EXPECT_EQ(holder.current_profile, 0x1B);
}

TEST_F(DiscIdentification, ProfileAndBookTypeGiveTheDiscTypeCode) {
    // Profile 0x10 is the one where the book type decides: 2 makes it a DVD-R, 3 a DVD-RW, and 0
    // or 10 leave a DVD-ROM. The last row, 0x110, has the low byte of a DVD-ROM and checks that
    // the high byte of the profile is not dropped.
    const struct {
        uint16_t profile;
        uint8_t book_type;
        int disc_type;
    } cases[] = {
        {0x10, 2, DISC_TYPE_DVD_R},      {0x10, 3, DISC_TYPE_DVD_RW},
        {0x10, 0, DISC_TYPE_DVD_ROM},    {0x10, 10, DISC_TYPE_DVD_ROM},
        {0x11, 0, DISC_TYPE_DVD_R},      {0x15, 0, DISC_TYPE_DVD_R},
        {0x16, 0, DISC_TYPE_DVD_R},      {0x13, 0, DISC_TYPE_DVD_RW},
        {0x14, 0, DISC_TYPE_DVD_RW},     {0x1B, 0, DISC_TYPE_DVD_PLUS_R},
        {0x1A, 0, DISC_TYPE_DVD_PLUS_RW}, {0x2B, 0, DISC_TYPE_DVD_PLUS_R_DL},
        {0x12, 0, DISC_TYPE_DVD_RAM},    {0x08, 0, DISC_TYPE_CD_ROM},
        {0x09, 0, DISC_TYPE_CD_R},       {0x0A, 0, DISC_TYPE_CD_RW},
        // The book type counts for a pressed disc only.
        {0x1B, 2, DISC_TYPE_DVD_PLUS_R}, {0x11, 3, DISC_TYPE_DVD_R},
        {0x00, 2, DISC_TYPE_UNKNOWN},    {0x0B, 0, DISC_TYPE_UNKNOWN},
        {0x0F, 0, DISC_TYPE_UNKNOWN},    {0x17, 0, DISC_TYPE_UNKNOWN},
        {0x2A, 0, DISC_TYPE_UNKNOWN},    {0x40, 0, DISC_TYPE_UNKNOWN},
        {0x110, 0, DISC_TYPE_UNKNOWN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "profile 0x" << std::hex << c.profile << " book type "
                                        << int{c.book_type});
        script_disc(c.profile, c.book_type);
        // Starting from -1 shows that both values are written in each round, also where the type
        // comes out as unknown.
        int disc_type = -1, book_type = -1;
        EXPECT_EQ(determine_disc_type(drive(), &disc_type, &book_type, nullptr), 1);
        EXPECT_EQ(disc_type, c.disc_type);
        EXPECT_EQ(book_type, c.book_type);
    }
}

TEST_F(DiscIdentification, DetermineDiscTypeSendsItsThreeCommandsWhateverIsAsked) {
    script_disc(0x2B, 0xE, 2);
    // All three output pointers may be null. The commands are sent all the same, so a script needs
    // its three answers whatever the caller asks for.
    EXPECT_EQ(determine_disc_type(drive(), nullptr, nullptr, nullptr), 1);
    const auto sent = layer.commands();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].cdb(), (Bytes{0x46, 0x02, 0x00, 0x00, 0, 0, 0, 0x08, 0x00, 0}));
    EXPECT_EQ(sent[1].cdb(), (Bytes{0x46, 0x02, 0x00, 0x00, 0, 0, 0, 0x00, 0x10, 0}));
    EXPECT_EQ(sent[2].cdb(), (Bytes{0xAD, 0, 0, 0, 0, 0, 0, 0x00, 0x08, 0x08}));
    // 2056 is 0x0808, which is why bytes 8 and 9 of the command are both 0x08. It leaves room for
    // the 2052 bytes that the scripted answer has.
    EXPECT_EQ(sent[2].length, 2056u);
    EXPECT_EQ(sent[2].direction(), Direction::in);

    // The first call used up its answers, so the second needs a script of its own.
    script_disc(0x2B, 0xE, 2);
    int disc_type = -1, book_type = -1, layers = -1;
    determine_disc_type(drive(), &disc_type, &book_type, &layers);
    EXPECT_EQ(disc_type, DISC_TYPE_DVD_PLUS_R_DL);
    EXPECT_EQ(book_type, 0xE);
    EXPECT_EQ(layers, 2);
}

TEST_F(DiscIdentification, WithoutDvdStructureTheDiscHasBookTypeZeroAndOneLayer) {
    const Bytes list = configuration(0x09, profile_list_feature);
    // Both configuration requests succeed and only the DVD structure is rejected, as for a CD. The
    // call still returns 1 and keeps the type found from the profile.
    sim->answer(good(list)).answer(good(list)).answer(check_condition(0x05, 0x30, 0x02));
    int disc_type = -1, book_type = -1, layers = -1;
    EXPECT_EQ(determine_disc_type(drive(), &disc_type, &book_type, &layers), 1);
    EXPECT_EQ(disc_type, DISC_TYPE_CD_R);
    EXPECT_EQ(book_type, 0);
    EXPECT_EQ(layers, 1);

    // Nothing answers at all: no current profile either.
    sim->answer_n(3, kelmora_sim::medium_not_present());
    determine_disc_type(drive(), &disc_type, &book_type, &layers);
    // The variable still held the CD-R code from the call before, so the unknown code must have
    // been written by this one.
    EXPECT_EQ(disc_type, DISC_TYPE_UNKNOWN);
    EXPECT_EQ(layers, 1);
}

TEST_F(DiscIdentification, ReadDvdStructureSendsTheLowBytesOfFormatAndLayer) {
    sim->answer(good({0x08, 0x02})).answer(kelmora_sim::invalid_field_in_cdb());
    uint8_t buffer[2056] = {};
    // Both numbers are too wide for their one-byte fields: layer 0x101 is sent as 0x01 in byte 6
    // and format 0x111 as 0x11 in byte 7.
    EXPECT_EQ(read_dvd_structure(drive(), 0x111, 0x101, buffer), 1);
    EXPECT_EQ(layer.last_command().cdb(), (Bytes{0xAD, 0, 0, 0, 0, 0, 0x01, 0x11, 0x08, 0x08}));
    EXPECT_EQ(layer.last_command().length, 2056u);
    EXPECT_EQ(buffer[0], 0x08);
    EXPECT_EQ(read_dvd_structure(drive(), 0x0E, 0, buffer), 0);
}

TEST_F(DiscIdentification, ReadDvdStructureExSendsEveryFieldGiven) {
    sim->answer(good()).answer(kelmora_sim::invalid_field_in_cdb());
    uint8_t buffer[0x104] = {};
    // The address 0x01020304 goes high byte first into bytes 2 to 5, the layer into byte 6, the
    // format into byte 7, and the length 0x104 into bytes 8 and 9. All differ from zero, so a
    // field that is left out shows.
    EXPECT_EQ(read_dvd_structure_ex(drive(), 0x0D, 1, 0x01020304, buffer, 0x104), 1);
    EXPECT_EQ(layer.last_command().cdb(),
              (Bytes{0xAD, 0, 0x01, 0x02, 0x03, 0x04, 0x01, 0x0D, 0x01, 0x04}));
    EXPECT_EQ(layer.last_command().length, 0x104u);
    EXPECT_EQ(read_dvd_structure_ex(drive(), 0x0D, 0, 2, buffer, 0x104), 0);
}

TEST_F(DiscIdentification, DiscInformationAndFormatCapacitiesCarryTheAllocationLength) {
    // The two commands differ in the opcode alone, so one loop covers both through a function
    // pointer. The length 0x122 has two different, nonzero bytes, which exposes a swapped or
    // missing half.
    const struct {
        const char *name;
        int (*send)(DRIVE_STRUCT *, unsigned char *, int);
        uint8_t opcode;
    } commands[] = {
        {"read_disc_information", read_disc_information, 0x51},
        {"read_format_capacity", read_format_capacity, 0x23},
    };
    for (const auto &c : commands) {
        SCOPED_TRACE(c.name);
        sim->answer(good({0x00, 0x20, 0x0E})).answer(kelmora_sim::medium_not_present());
        uint8_t buffer[0x122] = {};
        EXPECT_EQ(c.send(drive(), buffer, 0x122), 1);
        EXPECT_EQ(layer.last_command().cdb(), (Bytes{c.opcode, 0, 0, 0, 0, 0, 0, 0x01, 0x22, 0}));
        EXPECT_EQ(layer.last_command().length, 0x122u);
        EXPECT_EQ(layer.last_command().direction(), Direction::in);
        EXPECT_EQ(buffer[2], 0x0E);
        // The second queued answer is a rejection, which must turn the result into 0.
        EXPECT_EQ(c.send(drive(), buffer, 0x122), 0);
    }
}

Bytes read_capacity_answer(uint32_t last_block) {
    // The address of the last block comes first, then the block length. The resize adds zeros, and
    // 0x08 in byte 6 makes the length 0x0800.
    Bytes answer = data_length_only(last_block);
    answer.resize(8);
    answer[6] = 0x08;  // block length 2048
    return answer;
}

TEST_F(DiscIdentification, CapacityIsRoundedToSixteenBlocksExceptOnCds) {
    // On a CD the drive's value is passed on as it is, so 0xFFFFFFFF comes back as -1. Elsewhere
    // 95 goes up to 96, while 96 and 0 are already multiples of 16. For 0x7FFFFFF1 the next
    // multiple would be 0x80000000, too big for an int. 0xFFFFFFFF is -1, which divided by 16
    // gives 0, and one step up is 16; 0xFFFFFFEF is -17, which gives -1 and then 0.
    const struct {
        uint16_t profile;
        uint32_t last_block;
        int capacity;
    } cases[] = {
        {0x09, 95, 95},
        {0x08, 1001, 1001},
        {0x0A, 0xFFFFFFFF, -1},
        {0x1B, 95, 96},
        {0x1B, 96, 96},
        {0x1B, 2295103, 2295104},
        {0x00, 95, 96},  // an unknown disc counts as a DVD
        {0x10, 0, 0},
        // The next multiple of 16 would not fit an int: the drive's value stays.
        {0x1B, 0x7FFFFFF1, 0x7FFFFFF1},
        {0x1B, 0x7FFFFFFF, 0x7FFFFFFF},
        {0x1B, 0x7FFFFFEF, 0x7FFFFFF0},
        // An address above 2^31 reads as negative and rounds toward zero first.
        {0x1B, 0xFFFFFFFF, 16},
        {0x1B, 0xFFFFFFEF, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "profile 0x" << std::hex << c.profile << " last block 0x"
                                        << c.last_block);
        layer.clear_log();
        // Queued before the capacity answer because get_capacity identifies the disc first; in the
        // other order the capacity bytes would be taken for a configuration.
        script_disc(c.profile);
        sim->answer(good(read_capacity_answer(c.last_block)));
        int capacity = 12345;
        EXPECT_EQ(get_capacity(drive(), &capacity), 1);
        EXPECT_EQ(capacity, c.capacity);
        const auto sent = layer.commands();
        // Three commands for the disc type and one for the capacity. The log is cleared in each
        // round, so the count does not add up over the cases.
        ASSERT_EQ(sent.size(), 4u);
        EXPECT_EQ(sent[3].cdb(), (Bytes{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(sent[3].length, 8u);
        EXPECT_EQ(sent[3].direction(), Direction::in);
    }
}

TEST_F(DiscIdentification, FailedReadCapacityLeavesTheCapacityAlone) {
    script_disc(0x1B);
    // Identification succeeds and only the fourth command fails, so this covers the capacity step
    // itself. The caller's variable must keep its value, unlike the current flag of get_feature,
    // which is set to 0 on failure.
    sim->answer(kelmora_sim::medium_not_present());
    int capacity = 12345;
    EXPECT_EQ(get_capacity(drive(), &capacity), 0);
    EXPECT_EQ(capacity, 12345);
}

}  // namespace
}  // namespace kelmora_test
