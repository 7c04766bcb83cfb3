#include "models/plextor_drive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace kelmora_sim {

namespace {

constexpr uint8_t illegal_request = 0x05;

Answer invalid_field_in_parameter_list() { return check_condition(illegal_request, 0x26, 0x00); }
Answer command_sequence_error() { return check_condition(illegal_request, 0x2C, 0x00); }

// The allocation length that the drive honours, in bytes 9 and 10.
uint16_t allocation_length(const Command &c) { return static_cast<uint16_t>(c[9] << 8 | c[10]); }

// An answer cut to what the command asked for.
Answer answer_of(Bytes data, size_t allocation) {
    data.resize(std::min(data.size(), allocation));
    return good(std::move(data));
}

void put_be16(Bytes &data, size_t at, uint16_t value) {
    data[at] = static_cast<uint8_t>(value >> 8);
    data[at + 1] = static_cast<uint8_t>(value);
}

void put_be32(Bytes &data, size_t at, uint32_t value) {
    put_be16(data, at, static_cast<uint16_t>(value >> 16));
    put_be16(data, at + 2, static_cast<uint16_t>(value));
}

bool is_gigarec_code(uint8_t code) {
    const uint8_t ratio = code & 0x7F;
    return code == 0x00 || (ratio >= 1 && ratio <= 4);
}

// A well-mixed, repeatable number for each figure of each read.
uint32_t noise(uint32_t read, uint32_t figure) {
    uint32_t x = read * 0x9E3779B9u + figure * 0x85EBCA6Bu + 0x165667B1u;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// A burst of errors: mostly 0, now and then a small count.
uint16_t occasional(uint32_t read, uint32_t figure, uint32_t one_in, uint32_t most) {
    if (noise(read, figure) % one_in != 0) return 0;
    return static_cast<uint16_t>(1 + noise(read, figure + 100) % most);
}

PlextorDrive::AutoStrategyEntry database_entry(size_t number) {
    PlextorDrive::AutoStrategyEntry entry{};
    entry[0] = static_cast<uint8_t>(number);
    entry[1] = 0x01;  // in use
    // Bytes 2 to 13: the media code, blank-padded.
    char media_code[13];
    std::snprintf(media_code, sizeof media_code, "SIMDISC%03u", static_cast<unsigned>(number));
    std::fill(entry.begin() + 2, entry.begin() + 14, ' ');
    std::copy(media_code, media_code + std::strlen(media_code), entry.begin() + 2);
    entry[14] = static_cast<uint8_t>(4 << (number % 3));  // 4x, 8x or 16x
    for (size_t i = 15; i < entry.size(); ++i)
        entry[i] =
            static_cast<uint8_t>(noise(static_cast<uint32_t>(number), static_cast<uint32_t>(i)));
    return entry;
}

}  // namespace

void PlextorDrive::fill_autostrategy_database(size_t entries) {
    for (size_t i = 0; i < entries; ++i) autostrategy_database.push_back(database_entry(i));
}

PlextorDrive::CdErrors PlextorDrive::cd_errors_at(uint32_t read) {
    CdErrors e{};
    e.e11 = static_cast<uint16_t>(4 + noise(read, 0) % 36);
    e.e21 = static_cast<uint16_t>(noise(read, 1) % 5);
    e.e31 = static_cast<uint16_t>(noise(read, 2) % 3);
    e.e12 = occasional(read, 3, 4, 3);
    e.e22 = occasional(read, 4, 16, 2);
    e.e32 = occasional(read, 5, 97, 1);
    return e;
}

uint32_t PlextorDrive::pi_sum8_at(uint32_t read) {
    return 3 + noise(read, 10) % 40 + occasional(read, 11, 25, 120);
}

uint32_t PlextorDrive::pi_failures_at(uint32_t read) { return occasional(read, 12, 6, 3); }

PlextorDrive::JitterBeta PlextorDrive::jitter_beta_dvd_at(uint32_t read) {
    return {static_cast<int16_t>(760 + noise(read, 20) % 90),
            static_cast<int16_t>(-45 + static_cast<int>(noise(read, 21) % 70))};
}

PlextorDrive::JitterBeta PlextorDrive::jitter_beta_cd_at(uint32_t read) {
    return {static_cast<int16_t>(950 + noise(read, 22) % 150),
            static_cast<int16_t>(-30 + static_cast<int>(noise(read, 23) % 60))};
}

std::optional<Answer> PlextorDrive::execute(const Command &command) {
    switch (command.opcode()) {
    case 0xE9: return mode_page(command);
    case 0xED: return powerrec_command(command);
    case 0xE4: return autostrategy(command);
    case 0xE5: return modify_autostrategy_database(command);
    case 0xF1: return drive_information(command);
    case 0xEA: return quality_scan(command);
    case 0xF3: return ta_test(command);
    default: return std::nullopt;
    }
}

// The mode command: byte 1 is 0x10 for a change, byte 2 the sub-page. The
// answer is 8 bytes with the state bits in byte 2 and values from byte 3.
std::optional<Answer> PlextorDrive::mode_page(const Command &c) {
    const bool change = c[1] == 0x10;
    if (c[1] != 0x00 && !change) return invalid_field_in_cdb();
    Bytes page(8, 0);
    switch (c[2]) {
    case 0x01:
        if (change) {
            if (c[3] > 0x03) return invalid_field_in_cdb();
            hide_cdr = c[3] & 0x02;
            single_session = c[3] & 0x01;
        }
        page[2] = static_cast<uint8_t>((hide_cdr ? 0x02 : 0) | (single_session ? 0x01 : 0));
        break;
    case 0x02: {
        // Bit 0 of byte 3 picks the settings, bit 1 is on in a change and
        // always set in a query.
        if (c[3] > 0x03 || (!change && !(c[3] & 0x02))) return invalid_field_in_cdb();
        VariRec &v = varirec[c[3] & 0x01];
        if (change) v = {(c[3] & 0x02) != 0, c[4], c[5]};
        page[2] = v.on ? 0x01 : 0x00;
        page[3] = v.value1;
        page[5] = v.value2;
        break;
    }
    case 0x04:
        if (change) {
            if (!is_gigarec_code(c[4])) return invalid_field_in_cdb();
            gigarec = c[4];
        }
        page[2] = static_cast<uint8_t>((gigarec != 0 ? 0x01 : 0) | (disc_gigarec ? 0x02 : 0));
        page[3] = gigarec;
        page[4] = disc_gigarec.value_or(0);
        break;
    case 0x06:
        if (change) return invalid_field_in_cdb();
        silent_mode.disc_mode = c[3];
        silent_mode.disc_a = c[4];
        silent_mode.disc_b = c[5];
        silent_mode.disc_c = c[6];
        return good();
    case 0x07:
        if (change) return invalid_field_in_cdb();
        silent_mode.tray_mode = c[3];
        silent_mode.tray_b = c[4];
        silent_mode.tray_a = c[6];
        return good();
    case 0x08: {
        if (change || c[3] != 0x04) return invalid_field_in_cdb();
        const SilentMode &s = silent_mode;
        const bool disc_limited = s.disc_a != 0 || s.disc_b != 0 || s.disc_c != 0;
        const bool tray_limited = s.tray_a != 0 || s.tray_b != 0;
        page = {0,
                0,
                static_cast<uint8_t>((disc_limited ? 0x01 : 0) | (tray_limited ? 0x02 : 0)),
                s.disc_a,
                s.disc_b,
                s.disc_c,
                s.tray_a,
                s.tray_b};
        break;
    }
    case 0x21:
        if (change) {
            if (c[3] > 1) return invalid_field_in_cdb();
            test_write = c[3] == 1;
        }
        page[2] = test_write ? 0x01 : 0x00;
        break;
    case 0x22: return book_type(c);
    case 0xBB:
        if (change) {
            if (c[3] > 1) return invalid_field_in_cdb();
            speed_read = c[3] == 1;
        }
        page[2] = speed_read ? 0x01 : 0x00;
        break;
    default: return invalid_field_in_cdb();
    }
    return answer_of(std::move(page), allocation_length(c));
}

// Byte 3 selects the media (0x0A DVD+R, 0x0E DVD+R DL); a change carries
// 1 (write as DVD-ROM) or 0 (own book type) in byte 5. Both switches are
// reported in byte 2 of every answer.
Answer PlextorDrive::book_type(const Command &c) {
    const bool change = c[1] == 0x10;
    if (c[3] != 0x0A && c[3] != 0x0E) return invalid_field_in_cdb();
    if (change) {
        if (c[5] > 1) return invalid_field_in_cdb();
        (c[3] == 0x0A ? plus_r_as_dvd_rom : plus_r_dl_as_dvd_rom) = c[5] == 1;
    }
    Bytes page(8, 0);
    page[2] =
        static_cast<uint8_t>((plus_r_as_dvd_rom ? 0x02 : 0) | (plus_r_dl_as_dvd_rom ? 0x01 : 0));
    return answer_of(std::move(page), allocation_length(c));
}

// Byte 1: 0x00 query, 0x10 change with PoweRec on in bit 0.
Answer PlextorDrive::powerrec_command(const Command &c) {
    if (c[1] == 0x10 || c[1] == 0x11)
        powerrec = c[1] == 0x11;
    else if (c[1] != 0x00)
        return invalid_field_in_cdb();
    Bytes answer(8, 0);
    answer[2] = powerrec ? 0x01 : 0x00;
    put_be32(answer, 4, powerrec_field);
    return answer_of(std::move(answer), allocation_length(c));
}

// Byte 1: 0x00 the mode (bit 4 of byte 2 makes it a change), 0x02 the
// database, whose length asked for may span bytes 9 and 10.
Answer PlextorDrive::autostrategy(const Command &c) {
    if (c[1] == 0x00) {
        if (c[2] & 0xE0) return invalid_field_in_cdb();
        if (c[2] & 0x10) autostrategy_mode = c[2] & 0x0F;
        Bytes answer(8, 0);
        answer[2] = autostrategy_mode;
        return answer_of(std::move(answer), allocation_length(c));
    }
    if (c[1] != 0x02 || c[2] != 0x00) return invalid_field_in_cdb();
    const size_t entries = autostrategy_database.size();
    Bytes database(8 + entries * autostrategy_entry_length, 0);
    put_be16(database, 0, static_cast<uint16_t>(database.size() - 2));
    database[6] = static_cast<uint8_t>(entries);
    for (size_t i = 0; i < entries; ++i)
        std::copy(autostrategy_database[i].begin(), autostrategy_database[i].end(),
                  database.begin() + static_cast<long>(8 + i * autostrategy_entry_length));
    return answer_of(std::move(database), allocation_length(c));
}

// The change block: 00 08 02 00 00 00 01 02, then the entry number and the
// entry's new state byte.
Answer PlextorDrive::modify_autostrategy_database(const Command &c) {
    if (c[1] != 0x02 || allocation_length(c) != 10) return invalid_field_in_cdb();
    if (c.direction != Direction::out || c.data == nullptr || c.length < 10)
        return check_condition(illegal_request, 0x1A, 0x00);  // parameter list length error
    const Bytes block = c.data_out();
    const Bytes header{0x00, 0x08, 0x02, 0x00, 0x00, 0x00, 0x01, 0x02};
    if (!std::equal(header.begin(), header.end(), block.begin()))
        return invalid_field_in_parameter_list();
    const uint8_t entry = block[8];
    if (entry >= autostrategy_database.size()) return invalid_field_in_parameter_list();
    autostrategy_database[entry][1] = block[9];
    return good();
}

// 256 bytes with the TLA code at bytes 41 to 44; byte 1 picks the form.
Answer PlextorDrive::drive_information(const Command &c) {
    if (c[1] > 0x01) return invalid_field_in_cdb();
    Bytes answer(256, 0);
    if (c[1] == 0x01 || tla_in_first_form)
        std::copy(tla.begin(), tla.begin() + static_cast<long>(std::min<size_t>(tla.size(), 4)),
                  answer.begin() + 41);
    return good(std::move(answer));
}

Answer PlextorDrive::quality_scan(const Command &c) {
    switch (c[1]) {
    case 0x15: return start_scan(c);
    case 0x16: return read_scan(c);
    case 0x17:
        scan_ = Scan::none;
        scan_reads_ = 0;
        return good();
    default: return invalid_field_in_cdb();
    }
}

// Byte 2: 0x00 error counts, 0x10 jitter and beta; byte 3: 1 for a CD; the
// PI variants differ in bytes 8 and 9. A start replaces a running scan.
Answer PlextorDrive::start_scan(const Command &c) {
    struct Start {
        uint8_t b2, b3, b8, b9;
        Scan scan;
    };
    static const Start starts[] = {
        {0x00, 0x01, 0x00, 0x00, Scan::cd_errors},
        {0x00, 0x00, 0x08, 0x10, Scan::pi_sum8},
        {0x00, 0x00, 0x01, 0x12, Scan::pi_failures},
        {0x10, 0x00, 0x10, 0x00, Scan::jitter_beta_dvd},
        {0x10, 0x01, 0x00, 0x00, Scan::jitter_beta_cd},
    };
    for (const Start &s : starts) {
        if (c[2] == s.b2 && c[3] == s.b3 && c[8] == s.b8 && c[9] == s.b9) {
            scan_ = s.scan;
            scan_reads_ = 0;
            return good();
        }
    }
    return invalid_field_in_cdb();
}

// Byte 2 names the figures: 0x01 CD errors, 0x00 PI, 0x10 jitter and beta.
// A read that does not belong to the running scan is out of sequence.
Answer PlextorDrive::read_scan(const Command &c) {
    Bytes answer;
    const uint32_t read = scan_reads_;
    switch (c[2]) {
    case 0x01: {
        if (scan_ != Scan::cd_errors) return command_sequence_error();
        const CdErrors e = cd_errors_at(read);
        answer.assign(26, 0);
        put_be16(answer, 12, e.e11);
        put_be16(answer, 14, e.e21);
        put_be16(answer, 16, e.e31);
        put_be16(answer, 18, e.e12);
        put_be16(answer, 20, e.e22);
        put_be16(answer, 22, e.e32);
        break;
    }
    case 0x00:
        if (scan_ != Scan::pi_sum8 && scan_ != Scan::pi_failures) return command_sequence_error();
        answer.assign(52, 0);
        put_be32(answer, 36, scan_ == Scan::pi_sum8 ? pi_sum8_at(read) : pi_failures_at(read));
        break;
    case 0x10: {
        if (scan_ != Scan::jitter_beta_dvd && scan_ != Scan::jitter_beta_cd)
            return command_sequence_error();
        const JitterBeta jb =
            scan_ == Scan::jitter_beta_dvd ? jitter_beta_dvd_at(read) : jitter_beta_cd_at(read);
        answer.assign(16, 0);
        put_be16(answer, 10, static_cast<uint16_t>(jb.jitter));
        put_be16(answer, 12, static_cast<uint16_t>(jb.beta));
        break;
    }
    default: return invalid_field_in_cdb();
    }
    ++scan_reads_;
    return answer_of(std::move(answer), allocation_length(c));
}

// The length asked for is in bytes 8 and 9.
Answer PlextorDrive::ta_test(const Command &c) {
    if (c[1] != 0x1F || c[2] != 0x23) return invalid_field_in_cdb();
    Bytes answer(static_cast<size_t>(c[8] << 8 | c[9]));
    for (size_t i = 0; i < answer.size(); ++i)
        answer[i] =
            static_cast<uint8_t>(noise(static_cast<uint32_t>(i), c[5] ^ c[6] ^ c[7] ^ c[10]));
    return good(std::move(answer));
}

}  // namespace kelmora_sim
