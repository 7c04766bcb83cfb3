// A drive that answers every command as the fuzzer's input says: data of any
// length, CHECK CONDITION with any sense, any target status, a host adapter
// error, or a request refused by the layer. The input is read front to back by both the harness
// (which operation to call next) and the drive (how to answer each command).
//
// One answer, as the drive reads it:
//   byte k, then by k % 8:
//     0, 1  good: one length byte n, then n data bytes
//     2     good: a big-endian 16-bit length n, then n data bytes
//     3     good: one fill byte, sent for the whole transfer length
//     4     CHECK CONDITION: the next 14 bytes are the sense
//     5     the next byte is the target status (BUSY, CHECK CONDITION without sense, ...)
//     6     a transport failure: a layer status byte s, a host adapter status
//           byte h; h non-zero: that host status with a GOOD target status and
//           data of one length byte n, then n bytes (a short answer for 0x12);
//           h zero: refused by the layer at once with status s (SS_ERR for 0)
//     7     good without data
// Data shorter than asked stops the transfer short; missing input bytes count
// as zero; once the input is used up every command is rejected as an invalid
// operation code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kelmora_sim.h"

namespace kelmora_fuzz {

class Script {
public:
    Script(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    bool used_up() const { return position_ >= size_; }
    uint8_t byte() { return used_up() ? 0 : data_[position_++]; }
    uint16_t be16() {
        const uint8_t high = byte();
        return static_cast<uint16_t>(high << 8 | byte());
    }
    // Up to n bytes; fewer at the end of the input.
    kelmora_sim::Bytes take(size_t n);

private:
    const uint8_t *data_;
    size_t size_;
    size_t position_ = 0;
};

class HostileDrive : public kelmora_sim::Model {
public:
    // With no script the drive leaves every command to the basic behaviour
    // (so that the start-up scan sees an ordinary INQUIRY answer).
    void follow(Script *script) { script_ = script; }

    std::optional<kelmora_sim::Answer> execute(const kelmora_sim::Command &command) override;

private:
    Script *script_ = nullptr;
};

}  // namespace kelmora_fuzz
