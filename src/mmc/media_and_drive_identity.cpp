// Identity texts: the media maker's identifier of a recordable DVD, the
// drive's serial number, the recording drive's text in a DVD's Recording
// Management Area, and the raw ATIP of a recordable CD.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/executor.h"

namespace kelmora {
namespace {

constexpr int structure_length = 2056;

// Appends at most `width` characters of a field, stopping at its first NUL.
char *append_field(char *out, const uint8_t *field, size_t width) {
    for (size_t i = 0; i < width && field[i] != 0; ++i) *out++ = static_cast<char>(field[i]);
    return out;
}

// Pre-recorded information in the lead-in (format 0x0E): the identifier comes
// in two 6-character halves, fields 3 and 4 behind their field ID bytes.
void pre_recorded_text(const uint8_t *answer, char *text) {
    char *end = append_field(text, answer + 21, 6);
    end = append_field(end, answer + 29, 6);
    *end = '\0';
}

// ADIP information (format 0x11): manufacturer, media type and revision, as
// "MANUFACT-TYP-RR". The revision's nibbles are printed as '0' plus their
// value, so 10 to 15 come out as ':' to '?' rather than as hex letters.
void adip_text(const uint8_t *answer, char *text) {
    if (answer[23] == 0) {
        *text = '\0';
        return;
    }
    char *end = append_field(text, answer + 23, 8);
    *end++ = '-';
    end = append_field(end, answer + 31, 3);
    *end++ = '-';
    std::snprintf(end, 3, "%c%c", 0x30 + (answer[34] >> 4), 0x30 + (answer[34] & 0x0F));
}

// Runs of spaces become one space, and a space at the end goes.
void collapse_spaces(char *text) {
    char *out = text;
    for (const char *in = text; *in != '\0'; ++in)
        if (!(*in == ' ' && out > text && out[-1] == ' ')) *out++ = *in;
    if (out > text && out[-1] == ' ') --out;
    *out = '\0';
}

bool read_recording_management_area(DRIVE_STRUCT *drive, uint32_t address, uint8_t *answer) {
    return read_dvd_structure_ex(drive, 0x0D, 0, address, answer, structure_length) == 1;
}

}  // namespace
}  // namespace kelmora

using namespace kelmora;

extern "C" {

KELMORA_API int get_manufacturer_id(DRIVE_STRUCT *drive, char *text) {
    uint8_t answer[structure_length] = {};
    int disc_type = DISC_TYPE_UNKNOWN;
    determine_disc_type(drive, &disc_type, nullptr, nullptr);
    // DVD-R and DVD-RW carry the identifier in the lead-in's pre-pits; the
    // others in ADIP, which the physical format information repeats.
    if (disc_type == DISC_TYPE_DVD_R || disc_type == DISC_TYPE_DVD_RW ||
        disc_type == DISC_TYPE_DVD_ROM) {
        if (read_dvd_structure(drive, 0x0E, 0, answer) == 1)
            pre_recorded_text(answer, text);
        else if (read_dvd_structure(drive, 0x00, 0, answer) == 1)
            adip_text(answer, text);
        return 1;
    }
    if (read_dvd_structure(drive, 0x11, 0, answer) == 0) read_dvd_structure(drive, 0x00, 0, answer);
    adip_text(answer, text);
    return 1;
}

KELMORA_API int get_drive_serial_number(DRIVE_STRUCT *drive, char *text) {
    uint8_t answer[structure_length] = {};
    get_feature(drive, 0x0108, answer, 2048, nullptr);
    // Logical Unit Serial Number: Additional Length at byte 11, the text behind it.
    const uint8_t additional_length = answer[11];
    answer[12 + additional_length] = 0;
    std::strncpy(text, reinterpret_cast<const char *>(answer + 12), 128);
    text[127] = '\0';
    return 1;
}

KELMORA_API int get_writer_info(DRIVE_STRUCT *drive, char *text) {
    uint8_t answer[structure_length] = {};
    // RMA sector 98 first; when it is unreadable or empty, sector 2.
    if (!read_recording_management_area(drive, 98, answer) || answer[8] == 0) {
        if (!read_recording_management_area(drive, 2, answer)) return 0;
    }
    uint8_t *identification = answer + 8;
    for (int i = 0; i < 63; ++i)
        if (identification[i] == 0) identification[i] = ' ';
    std::memset(text, 0, 64);
    std::memcpy(text, identification, 63);
    collapse_spaces(text);
    return 1;
}

KELMORA_API int read_writer_info(DRIVE_STRUCT *drive, char *text) {
    return get_writer_info(drive, text);
}

KELMORA_API int read_atip(DRIVE_STRUCT *drive, unsigned char **block, int *length) {
    if (length != nullptr) *length = 0;
    uint8_t header[4] = {};
    const Cdb read_atip_header{0x43, 0, 0x04, 0, 0, 0, 0, 0x00, 0x04, 0};
    if (execute_scsi_command(Direction::in, drive, header, sizeof header, read_atip_header) != 0)
        return 0;
    const uint16_t data_length = read_be16(header);
    auto *atip = static_cast<unsigned char *>(std::calloc(data_length + 4u, 1));
    *block = atip;
    if (atip == nullptr) return 0;
    // The request is the Data Length itself, not the whole answer.
    const Cdb read_atip{0x43, 0, 0x04, 0, 0, 0, 0, hi(data_length), lo(data_length), 0};
    const bool read = execute_scsi_command(Direction::in, drive, atip, data_length, read_atip) == 0;
    if (length != nullptr) *length = data_length;
    return read ? 1 : 0;
}

}  // extern "C"
