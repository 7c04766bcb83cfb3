/*
 * Stores integers as big-endian bytes or as two packed decimal digits and reads them back with
 * shifts and arithmetic, so the host's byte order plays no part.
 */
#include "kelmora.h"

// The result is the stored bytes read lowest first, not value: assigning 0x1234 stores 12 34 and
// returns 0x3412.
int beuint16::operator=(uint16_t value) {
    bytes[0] = static_cast<unsigned char>(value >> 8);
    bytes[1] = static_cast<unsigned char>(value);
    return bytes[1] << 8 | bytes[0];
}

beuint16::operator uint16_t() const { return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]); }

int beuint32::operator=(uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
    const uint32_t raw = static_cast<uint32_t>(bytes[3]) << 24 | static_cast<uint32_t>(bytes[2]) << 16 |
                         static_cast<uint32_t>(bytes[1]) << 8 | bytes[0];
    return static_cast<int>(raw);
}

beuint32::operator uint32_t() const {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

// The second % 10 drops the hundreds: 42 and 142 are both stored as 0x42.
int bcdint8::operator=(uint8_t value) {
    byte = static_cast<unsigned char>((value / 10 % 10) << 4 | value % 10);
    return byte;
}

bcdint8::operator uint8_t() const { return static_cast<uint8_t>((byte >> 4) * 10 + (byte & 0x0F)); }
