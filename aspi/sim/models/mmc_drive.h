// A generic MMC DVD writer with a tray and a loadable disc. It answers the
// standard commands a drive utility sends (TEST UNIT READY, GET CONFIGURATION,
// READ DVD STRUCTURE, READ DISC INFORMATION, READ FORMAT CAPACITIES, READ
// CAPACITY, READ TOC/PMA/ATIP for the ATIP, SET STREAMING, SET CD SPEED, GET
// PERFORMANCE, MODE SENSE(10) of the capabilities page, READ(10), READ CD,
// START STOP UNIT) and leaves every other command, INQUIRY included, to the
// next model or the drive's own fallback. Maker models go in front of it:
//
//   auto &drive = layer.add_drive({0, 1, 0}, "PLEXTOR", "DVDR   PX-716A", "1.11");
//   drive.emplace<kelmora_sim::PlextorDrive>();
//   auto &mmc = drive.emplace<kelmora_sim::MmcDrive>(kelmora_sim::DiscKind::dvd_plus_r);
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "kelmora_sim.h"

namespace kelmora_sim {

enum class DiscKind {
    none,
    cd_rom,
    cd_r,
    cd_rw,
    dvd_rom,
    dvd_r,
    dvd_rw,
    dvd_plus_r,
    dvd_plus_rw,
    dvd_plus_r_dl,
    dvd_ram,
};

// What a disc tells the drive. Identifiers that a kind does not carry are empty.
struct Disc {
    DiscKind kind = DiscKind::none;
    std::string name;       // "DVD+R", for listings and command lines
    uint16_t profile = 0;   // MMC profile number; 0 for no disc
    uint8_t book_type = 0;  // DVD physical format, byte 0 high nibble
    uint8_t layers = 1;
    uint32_t last_lba = 0;  // READ CAPACITY's Returned Logical Block Address
    // DVD+R, DVD+RW, DVD+R DL and DVD-RAM: the ADIP-style identity in the
    // physical format information (up to 8 + 3 characters and a revision).
    // DVD-R and DVD-RW: the pre-recorded identifier, two halves of up to 6.
    std::string media_id;
    std::string media_type;
    uint8_t media_revision = 0;
    // The recording drive's identification in the Recording Management Area
    // (recordable DVDs), at this RMA sector; up to 63 bytes, NULs allowed.
    std::string writer;
    uint32_t writer_sector = 2;
    // CD-R and CD-RW: the ATIP start time of the lead-in, minute-second-frame,
    // which names the media maker.
    uint8_t lead_in_msf[3] = {0, 0, 0};
    // READ DISC INFORMATION: the disc status (0 empty, 1 incomplete, 2
    // complete) and the number of sessions, an incomplete one included.
    uint8_t status = 2;
    uint16_t sessions = 1;

    bool is_cd() const { return profile >= 0x08 && profile <= 0x0A; }
    bool is_dvd() const { return profile >= 0x10; }
};

// The ready-made disc of a kind.
Disc disc_of(DiscKind kind);
// The kind whose name is given ("DVD+R", "dvd+r", "none"), if any.
std::optional<DiscKind> disc_kind_named(const std::string &name);

class MmcDrive : public Model {
public:
    explicit MmcDrive(DiscKind kind = DiscKind::none, std::string serial_number = "SIM2024A0001");

    std::optional<Answer> execute(const Command &command) override;

    // Puts a disc on the tray and closes it; DiscKind::none empties the drive.
    void load(DiscKind kind) { load(disc_of(kind)); }
    void load(const Disc &disc);
    // Opens the tray as the eject button does; the disc stays on the tray
    // and comes back when the tray closes.
    void eject() { tray_open_ = true; }
    bool tray_open() const { return tray_open_; }
    // A disc is in and the tray is closed.
    bool disc_present() const { return !tray_open_ && disc_.kind != DiscKind::none; }
    bool spinning() const { return spinning_; }
    const Disc &disc() const { return disc_; }
    Disc &disc() { return disc_; }

    // A reader only: the capabilities page names no medium it writes and no
    // write speed, and GET PERFORMANCE offers no write speed for any disc.
    void make_read_only() { writes_ = false; }
    bool writes() const { return writes_; }

    // Speeds in kB/s last chosen by SET STREAMING or SET CD SPEED, capped at
    // the fastest for the disc in the drive; MODE SENSE page 0x2A reports them.
    uint32_t read_speed() const { return std::min(read_speed_, fastest_read()); }
    uint32_t write_speed() const { return std::min(write_speed_, fastest_write()); }
    // The fastest speeds in kB/s: 40x with a CD in the drive, else 16x DVD.
    uint32_t fastest_read() const { return cd_loaded() ? fastest_cd : fastest_dvd; }
    uint32_t fastest_write() const { return cd_loaded() ? fastest_cd : fastest_dvd; }
    // The Exact bit and End LBA of the last SET STREAMING.
    bool streaming_exact() const { return streaming_exact_; }
    uint32_t streaming_end_lba() const { return streaming_end_lba_; }

    const std::string &serial_number() const { return serial_number_; }

    static constexpr uint32_t fastest_cd = 7056;    // 40x CD, 176.4 kB/s each
    static constexpr uint32_t fastest_dvd = 22160;  // 16x DVD, 1385 kB/s each

    // The 2048 user bytes of a block as READ(10) and READ CD deliver them:
    // the block address big-endian, then bytes counting up from it.
    static Bytes user_data(uint32_t lba);

private:
    bool cd_loaded() const { return disc_present() && disc_.is_cd(); }
    std::optional<Answer> not_ready() const;
    Answer get_configuration(const Command &command) const;
    Answer read_dvd_structure(const Command &command) const;
    Answer read_disc_information(const Command &command) const;
    Answer read_format_capacities(const Command &command) const;
    Answer read_capacity() const;
    Answer read_atip(const Command &command) const;
    Answer set_streaming(const Command &command);
    Answer set_cd_speed(const Command &command);
    Answer get_performance(const Command &command) const;
    Answer mode_sense(const Command &command) const;
    Answer read_10(const Command &command) const;
    Answer read_cd(const Command &command) const;
    Answer start_stop_unit(const Command &command);

    Disc disc_;
    std::string serial_number_;
    bool writes_ = true;
    bool tray_open_ = false;
    bool spinning_ = true;
    // As asked for, up to the fastest the drive has for any disc.
    uint32_t read_speed_ = fastest_dvd;
    uint32_t write_speed_ = fastest_dvd;
    bool streaming_exact_ = false;
    uint32_t streaming_end_lba_ = 0;
};

}  // namespace kelmora_sim
