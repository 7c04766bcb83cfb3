/*
 * Simulates a DVD writer and the disc in it: execute() picks a handler by opcode, and the handler
 * builds its reply from the disc, the tray and the chosen speeds. Handlers that need a medium run
 * behind one shared not-ready test, so they may take a disc as present. An opcode without a
 * handler gives nullopt, which leaves the command to another model. Length fields in the replies
 * describe the full reply and are set before any cut to the host's allocation length. Speeds are
 * stored as asked for and narrowed to the loaded disc only when read back.
 */
#include "models/mmc_drive.h"

#include <algorithm>
#include <cctype>

namespace kelmora_sim {
namespace {

// The Recording Management Area's drive identification: maker (32 bytes),
// serial number (16) and model (16), each NUL-padded, as far as 63 bytes go.
std::string rmd_drive(const std::string &maker, const std::string &serial,
                      const std::string &model) {
    // Each resize both pads a short text and cuts a long one, so the next field starts at its
    // fixed offset: maker at 0, serial at 32, model at 48. That leaves 15 bytes for the model, not
    // 16.
    std::string text = maker;
    text.resize(32, '\0');
    text += serial;
    text.resize(48, '\0');
    text += model;
    text.resize(63, '\0');
    return text;
}

// The table is built once, on the first call, and lives until the program ends, so the returned
// reference stays valid. Status and sessions are not listed and take the defaults in Disc: a
// complete disc with one session.
const Disc &catalogue_entry(DiscKind kind) {
    // kind, name, profile, book type, layers, last LBA,
    // media id, media type, revision, writer, writer's RMA sector, ATIP lead-in
    static const Disc catalogue[] = {
        {DiscKind::none, "none", 0x00, 0x0, 1, 0, "", "", 0, "", 2, {0, 0, 0}},
        {DiscKind::cd_rom, "CD-ROM", 0x08, 0x0, 1, 299999, "", "", 0, "", 2, {0, 0, 0}},
        {DiscKind::cd_r, "CD-R", 0x09, 0x0, 1, 359849, "", "", 0, "", 2, {97, 26, 66}},
        {DiscKind::cd_rw, "CD-RW", 0x0A, 0x0, 1, 332849, "", "", 0, "", 2, {97, 10, 20}},
        {DiscKind::dvd_rom, "DVD-ROM", 0x10, 0x0, 1, 2083351, "", "", 0, "", 2, {0, 0, 0}},
        {DiscKind::dvd_r, "DVD-R", 0x11, 0x2, 1, 2298495, "VEGAMDR16A", "", 0,
         rmd_drive("SIMDRIVE", "A0001", "SD-1610"), 98, {0, 0, 0}},
        {DiscKind::dvd_rw, "DVD-RW", 0x14, 0x3, 1, 2297887, "VEGAMDRW04", "", 0,
         rmd_drive("SIMDRIVE", "A0002", "SD-1610"), 2, {0, 0, 0}},
        {DiscKind::dvd_plus_r, "DVD+R", 0x1B, 0xA, 1, 2295103, "NOVADISC", "R16", 0x01,
         rmd_drive("SIMDRIVE", "A0003", "SD-1610"), 98, {0, 0, 0}},
        {DiscKind::dvd_plus_rw, "DVD+RW", 0x1A, 0x9, 1, 2295103, "NOVADISC", "W08", 0x02,
         rmd_drive("SIMDRIVE", "A0004", "SD-1610"), 2, {0, 0, 0}},
        {DiscKind::dvd_plus_r_dl, "DVD+R DL", 0x2B, 0xE, 2, 4173823, "NOVADISC", "D08", 0x01,
         rmd_drive("SIMDRIVE", "A0005", "SD-1610"), 98, {0, 0, 0}},
        {DiscKind::dvd_ram, "DVD-RAM", 0x12, 0x1, 1, 2236703, "ORBIT", "RAM", 0x01,
         rmd_drive("SIMDRIVE", "A0006", "SD-1610"), 2, {0, 0, 0}},
    };
    for (const auto &disc : catalogue)
        if (disc.kind == kind) return disc;
    // A kind without a row falls back to the "none" entry, so row 0 has to stay the empty drive.
    return catalogue[0];
}

// Every profile the drive can play or write, highest first.
const uint16_t supported_profiles[] = {0x2B, 0x1B, 0x1A, 0x16, 0x15, 0x14, 0x13,
                                       0x12, 0x11, 0x10, 0x0A, 0x09, 0x08};

// Write speeds offered for a recordable disc, fastest first (kB/s).
const uint32_t dvd_write_speeds[] = {22160, 11080, 5540};
// Must have as many entries as the DVD table: get_performance() binds one reference to either
// array, and arrays of different lengths would decay to pointers that its range-for cannot walk.
const uint32_t cd_write_speeds[] = {7056, 5645, 4234};

// Sense key 2 (not ready), code 0x3A (no medium); the qualifier tells an open tray (2) from a
// closed, empty one (1).
Answer not_ready_tray(bool open) { return check_condition(0x02, 0x3A, open ? 0x02 : 0x01); }
Answer incompatible_medium() { return check_condition(0x05, 0x30, 0x02); }
Answer lba_out_of_range() { return check_condition(0x05, 0x21, 0x00); }

uint16_t be16_at(const Command &c, size_t at) {
    return static_cast<uint16_t>(c[at] << 8 | c[at + 1]);
}
// The bytes are widened before the shift, because a top byte of 0x80 or more shifted by 24 as a
// plain int would not fit.
uint32_t be32_at(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint32_t be32_at(const Command &c, size_t at) {
    const uint8_t bytes[4] = {c[at], c[at + 1], c[at + 2], c[at + 3]};
    return be32_at(bytes);
}
// Keeps the low 16 bits only. The buffer must already reach past the field, since none of the put
// helpers grow it.
void put16(Bytes &data, size_t at, uint32_t value) {
    data[at] = static_cast<uint8_t>(value >> 8);
    data[at + 1] = static_cast<uint8_t>(value);
}
void put32(Bytes &data, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) data[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}
// Cuts text longer than the field and leaves the rest of a longer field untouched, so the padding
// is whatever the buffer was filled with, zeros for the callers here.
void put_text(Bytes &data, size_t at, const std::string &text, size_t width) {
    std::copy_n(text.begin(), std::min(text.size(), width), data.begin() + static_cast<long>(at));
}

// Drives send at most the allocation length the command gives.
Answer good_up_to(Bytes data, uint32_t allocation_length) {
    // The length field inside the data is left as it was, so a host that asked for too little can
    // read the full size there and ask again.
    if (data.size() > allocation_length) data.resize(allocation_length);
    return good(std::move(data));
}

bool is_dvd_minus_recordable(uint16_t profile) {
    // 0x12 is left out of the range on purpose: it is DVD-RAM, which carries its identity in the
    // physical format information instead.
    return profile == 0x11 || (profile >= 0x13 && profile <= 0x16);
}
bool is_dvd_plus(uint16_t profile) { return profile == 0x1A || profile == 0x1B || profile == 0x2B; }
// Lists the kinds that cannot be written, so a kind added to the enum counts as recordable until
// it is named here. is_erasable() works the other way round and needs each new rewritable kind
// added.
bool is_recordable(const Disc &disc) {
    return disc.kind != DiscKind::none && disc.kind != DiscKind::cd_rom &&
           disc.kind != DiscKind::dvd_rom;
}
bool is_erasable(const Disc &disc) {
    return disc.kind == DiscKind::cd_rw || disc.kind == DiscKind::dvd_rw ||
           disc.kind == DiscKind::dvd_plus_rw || disc.kind == DiscKind::dvd_ram;
}

// Physical format information (READ DVD STRUCTURE format 0x00) without its
// header. Discs with ADIP carry its identity at bytes 19-30; DVD-RAM keeps
// one at the same place here.
Bytes physical_format(const Disc &disc) {
    constexpr uint32_t first_data_psn = 0x030000;
    // The order of the tests matters: erasable discs are recordable too, so the erasable case has
    // to be taken before the write-once value 0x02.
    const uint8_t layer_type = !is_recordable(disc) ? 0x01 : is_erasable(disc) ? 0x04 : 0x02;
    const bool dual = disc.layers > 1;
    Bytes info(2048, 0);
    info[0] = static_cast<uint8_t>(disc.book_type << 4 | 0x01);  // part version 1
    info[1] = 0x02;                                              // 120 mm, 10.08 Mbit/s
    // Layer count less one, the track path bit for two layers, then the layer type. A DVD+R DL
    // gives 0x20 | 0x10 | 0x02 = 0x32, a DVD+RW 0x04.
    info[2] = static_cast<uint8_t>((disc.layers - 1) << 5 | (dual ? 0x10 : 0) | layer_type);
    info[3] = 0x10;
    put32(info, 4, first_data_psn);
    // With two layers the blocks are split evenly, and the halved last address is the last block
    // of the first half. For a last LBA of 4173823 that is 2086911, which gives sector 0x22D7FF.
    put32(info, 8, first_data_psn + (dual ? disc.last_lba / 2 : disc.last_lba));
    put32(info, 12, dual ? first_data_psn + disc.last_lba / 2 : 0);
    if (!is_dvd_minus_recordable(disc.profile)) {
        put_text(info, 19, disc.media_id, 8);
        put_text(info, 27, disc.media_type, 3);
        info[30] = disc.media_revision;
    }
    return info;
}

Bytes with_structure_header(const Bytes &body, size_t extra = 0) {
    Bytes data(4 + extra + body.size(), 0);
    // The length does not count its own two bytes: a 2048-byte body without extra bytes makes 2052
    // in all and a length of 2050. The extra bytes sit between header and body, zeroed for the
    // caller to fill.
    put16(data, 0, static_cast<uint32_t>(data.size() - 2));
    std::copy(body.begin(), body.end(), data.begin() + 4 + static_cast<long>(extra));
    return data;
}

// Holds two decimal digits, so the value must be below 100; 74 becomes 0x74.
uint8_t bcd(unsigned value) { return static_cast<uint8_t>((value / 10) << 4 | value % 10); }

// Caps at the fastest speed for any disc, not for the loaded one. A speed chosen with a CD in the
// drive thus still counts in full once a DVD is loaded.
uint32_t capped(uint32_t speed) { return std::min(speed, MmcDrive::fastest_dvd); }

std::string normalised(std::string name) {
    for (char &c : name) {
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char can hold.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c == ' ' || c == '_') c = '-';
    }
    return name;
}

}  // namespace

Disc disc_of(DiscKind kind) { return catalogue_entry(kind); }

// Both sides are normalised, so "DVD+R DL", "dvd+r_dl" and "dvd+r-dl" all find the same kind. A
// new kind needs an entry in this list as well as a row in the catalogue.
std::optional<DiscKind> disc_kind_named(const std::string &name) {
    for (DiscKind kind :
         {DiscKind::none, DiscKind::cd_rom, DiscKind::cd_r, DiscKind::cd_rw, DiscKind::dvd_rom,
          DiscKind::dvd_r, DiscKind::dvd_rw, DiscKind::dvd_plus_r, DiscKind::dvd_plus_rw,
          DiscKind::dvd_plus_r_dl, DiscKind::dvd_ram})
        if (normalised(catalogue_entry(kind).name) == normalised(name)) return kind;
    return std::nullopt;
}

MmcDrive::MmcDrive(DiscKind kind, std::string serial_number)
    : disc_(disc_of(kind)), serial_number_(std::move(serial_number)) {}

// Replaces the disc together with any change made to it through disc(). The chosen speeds and
// streaming settings outlast the swap.
void MmcDrive::load(const Disc &disc) {
    disc_ = disc;
    tray_open_ = false;
    spinning_ = true;
}

Bytes MmcDrive::user_data(uint32_t lba) {
    Bytes data(2048);
    // Fills with the low byte of address plus offset, then writes the address over the first four
    // bytes, so neighbouring blocks differ throughout. Block 0x010203 starts 00 01 02 03 and goes
    // on with 07 08.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(lba + i);
    put32(data, 0, lba);
    return data;
}

std::optional<Answer> MmcDrive::execute(const Command &command) {
    // Commands that read the disc need one in the drive, behind a closed tray.
    auto from_disc = [this](auto &&reply) -> std::optional<Answer> {
        // An engaged value here is the refusal itself, so the handler runs only when not_ready()
        // returns nothing.
        if (auto refusal = not_ready()) return refusal;
        return reply();
    };
    switch (command.opcode()) {
    case 0x00: return from_disc([] { return good(); });
    // Runs without the disc test, since it must be able to close an open tray. The other commands
    // called directly report or set properties of the drive and answer without a disc too.
    case 0x1B: return start_stop_unit(command);
    case 0x23: return read_format_capacities(command);
    case 0x25: return from_disc([&] { return read_capacity(); });
    case 0x28: return from_disc([&] { return read_10(command); });
    case 0x43: return from_disc([&] { return read_atip(command); });
    case 0x46: return get_configuration(command);
    case 0x51: return from_disc([&] { return read_disc_information(command); });
    case 0x5A: return mode_sense(command);
    case 0xAC: return from_disc([&] { return get_performance(command); });
    case 0xAD: return from_disc([&] { return read_dvd_structure(command); });
    case 0xB6: return set_streaming(command);
    case 0xBB: return set_cd_speed(command);
    case 0xBE: return from_disc([&] { return read_cd(command); });
    default: return std::nullopt;
    }
}

std::optional<Answer> MmcDrive::not_ready() const {
    if (disc_present()) return std::nullopt;
    return not_ready_tray(tray_open_);
}

Answer MmcDrive::get_configuration(const Command &command) const {
    const uint8_t request_type = command[1] & 0x03;
    const uint16_t starting_feature = be16_at(command, 2);
    // Type 3 is reserved. Types 0 and 1 give the same list below, because every descriptor is
    // marked current.
    if (request_type == 3) return invalid_field_in_cdb();
    const uint16_t current_profile = disc_present() ? disc_.profile : 0;

    // Feature descriptors: code, then version 0, persistent and current, then
    // the additional length and the feature's own bytes.
    auto descriptor = [](uint16_t code, const Bytes &body) {
        Bytes d(4, 0);
        put16(d, 0, code);
        d[2] = 0x03;
        d[3] = static_cast<uint8_t>(body.size());
        d.insert(d.end(), body.begin(), body.end());
        return d;
    };
    Bytes profile_list;
    for (uint16_t profile : supported_profiles) {
        profile_list.insert(profile_list.end(),
                            {static_cast<uint8_t>(profile >> 8), static_cast<uint8_t>(profile),
                             static_cast<uint8_t>(profile == current_profile ? 0x01 : 0x00), 0});
    }
    // The serial number's length is a multiple of four, padded with blanks.
    std::string serial = serial_number_.substr(0, 252);
    serial.resize((serial.size() + 3) / 4 * 4, ' ');
    const struct {
        uint16_t code;
        // Descriptors go out in table order, so new features have to be inserted with their codes
        // ascending.
        Bytes body;
    } features[] = {{0x0000, profile_list}, {0x0108, Bytes(serial.begin(), serial.end())}};

    Bytes data(8, 0);
    put16(data, 6, current_profile);
    for (const auto &feature : features) {
        const bool wanted = request_type == 2 ? feature.code == starting_feature
                                              : feature.code >= starting_feature;
        if (!wanted) continue;
        const Bytes d = descriptor(feature.code, feature.body);
        data.insert(data.end(), d.begin(), d.end());
    }
    // Counts everything after the length field. With the default 12-character serial and both
    // features, 8 + 56 + 16 = 80 bytes give 76. A starting feature above 0x0108 leaves just the
    // header.
    put32(data, 0, static_cast<uint32_t>(data.size() - 4));
    return good_up_to(std::move(data), be16_at(command, 7));
}

Answer MmcDrive::read_dvd_structure(const Command &command) const {
    if (!disc_.is_dvd()) return incompatible_medium();
    const uint32_t address = be32_at(command, 2);
    const uint8_t layer = command[6];
    const uint8_t format = command[7];
    const uint16_t allocation_length = be16_at(command, 8);

    switch (format) {
    case 0x00:
        if (layer >= disc_.layers) return invalid_field_in_cdb();
        return good_up_to(with_structure_header(physical_format(disc_)), allocation_length);
    case 0x0D: {
        // Recording Management Area: the last recorded RMA sector, then one
        // sector of Recording Management Data.
        if (disc_.writer.empty()) return invalid_field_in_cdb();
        Bytes rmd(2048, 0);
        // Any other address returns a blank sector, but the header still names the recorded one. A
        // host can therefore read any address first, take the sector number from bytes 4 and 5,
        // such as 98 for the DVD-R, and ask again to get the writer.
        if (address == disc_.writer_sector) put_text(rmd, 2, disc_.writer, rmd.size() - 2);
        Bytes data = with_structure_header(rmd, 2);
        put16(data, 4, disc_.writer_sector);
        return good_up_to(std::move(data), allocation_length);
    }
    case 0x0E: {
        // Pre-recorded information: five 8-byte fields, each led by its
        // field ID; fields 3 and 4 hold the halves of the media identifier.
        if (!is_dvd_minus_recordable(disc_.profile)) return invalid_field_in_cdb();
        Bytes fields(40, 0);
        // Field n starts at byte (n - 1) * 8, which puts the text of fields 3 and 4 at bytes 17
        // and 25, just after their IDs. "VEGAMDR16A" is split into "VEGAMD" and "R16A".
        for (uint8_t id = 1; id <= 5; ++id) fields[(id - 1) * 8u] = id;
        put_text(fields, 17, disc_.media_id, 6);
        // The size test also guards substr, which throws when the start lies beyond the end of a
        // shorter identifier.
        if (disc_.media_id.size() > 6) put_text(fields, 25, disc_.media_id.substr(6), 6);
        return good_up_to(with_structure_header(fields), allocation_length);
    }
    case 0x11: {
        if (!is_dvd_plus(disc_.profile)) return invalid_field_in_cdb();
        // The ADIP reply is the first 256 bytes of what format 0x00 returns, so both formats name
        // the same media.
        const Bytes info = physical_format(disc_);
        return good_up_to(with_structure_header(Bytes(info.begin(), info.begin() + 256)),
                          allocation_length);
    }
    default: return invalid_field_in_cdb();
    }
}

Answer MmcDrive::read_disc_information(const Command &command) const {
    // Only the standard disc information, data type 0, is answered.
    if ((command[1] & 0x07) != 0) return invalid_field_in_cdb();
    Bytes data(34, 0);
    put16(data, 0, static_cast<uint32_t>(data.size() - 2));
    // The last session is empty on an empty disc, complete on a complete
    // one, and left open (incomplete) on an appendable one.
    const uint8_t last_session = disc_.status == 0 ? 0x00 : disc_.status == 1 ? 0x04 : 0x0C;
    // Bit 4 marks an erasable disc, bits 2 and 3 the last session, bits 0 and 1 the disc. A
    // complete DVD+RW gives 0x10 | 0x0C | 0x02 = 0x1E, a complete CD-R 0x0E.
    data[2] = static_cast<uint8_t>((is_erasable(disc_) ? 0x10 : 0) | last_session | (disc_.status & 0x03));
    data[3] = 1;  // first track
    data[4] = static_cast<uint8_t>(disc_.sessions);
    data[5] = 1;  // first track in the last session
    data[6] = 1;  // last track in the last session
    // The session count is split: low byte at 4, high byte here at 9.
    data[9] = static_cast<uint8_t>(disc_.sessions >> 8);
    data[7] = 0x20;  // unrestricted use
    put32(data, 16, 0xFFFFFFFF);
    put32(data, 20, 0xFFFFFFFF);
    return good_up_to(std::move(data), be16_at(command, 7));
}

Answer MmcDrive::read_format_capacities(const Command &command) const {
    // One Current/Maximum Capacity Descriptor: formatted media, or the
    // largest capacity the drive writes when there is none.
    Bytes data(12, 0);
    data[3] = 8;
    // This is a count of blocks, hence the last address plus one: 2295104 for a DVD+R or an empty
    // drive.
    put32(data, 4, disc_present() ? disc_.last_lba + 1 : disc_of(DiscKind::dvd_plus_r).last_lba + 1);
    data[8] = disc_present() ? 0x02 : 0x03;
    // The block length is a three-byte field at 9 to 11; 2048 needs only the lower two, and byte 9
    // stays zero.
    put16(data, 10, 2048);
    return good_up_to(std::move(data), be16_at(command, 7));
}

Answer MmcDrive::read_capacity() const {
    Bytes data(8, 0);
    // Unlike the format capacities, this gives the last address and not the count. The command has
    // no allocation length, so the eight bytes go out whole.
    put32(data, 0, disc_.last_lba);
    put32(data, 4, 2048);
    return good(std::move(data));
}

Answer MmcDrive::read_atip(const Command &command) const {
    constexpr uint8_t atip_format = 0x04;
    if ((command[2] & 0x0F) != atip_format) return invalid_field_in_cdb();
    if (disc_.kind != DiscKind::cd_r && disc_.kind != DiscKind::cd_rw) return invalid_field_in_cdb();
    Bytes data(28, 0);
    put16(data, 0, static_cast<uint32_t>(data.size() - 2));
    data[4] = 0xD0;  // writing power 5
    // The top bit is always set and bit 6 marks a rewritable disc: 0x80 for CD-R, 0xC0 for CD-RW.
    data[6] = static_cast<uint8_t>(0x80 | (disc_.kind == DiscKind::cd_rw ? 0x40 : 0x00));
    std::copy_n(disc_.lead_in_msf, 3, data.begin() + 8);
    // Last possible start of the lead-out: the block after the last one,
    // 150 frames after 00:00:00.
    const uint32_t frames = disc_.last_lba + 1 + 150;
    data[12] = static_cast<uint8_t>(frames / 4500);
    data[13] = static_cast<uint8_t>(frames / 75 % 60);
    data[14] = static_cast<uint8_t>(frames % 75);
    return good_up_to(std::move(data), be16_at(command, 7));
}

Answer MmcDrive::set_streaming(const Command &command) {
    if (command[8] != 0) return invalid_field_in_cdb();  // only performance descriptors
    const Bytes list = command.data_out();
    // Both the length stated in the command and the data really sent must cover the 28-byte
    // descriptor, because the reads below go up to byte 27.
    if (be16_at(command, 9) < 28 || list.size() < 28) return check_condition(0x05, 0x1A, 0x00);
    const uint32_t read_size = be32_at(&list[12]), read_time = be32_at(&list[16]);
    const uint32_t write_size = be32_at(&list[20]), write_time = be32_at(&list[24]);
    // A zero time would divide by zero below. As the checks all come before the first assignment,
    // a refused command leaves the earlier settings as they were.
    if (read_time == 0 || write_time == 0) return check_condition(0x05, 0x26, 0x00);
    // Sizes in kilobytes over times in milliseconds.
    auto speed = [](uint32_t size, uint32_t time) {
        // Multiplied in 64 bits, since size times 1000 can exceed 32, and clamped before narrowing
        // so that a huge quotient does not wrap to a slow speed. 22160 kB in 1000 ms gives 22160
        // kB/s.
        return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{size} * 1000 / time, UINT32_MAX));
    };
    read_speed_ = capped(speed(read_size, read_time));
    write_speed_ = capped(speed(write_size, write_time));
    streaming_exact_ = (list[0] & 0x02) != 0;
    streaming_end_lba_ = be32_at(&list[8]);
    return good();
}

// Touches the two speeds only; the Exact bit and End LBA from the last SET STREAMING remain.
Answer MmcDrive::set_cd_speed(const Command &command) {
    // 0xFFFF, which asks for the fastest speed, is above every speed the drive has.
    read_speed_ = capped(be16_at(command, 2));
    write_speed_ = capped(be16_at(command, 4));
    return good();
}

Answer MmcDrive::get_performance(const Command &command) const {
    const uint8_t data_type = command[1];
    // This command limits its reply by a number of descriptors instead of a byte count, which is
    // why the data is returned without a cut.
    const uint16_t most_descriptors = be16_at(command, 8);
    const uint8_t type = command[10];
    Bytes data(8, 0);
    if (type == 0x00) {
        const bool write = (data_type & 0x04) != 0;
        const bool exceptions = (data_type & 0x03) != 0;
        data[4] = static_cast<uint8_t>((write ? 0x02 : 0) | (exceptions ? 0x01 : 0));
        // The nominal performance of the whole disc at the chosen speed; this
        // drive has no exceptions to report.
        if (!exceptions && most_descriptors > 0 && (!write || is_recordable(disc_))) {
            const uint32_t speed = write ? write_speed() : read_speed();
            // One descriptor from block 0 to the last block, with the same speed at both ends,
            // stands for a constant rate over the whole disc.
            Bytes d(16, 0);
            put32(d, 4, speed);
            put32(d, 8, disc_.last_lba);
            put32(d, 12, speed);
            data.insert(data.end(), d.begin(), d.end());
        }
    } else if (type == 0x03) {
        const auto &speeds = disc_.is_cd() ? cd_write_speeds : dvd_write_speeds;
        size_t sent = 0;
        for (uint32_t speed : speeds) {
            // The first two conditions do not change during the loop, so they end it on the first
            // pass and leave only the header. The third stops at the number asked for, which may
            // be zero.
            if (!writes_ || !is_recordable(disc_) || sent == most_descriptors) break;
            Bytes d(16, 0);
            put32(d, 4, disc_.last_lba);
            put32(d, 8, fastest_read());
            put32(d, 12, speed);
            data.insert(data.end(), d.begin(), d.end());
            ++sent;
        }
    } else {
        return invalid_field_in_cdb();
    }
    put32(data, 0, static_cast<uint32_t>(data.size() - 4));
    return good(std::move(data));
}

Answer MmcDrive::mode_sense(const Command &command) const {
    const uint8_t page_control = command[2] >> 6;
    const uint8_t page_code = command[2] & 0x3F;
    // 0x3F asks for all pages, and this is the only one here, so both codes get the same reply.
    if (page_code != 0x2A && page_code != 0x3F) return invalid_field_in_cdb();
    if (page_control == 3) return check_condition(0x05, 0x39, 0x00);  // saving not supported

    // The 8-byte mode parameter header, no block descriptor, then the
    // capabilities page.
    Bytes data(8 + 32, 0);
    put16(data, 0, static_cast<uint32_t>(data.size() - 2));
    Bytes page(32, 0);
    page[0] = 0x2A;
    page[1] = static_cast<uint8_t>(page.size() - 2);
    // For the changeable values the page is a mask in which a set bit means changeable, so it
    // keeps its code and length and is otherwise zero.
    if (page_control != 1) {  // nothing on this page can be changed
        const bool defaults = page_control == 2;
        // Defaults are the fastest speeds for the loaded disc; current values are the chosen ones
        // under the same cap.
        const uint32_t read = defaults ? fastest_read() : read_speed();
        const uint32_t write = !writes_ ? 0 : defaults ? fastest_write() : write_speed();
        page[2] = 0x3F;  // reads CD-R, CD-RW, method 2, DVD-ROM, DVD-R, DVD-RAM
        page[3] = writes_ ? 0x37 : 0x00;  // writes CD-R, CD-RW, test write, DVD-R, DVD-RAM
        page[4] = 0x71;  // multi-session, mode 2 form 1 and 2, audio play
        page[6] = 0x29;  // tray, eject, lock
        put16(page, 8, fastest_read());
        put16(page, 10, 0x0100);
        put16(page, 12, 2048);
        put16(page, 14, read);
        put16(page, 18, writes_ ? fastest_write() : 0);
        put16(page, 20, write);
        put16(page, 22, 0x0001);
        put16(page, 28, write);
    }
    std::copy(page.begin(), page.end(), data.begin() + 8);
    return good_up_to(std::move(data), be16_at(command, 7));
}

Answer MmcDrive::read_10(const Command &command) const {
    const uint32_t lba = be32_at(command, 2);
    const uint16_t blocks = be16_at(command, 7);
    // Added in 64 bits so that an address near 0xFFFFFFFF cannot wrap round to a valid one. A
    // request for zero blocks skips the test, which would otherwise subtract below zero at address
    // 0, and succeeds with no data.
    if (blocks > 0 && uint64_t{lba} + blocks - 1 > disc_.last_lba) return lba_out_of_range();
    // Only as many blocks as the request's buffer takes are made.
    const uint32_t made = std::min<uint32_t>(blocks, (command.length + 2047) / 2048);
    Bytes data;
    for (uint32_t i = 0; i < made; ++i) {
        const Bytes block = user_data(lba + i);
        data.insert(data.end(), block.begin(), block.end());
    }
    return good(std::move(data));
}

Answer MmcDrive::read_cd(const Command &command) const {
    if (!disc_.is_cd()) return incompatible_medium();
    const uint8_t sector_type = (command[1] >> 2) & 0x07;
    // Type 0 accepts any sector and type 2 asks for mode 1, the one kind made here; the others are
    // refused as the wrong mode for this track.
    if (sector_type != 0 && sector_type != 2) return check_condition(0x05, 0x64, 0x00);  // data, mode 1
    const uint32_t lba = be32_at(command, 2);
    const uint32_t blocks = static_cast<uint32_t>(command[6]) << 16 | be16_at(command, 7);
    const uint8_t selection = command[9];
    const uint8_t c2 = (selection >> 1) & 0x03;
    // Refuses the reserved C2 code and any request for sub-channel data, which the block size
    // below has no room for.
    if (c2 == 3 || (command[10] & 0x07) != 0) return invalid_field_in_cdb();
    if (blocks > 0 && uint64_t{lba} + blocks - 1 > disc_.last_lba) return lba_out_of_range();

    const bool sync = selection & 0x80;
    const bool header = selection & 0x20;  // header codes 01b and 11b; mode 1 has no sub-header
    const bool user = selection & 0x10;
    const bool edc_ecc = selection & 0x08;
    const size_t c2_length = c2 == 1 ? 294 : c2 == 2 ? 296 : 0;
    // Must equal the bytes appended for each block in the loop. Sync, header, user data and
    // EDC/ECC together make 12 + 4 + 2048 + 288 = 2352, or 2646 with 294 C2 bytes.
    const size_t block_size = (sync ? 12 : 0) + (header ? 4 : 0) + (user ? 2048 : 0) +
                              (edc_ecc ? 288 : 0) + c2_length;
    // With no part selected there is nothing to send, and the division below would be by zero.
    if (block_size == 0) return good();
    const uint32_t made =
        std::min<uint32_t>(blocks, static_cast<uint32_t>((command.length + block_size - 1) / block_size));
    Bytes data;
    for (uint32_t i = 0; i < made; ++i) {
        const uint32_t block = lba + i;
        if (sync) {
            data.push_back(0x00);
            data.insert(data.end(), 10, 0xFF);
            data.push_back(0x00);
        }
        if (header) {
            // Header times start 150 frames before block 0, so block 16 is frame 166, written as
            // 00 02 16 in BCD, followed by the mode byte 1.
            const uint32_t frames = block + 150;
            data.insert(data.end(), {bcd(frames / 4500), bcd(frames / 75 % 60), bcd(frames % 75), 0x01});
        }
        if (user) {
            const Bytes bytes = user_data(block);
            data.insert(data.end(), bytes.begin(), bytes.end());
        }
        // A clean read: EDC/ECC and C2 bytes are zero here.
        data.insert(data.end(), (edc_ecc ? 288 : 0) + c2_length, 0x00);
    }
    return good(std::move(data));
}

Answer MmcDrive::start_stop_unit(const Command &command) {
    const bool load_eject = command[4] & 0x02;
    const bool start = command[4] & 0x01;
    // The start bit gives the direction: 0x02 opens the tray and 0x03 closes it, while 0x00 and
    // 0x01 only stop or start the disc. disc_ is kept, so closing the tray brings the same disc
    // back.
    if (load_eject) tray_open_ = !start;
    spinning_ = start;
    return good();
}

}  // namespace kelmora_sim
