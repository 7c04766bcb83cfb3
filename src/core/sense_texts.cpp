/*
 * Turns the sense key, ASC and ASCQ of a drive's sense data into English text. sense_words does
 * the lookup without any output and gives a prefix and a text; sense_to_string prints that prefix
 * and returns the text, and the exported function applies it to a drive's sense area. The strings
 * are constants, so the caller frees nothing.
 */
#include "core/sense_texts.h"

#include <cstdint>
#include <cstdio>

#include "kelmora.h"

namespace kelmora {

namespace {

struct SenseText {
    uint8_t key;
    uint8_t asc;
    int ascq;  // any_ascq matches every qualifier
    const char *text;
};

// Lies outside 0 to 255, so it equals no real qualifier; this is why ascq is an int and not a
// byte.
constexpr int any_ascq = -1;
constexpr char unknown[] = "???";
constexpr char empty[] = "";
constexpr char not_ready_prefix[] = "Logical unit not ready: ";

// Checked in order; the first match wins, so an any-qualifier entry behind
// the listed qualifiers of its ASC takes the others. Whatever matches no
// entry is "???".
constexpr SenseText sense_texts[] = {
    {0x00, 0x00, 0x00, "No additional sense information"},
    {0x02, 0x04, 0x01, " in progress of becoming ready"},
    {0x02, 0x30, 0x00, "Incompatible medium installed"},
    {0x02, 0x30, 0x01, "Cannot read medium - unknown format"},
    {0x02, 0x30, 0x02, "Cannot read medium - incompatible format"},
    {0x02, 0x30, 0x03, "Cleaning cardridge installed"},
    {0x02, 0x30, 0x04, "Cannot write medium - unknown format"},
    {0x02, 0x30, 0x05, "Cannot write medium - incompatible format"},
    {0x02, 0x30, 0x06, "Cannot format medium - incompatible medium"},
    {0x02, 0x30, 0x07, "Cleaning failure"},
    {0x02, 0x3A, 0x00, "Medium not present"},
    {0x02, 0x3A, 0x01, "Medium not present - tray closed"},
    {0x02, 0x3A, 0x02, "Medium not present - tray open"},
    {0x02, 0x3A, any_ascq, empty},
    {0x02, 0x3E, any_ascq, "Logical unit has not self-configured yet"},
    {0x05, 0x1A, any_ascq, "parameter list length error"},
    {0x05, 0x20, any_ascq, "invalid operation command opcode"},
    {0x05, 0x21, 0x00, "logical block address out of range"},
    {0x05, 0x21, 0x01, "invalid element address"},
    {0x05, 0x21, 0x02, "invalid address for write"},
    {0x05, 0x24, any_ascq, "invalid field in CDB"},
    {0x05, 0x26, 0x00, "Invalid field in parameter list"},
    {0x05, 0x26, 0x01, "Parameter not supported"},
    {0x05, 0x26, 0x02, "Parameter value invalid"},
    {0x05, 0x26, 0x03, "Threshold parameters not supported"},
    {0x06, 0x28, 0x00, "Not ready to ready change, medium might have changed"},
    {0x06, 0x28, any_ascq, "Not ready"},
    {0x06, 0x29, 0x00, "Power on, reset, or bus device reset occurred"},
    {0x06, 0x29, 0x01, "Power on occurred"},
    {0x06, 0x29, 0x02, "Bus reset occurred"},
    {0x06, 0x29, 0x03, "Bus device reset function occurred"},
    {0x06, 0x29, 0x04, "Device internal reset"},
    {0x06, 0x2A, 0x00, "Parameters changed"},
    {0x06, 0x2A, 0x01, "Mode parameters changed"},
    {0x06, 0x2A, 0x02, "Log parameters changed"},
    {0x06, 0x2E, 0x00, "Insufficient time for operation"},
};

}  // namespace

SenseWords sense_words(const unsigned char *sense) {
    // sense must hold at least 14 bytes, as the qualifier is byte 13.
    const uint8_t key = sense[2], asc = sense[12], ascq = sense[13];
    // The one case with a prefix, settled before the table is searched. The text is taken by
    // position, so the 02/04/01 entry must stay second in sense_texts.
    if (key == 0x02 && asc == 0x04) return {not_ready_prefix, ascq == 0x01 ? sense_texts[1].text : empty};
    // 06/28/00 stops at its own entry, 06/28/03 goes on to the any-qualifier one and gives "Not
    // ready", and 02/30/08 finds nothing.
    for (const SenseText &entry : sense_texts)
        if (entry.key == key && entry.asc == asc && (entry.ascq == any_ascq || entry.ascq == ascq))
            return {empty, entry.text};
    return {empty, unknown};
}

// Logical unit not ready: the prefix is printed, the rest returned.
const char *sense_to_string(const unsigned char *sense) {
    const SenseWords words = sense_words(sense);
    // Goes out without a newline, so a caller that prints the returned text to stdout next
    // continues the same line.
    if (words.prefix[0] != '\0') std::fputs(words.prefix, stdout);
    return words.text;
}

}  // namespace kelmora

// The executor clears sense_area before each command and fills it only on a check condition, so
// after another kind of failure this gives "No additional sense information";
// drive_outcome_to_string names the cause.
extern "C" KELMORA_API const char *drive_sense_area_to_string(DRIVE_STRUCT *drive) {
    return kelmora::sense_to_string(drive->sense_area);
}
