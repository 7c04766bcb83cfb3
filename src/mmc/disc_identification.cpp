// What the drive can do and which disc it holds: GET CONFIGURATION for one
// feature, READ DVD STRUCTURE, READ DISC INFORMATION, READ FORMAT CAPACITIES,
// READ CAPACITY, and the disc type code made of the current profile and the
// DVD book type.
#include <cstdint>
#include <cstdlib>

#include "core/executor.h"

namespace kelmora {
namespace {

constexpr int own_area_length = 2048;
// A GET CONFIGURATION header is 8 bytes; the allocation length field has 16 bits.
constexpr uint32_t header_length = 8;
constexpr uint32_t largest_allocation = 0xFFFF;

// Data Length of a GET CONFIGURATION answer counts the bytes after itself; a
// value of 5 or more means a feature descriptor follows the header.
bool carries_feature(const uint8_t *answer) {
    return static_cast<int32_t>(read_be32(answer)) >= 5;
}

int disc_type_of_profile(uint32_t current_profile, int book_type) {
    // A pressed disc whose book type says DVD-R or DVD-RW counts as that kind.
    if (current_profile == 0x10) {
        if (book_type == 2) return DISC_TYPE_DVD_R;
        if (book_type == 3) return DISC_TYPE_DVD_RW;
        return DISC_TYPE_DVD_ROM;
    }
    static const struct {
        uint16_t profile;
        int disc_type;
    } by_profile[] = {
        {0x08, DISC_TYPE_CD_ROM},     {0x09, DISC_TYPE_CD_R},        {0x0A, DISC_TYPE_CD_RW},
        {0x11, DISC_TYPE_DVD_R},      {0x12, DISC_TYPE_DVD_RAM},     {0x13, DISC_TYPE_DVD_RW},
        {0x14, DISC_TYPE_DVD_RW},     {0x15, DISC_TYPE_DVD_R},       {0x16, DISC_TYPE_DVD_R},
        {0x1A, DISC_TYPE_DVD_PLUS_RW}, {0x1B, DISC_TYPE_DVD_PLUS_R}, {0x2B, DISC_TYPE_DVD_PLUS_R_DL},
    };
    for (const auto &entry : by_profile)
        if (entry.profile == current_profile) return entry.disc_type;
    return DISC_TYPE_UNKNOWN;
}

// The profile names of the MMC profile list as T10 gives them.
const struct {
    uint16_t profile;
    const char *name;
} profile_names[] = {
    {0x0000, "No current profile"},
    {0x0001, "Non-removable disk"},
    {0x0002, "Removable disk"},
    {0x0003, "Magneto-optical erasable"},
    {0x0004, "Optical write once"},
    {0x0005, "AS-MO"},
    {0x0008, "CD-ROM"},
    {0x0009, "CD-R"},
    {0x000A, "CD-RW"},
    {0x0010, "DVD-ROM"},
    {0x0011, "DVD-R Sequential Recording"},
    {0x0012, "DVD-RAM"},
    {0x0013, "DVD-RW Restricted Overwrite"},
    {0x0014, "DVD-RW Sequential Recording"},
    {0x0015, "DVD-R Dual Layer Sequential Recording"},
    {0x0016, "DVD-R Dual Layer Jump Recording"},
    {0x0017, "DVD-RW Dual Layer"},
    {0x0018, "DVD-Download Disc Recording"},
    {0x001A, "DVD+RW"},
    {0x001B, "DVD+R"},
    {0x002A, "DVD+RW Dual Layer"},
    {0x002B, "DVD+R Dual Layer"},
    {0x0040, "BD-ROM"},
    {0x0041, "BD-R Sequential Recording"},
    {0x0042, "BD-R Random Recording"},
    {0x0043, "BD-RE"},
    {0x0050, "HD DVD-ROM"},
    {0x0051, "HD DVD-R"},
    {0x0052, "HD DVD-RAM"},
    {0x0053, "HD DVD-RW"},
    {0x0058, "HD DVD-R Dual Layer"},
    {0x005A, "HD DVD-RW Dual Layer"},
    {0xFFFF, "Non-conforming"},
};

// The next multiple of 16 above a DVD's last block address is its block
// count. Worked out in 64 bits; an address whose next multiple of 16 does
// not fit an int keeps the drive's value.
int32_t round_up_to_ecc_block(int32_t last_block) {
    if (last_block % 16 == 0) return last_block;
    const int64_t rounded = (static_cast<int64_t>(last_block) / 16 + 1) * 16;
    return rounded > INT32_MAX ? last_block : static_cast<int32_t>(rounded);
}

}  // namespace
}  // namespace kelmora

using namespace kelmora;

GET_DATA_STRUCT::GET_DATA_STRUCT() : data(nullptr), length(0), current_profile(0) {}

// Bindings call the exported destructor by symbol and may call it twice, so
// the cleared fields must stay in memory. Stores to an object whose lifetime
// ends are dead to the optimiser; volatile stores are kept.
GET_DATA_STRUCT::~GET_DATA_STRUCT() {
    if (data != nullptr && length != 0) std::free(data);
    unsigned char *volatile *cleared_data = &data;
    volatile int32_t *cleared_length = &length;
    *cleared_data = nullptr;
    *cleared_length = 0;
}

extern "C" {

KELMORA_API int get_feature(DRIVE_STRUCT *drive, int feature, unsigned char *buffer, int length,
                            int *current) {
    uint8_t own_area[own_area_length] = {};
    if (buffer == nullptr) {
        buffer = own_area;
        length = own_area_length;
    }
    if (current != nullptr) *current = 0;
    const auto allocation_length = static_cast<uint32_t>(length);
    const Cdb get_configuration{0x46, 0x02, hi(feature), lo(feature), 0, 0, 0,
                                hi(allocation_length), lo(allocation_length), 0};
    // A caller's buffer may still hold an earlier answer: after a failed
    // command nothing in it is the drive's.
    if (execute_scsi_command(Direction::in, drive, buffer, allocation_length, get_configuration) != 0)
        return 0;
    // Only the bytes the caller said the buffer has are read.
    if (current != nullptr && length > 10) *current = buffer[10] & 0x01;
    return length >= 4 && carries_feature(buffer) ? 1 : 0;
}

KELMORA_API int get_feature_ex(DRIVE_STRUCT *drive, int feature, GET_DATA_STRUCT *holder) {
    if (holder->data == nullptr || holder->length == 0) {
        uint8_t sizing[own_area_length] = {};
        const Cdb get_configuration_size{0x46, 0x02, hi(feature), lo(feature), 0, 0, 0, 0x08, 0x00, 0};
        const bool sized = execute_scsi_command(Direction::in, drive, sizing, sizeof sizing,
                                                get_configuration_size) == 0;
        // The answer's own Data Length sizes the holder, so it must describe a
        // whole header and fit one allocation length.
        const uint64_t answer_length = static_cast<uint64_t>(read_be32(sizing)) + 4;
        if (!sized || answer_length < header_length || answer_length > largest_allocation) {
            holder->current_profile = 0;
            return 0;
        }
        auto *block = static_cast<unsigned char *>(std::calloc(answer_length, 1));
        if (block == nullptr) {
            holder->current_profile = 0;
            return 0;
        }
        holder->data = block;
        holder->length = static_cast<int32_t>(answer_length);
    }
    // A holder filled by the caller with a length too short for a header is
    // left alone.
    if (holder->length < static_cast<int32_t>(header_length)) {
        holder->current_profile = 0;
        return 0;
    }
    const auto allocation_length = static_cast<uint32_t>(holder->length);
    const Cdb get_configuration{0x46, 0x02, hi(feature), lo(feature), 0, 0, 0,
                                hi(allocation_length), lo(allocation_length), 0};
    // The holder keeps the earlier answer after a failed command; it is not
    // taken for this one.
    if (execute_scsi_command(Direction::in, drive, holder->data, allocation_length, get_configuration) != 0) {
        holder->current_profile = 0;
        return 0;
    }
    holder->current_profile = read_be16(holder->data + 6);
    return carries_feature(holder->data) ? 1 : 0;
}

KELMORA_API int read_dvd_structure(DRIVE_STRUCT *drive, int format, int layer,
                                   unsigned char *buffer) {
    const Cdb read_dvd_structure{0xAD, 0, 0, 0, 0, 0, lo(layer), lo(format), 0x08, 0x08};
    return execute_scsi_command(Direction::in, drive, buffer, 2056, read_dvd_structure) == 0 ? 1 : 0;
}

KELMORA_API int read_dvd_structure_ex(DRIVE_STRUCT *drive, int format, int layer,
                                      uint32_t address, unsigned char *buffer, int length) {
    const auto allocation_length = static_cast<uint32_t>(length);
    const Cdb read_dvd_structure{0xAD,
                                 0,
                                 be_byte(address, 0),
                                 be_byte(address, 1),
                                 be_byte(address, 2),
                                 be_byte(address, 3),
                                 lo(layer),
                                 lo(format),
                                 hi(allocation_length),
                                 lo(allocation_length)};
    return execute_scsi_command(Direction::in, drive, buffer, allocation_length,
                                read_dvd_structure) == 0
               ? 1
               : 0;
}

KELMORA_API int determine_disc_type(DRIVE_STRUCT *drive, int *disc_type, int *book_type,
                                    int *layers) {
    if (disc_type != nullptr) *disc_type = DISC_TYPE_UNKNOWN;
    GET_DATA_STRUCT profile_list;
    uint8_t physical_format[2056] = {};
    get_feature_ex(drive, 0x0000, &profile_list);
    read_dvd_structure_ex(drive, 0x00, 0, 0, physical_format, sizeof physical_format);

    // Physical format information follows the 4-byte header: byte 0 holds
    // the book type in its high nibble, byte 2 the number of layers less one
    // in bits 6-5.
    const int disc_book_type = physical_format[4] >> 4;
    const int disc_layers = ((physical_format[6] >> 5) & 0x03) + 1;
    if (book_type != nullptr) *book_type = disc_book_type;
    if (layers != nullptr) *layers = disc_layers;
    if (disc_type != nullptr)
        *disc_type = disc_type_of_profile(static_cast<uint32_t>(profile_list.current_profile),
                                          disc_book_type);
    return 1;
}

KELMORA_API int read_disc_information(DRIVE_STRUCT *drive, unsigned char *buffer, int length) {
    const auto allocation_length = static_cast<uint32_t>(length);
    const Cdb read_disc_information{0x51, 0, 0, 0, 0, 0, 0, hi(allocation_length),
                                    lo(allocation_length), 0};
    return execute_scsi_command(Direction::in, drive, buffer, allocation_length,
                                read_disc_information) == 0
               ? 1
               : 0;
}

KELMORA_API int get_current_profile(DRIVE_STRUCT *drive, int *profile) {
    if (profile != nullptr) *profile = 0;
    uint8_t header[header_length] = {};
    const Cdb get_configuration{0x46, 0x02, 0, 0, 0, 0, 0, 0, header_length, 0};
    if (execute_scsi_command(Direction::in, drive, header, sizeof header, get_configuration) != 0) return 0;
    if (profile != nullptr) *profile = read_be16(header + 6);
    return 1;
}

KELMORA_API const char *profile_to_string(int profile) {
    for (const auto &entry : profile_names)
        if (entry.profile == profile) return entry.name;
    return nullptr;
}

KELMORA_API int get_disc_status(DRIVE_STRUCT *drive, int *status, int *erasable, int *sessions) {
    uint8_t answer[34] = {};
    if (read_disc_information(drive, answer, sizeof answer) != 1) return 0;
    // Disc Information Length counts the bytes after itself; the fields read
    // here end with byte 9. Data Type (bits 7-5 of byte 2) 000b is standard
    // disc information; the other types lay the bytes out otherwise.
    if (read_be16(answer) < 8 || (answer[2] & 0xE0) != 0) return 0;
    if (status != nullptr) *status = answer[2] & 0x03;
    if (erasable != nullptr) *erasable = (answer[2] & 0x10) != 0 ? 1 : 0;
    // Number of Sessions: its low byte is byte 4, its high byte byte 9.
    if (sessions != nullptr) *sessions = answer[9] << 8 | answer[4];
    return 1;
}

KELMORA_API int read_format_capacity(DRIVE_STRUCT *drive, unsigned char *buffer, int length) {
    const auto allocation_length = static_cast<uint32_t>(length);
    const Cdb read_format_capacities{0x23, 0, 0, 0, 0, 0, 0, hi(allocation_length),
                                     lo(allocation_length), 0};
    return execute_scsi_command(Direction::in, drive, buffer, allocation_length,
                                read_format_capacities) == 0
               ? 1
               : 0;
}

KELMORA_API int get_capacity(DRIVE_STRUCT *drive, int *capacity) {
    int disc_type = DISC_TYPE_UNKNOWN;
    determine_disc_type(drive, &disc_type, nullptr, nullptr);
    uint8_t answer[8] = {};
    const Cdb read_capacity{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (execute_scsi_command(Direction::in, drive, answer, sizeof answer, read_capacity) != 0)
        return 0;
    // A CD reports its last block address as it is; every other disc,
    // including an unknown one, is rounded up to whole 16-block ECC blocks.
    const auto last_block = static_cast<int32_t>(read_be32(answer));
    const bool is_cd = (disc_type & 0xF0) != 0;
    *capacity = is_cd ? last_block : round_up_to_ecc_block(last_block);
    return 1;
}

}  // extern "C"
