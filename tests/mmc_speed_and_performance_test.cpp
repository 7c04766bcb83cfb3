/*
 * Checks the speed and performance calls of the library against a simulated drive, by comparing
 * the command bytes, direction, length and data that reach it. A test queues answers on sim, makes
 * a call through drive(), then reads what was sent back from layer. Answers are used up in the
 * order they were queued, so a script has to follow the order in which the library asks. The
 * setters that send a performance descriptor share one table, which runs once with a disc
 * capacity, once without and once with the final command refused.
 */
#include <functional>

#include "sim_fixture.h"

namespace kelmora_test {
namespace {

using kelmora_sim::good;

Bytes be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// The 28-byte performance descriptor as the drive should receive it.
Bytes descriptor(uint8_t flags, uint32_t end_lba, uint32_t read_size, uint32_t write_size) {
    // Flags go in byte 0, and the zeros in bytes 4 to 7 are the start address, block 0. Five
    // four-byte fields follow: 8 + 5 * 4 = 28 bytes.
    Bytes d{flags, 0, 0, 0, 0, 0, 0, 0};
    // Each size is followed by its time of 1000 ms, so the sizes read as kilobytes per second.
    for (uint32_t field : {end_lba, read_size, 1000u, write_size, 1000u}) {
        const Bytes b = be32(field);
        d.insert(d.end(), b.begin(), b.end());
    }
    return d;
}

// SET STREAMING. Bytes 9 and 10 hold the parameter length, 0x001C = 28, which has to agree with
// the size of descriptor().
const Bytes set_streaming_cdb{0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x1C, 0};

class SpeedAndPerformance : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        sim = &layer.add_drive({0, 1, 0}, "SIMDRIVE", "DVDRW SD-1610", "1.00");
        start();
    }

    // What get_capacity reads of a DVD+R whose last block is 2295103: the
    // capacity is then 2295104.
    void script_dvd_plus_r() {
        // A GET CONFIGURATION answer: 0x0C = 12 bytes follow the length field, and the current
        // profile is 0x001B, DVD+R. The profile list feature then names that same profile as
        // current.
        Bytes list{0, 0, 0, 0x0C, 0, 0, 0x00, 0x1B, 0x00, 0x00, 0x03, 0x04, 0x00, 0x1B, 0x01, 0x00};
        Bytes physical(2052, 0);
        physical[4] = 0xA1;
        // The list is queued twice because a sizing request comes before the full one. With the
        // disc structure that makes three answers ahead of the capacity.
        sim->answer(good(list)).answer(good(list)).answer(good(physical));
        // READ CAPACITY returns the address of the last block, not the count, followed by the
        // block size 0x0800 = 2048.
        Bytes capacity = be32(2295103);
        capacity.insert(capacity.end(), {0, 0, 0x08, 0});
        sim->answer(good(capacity));
    }

    kelmora_sim::Drive *sim = nullptr;
};

struct Setter {
    const char *name;
    std::function<int(DRIVE_STRUCT *)> call;
    Bytes sent;  // the descriptor for a capacity of 2295104
    Bytes sent_without_capacity;
};

// The end address differs by setter: the two speed setters send the capacity itself, 2295104,
// while set_streaming sends the last block, 2295103. Without a capacity both send 0, so the
// subtraction must not wrap round to 0xFFFFFFFF. Any nonzero exact argument, 5 or -1, gives flag
// 0x02.
const Setter setters[] = {
    {"set_read_speed 706", [](DRIVE_STRUCT *d) { return set_read_speed(d, 706); },
     descriptor(0x00, 2295104, 706, 22000), descriptor(0x00, 0, 706, 22000)},
    {"set_write_speed 706", [](DRIVE_STRUCT *d) { return set_write_speed(d, 706); },
     descriptor(0x00, 2295104, 25000, 706), descriptor(0x00, 0, 25000, 706)},
    {"set_streaming exact 5", [](DRIVE_STRUCT *d) { return set_streaming(d, 5540, 11080, 5); },
     descriptor(0x02, 2295103, 5540, 11080), descriptor(0x02, 0, 5540, 11080)},
    {"set_streaming exact -1", [](DRIVE_STRUCT *d) { return set_streaming(d, 1, 2, -1); },
     descriptor(0x02, 2295103, 1, 2), descriptor(0x02, 0, 1, 2)},
    {"set_streaming not exact", [](DRIVE_STRUCT *d) { return set_streaming(d, 5540, 11080, 0); },
     descriptor(0x00, 2295103, 5540, 11080), descriptor(0x00, 0, 5540, 11080)},
};

TEST_F(SpeedAndPerformance, StreamingSettersSendOneDescriptorOverTheWholeDisc) {
    for (const auto &setter : setters) {
        SCOPED_TRACE(setter.name);
        // The indexes 3 and 4 below count from this setter's first command, so the log of the
        // previous one has to go.
        layer.clear_log();
        script_dvd_plus_r();
        sim->answer(good());
        EXPECT_EQ(setter.call(drive()), 1);
        const auto sent = layer.commands();
        ASSERT_EQ(sent.size(), 5u);
        EXPECT_EQ(sent[3].cdb()[0], 0x25);
        EXPECT_EQ(sent[4].cdb(), set_streaming_cdb);
        EXPECT_EQ(sent[4].direction(), Direction::out);
        EXPECT_EQ(sent[4].length, 28u);
        EXPECT_EQ(sent[4].data_out, setter.sent);
    }
}

TEST_F(SpeedAndPerformance, WithoutACapacityTheDescriptorEndsAtBlockZero) {
    for (const auto &setter : setters) {
        SCOPED_TRACE(setter.name);
        layer.clear_log();
        // The rejected sizing GET CONFIGURATION is not followed by a second one.
        sim->answer_n(3, kelmora_sim::medium_not_present());
        // The three refusals are spent on the capacity lookup, so this fourth answer meets SET
        // STREAMING. A lookup with another number of commands would shift it.
        sim->answer(good());
        EXPECT_EQ(setter.call(drive()), 1);
        ASSERT_EQ(layer.commands().size(), 4u);
        EXPECT_EQ(layer.last_command().cdb(), set_streaming_cdb);
        EXPECT_EQ(layer.last_command().data_out, setter.sent_without_capacity);
    }
}

TEST_F(SpeedAndPerformance, RejectedSetStreamingFails) {
    for (const auto &setter : setters) {
        SCOPED_TRACE(setter.name);
        script_dvd_plus_r();
        // Fifth in the queue after the four lookup answers, so it is SET STREAMING itself that is
        // refused.
        sim->answer(kelmora_sim::invalid_field_in_cdb());
        EXPECT_EQ(setter.call(drive()), 0);
    }
}

TEST_F(SpeedAndPerformance, SetCdSpeedSendsTheLow16BitsOfEachSpeed) {
    sim->answer(good()).answer(kelmora_sim::invalid_opcode());
    // 0x12345 needs 17 bits, so its top bit is lost and 0x2345 goes out in bytes 2 and 3.
    EXPECT_EQ(set_cd_speed(drive(), 0x12345, 0xFFFF), 1);
    const auto sent = layer.last_command();
    EXPECT_EQ(sent.cdb(), (Bytes{0xBB, 0x01, 0x23, 0x45, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sent.direction(), Direction::out);
    EXPECT_EQ(sent.length, 0u);
    EXPECT_EQ(set_cd_speed(drive(), 7056, 7056), 0);
}

TEST_F(SpeedAndPerformance, NominalPerformanceSetsTheWriteBitForPerformanceDataOnly) {
    // Data type 0x04 appears only when read and type are both 0. A read of 7 counts as true just
    // like 1, and type 0x103 is cut to its low byte 0x03.
    const struct {
        int read, type;
        uint8_t data_type, type_byte;
    } cases[] = {
        {1, 0, 0x00, 0x00}, {7, 0, 0x00, 0x00}, {0, 0, 0x04, 0x00},
        {0, 3, 0x00, 0x03}, {1, 3, 0x00, 0x03}, {0, 0x103, 0x00, 0x03},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "read " << c.read << " type " << c.type);
        sim->answer(good({0x00, 0x00, 0x00, 0x04}));
        uint8_t buffer[1024] = {};
        EXPECT_TRUE(get_nominal_performance(drive(), c.read, c.type, buffer));
        const auto sent = layer.last_command();
        // Bytes 8 and 9 ask for at most 0x32 = 50 descriptors.
        EXPECT_EQ(sent.cdb(), (Bytes{0xAC, c.data_type, 0, 0, 0, 0, 0, 0, 0x00, 0x32, c.type_byte, 0}));
        EXPECT_EQ(sent.length, 1024u);
        EXPECT_EQ(sent.direction(), Direction::in);
        EXPECT_EQ(buffer[3], 0x04);
    }
    sim->answer(kelmora_sim::medium_not_present());
    uint8_t buffer[1024];
    EXPECT_FALSE(get_nominal_performance(drive(), 1, 0, buffer));
}

TEST_F(SpeedAndPerformance, GetPerformanceIgnoresItsSecondArgument) {
    for (int ignored : {0, 1, -7}) {
        SCOPED_TRACE(ignored);
        sim->answer(good());
        uint8_t buffer[200] = {};
        // Of 0x104 only the low byte 0x04 reaches byte 1, and the type 0x03 lands in byte 10.
        EXPECT_TRUE(get_performance(drive(), ignored, 0x104, 0x03, buffer, sizeof buffer));
        EXPECT_EQ(layer.last_command().cdb(),
                  (Bytes{0xAC, 0x04, 0, 0, 0, 0, 0, 0, 0x00, 0x32, 0x03, 0}));
        EXPECT_EQ(layer.last_command().length, 200u);
    }
    sim->answer(kelmora_sim::invalid_field_in_cdb());
    uint8_t buffer[16];
    EXPECT_FALSE(get_performance(drive(), 0, 0, 0, buffer, sizeof buffer));
}

TEST_F(SpeedAndPerformance, ReadSpeedComesFromPageBytes14And15BehindTheHeader) {
    // A block descriptor length of 8 in the header changes nothing.
    Bytes page_2a(40, 0);
    page_2a[7] = 0x08;
    page_2a[8] = 0x2A;
    // The mode header takes 8 bytes, so page bytes 14 and 15 sit at 22 and 23: 0x1B58 = 7000.
    page_2a[22] = 0x1B;
    page_2a[23] = 0x58;
    sim->answer(good(page_2a));
    int speed = -1;
    EXPECT_EQ(get_read_speed(drive(), &speed), 1);
    EXPECT_EQ(speed, 7000);
    const auto sent = layer.last_command();
    EXPECT_EQ(sent.cdb(), (Bytes{0x5A, 0, 0x2A, 0, 0, 0, 0, 0x08, 0x00, 0}));
    EXPECT_EQ(sent.length, 2048u);
    EXPECT_EQ(sent.direction(), Direction::in);
}

TEST_F(SpeedAndPerformance, ReadSpeedOfADriveThatRejectsModeSenseIsZero) {
    sim->answer(kelmora_sim::invalid_opcode());
    int speed = -1;
    // The call still returns 1 here, so a caller can tell the refusal only by the speed of 0.
    // Starting from -1 shows that the 0 was really stored.
    EXPECT_EQ(get_read_speed(drive(), &speed), 1);
    EXPECT_EQ(speed, 0);
}

}  // namespace
}  // namespace kelmora_test
