// A Plextor DVD writer's vendor commands: the recording options (0xE9 and
// 0xED), the book type switches (0xE9 sub-page 0x22), AutoStrategy (0xE4,
// 0xE5), the drive information with its TLA code (0xF1), the quality scans
// (0xEA) and the TA test (0xF3). Every other command is left to the models
// behind it (for instance a generic MMC model).
//
//   auto &plextor = drive.emplace<kelmora_sim::PlextorDrive>();
//   plextor.tla = "0308";
//
// The drive's state is public: set it to prepare a drive, read it to see
// what the commands changed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelmora_sim.h"

namespace kelmora_sim {

class PlextorDrive : public Model {
public:
    static constexpr size_t autostrategy_entry_length = 32;
    using AutoStrategyEntry = std::array<uint8_t, autostrategy_entry_length>;

    // The kind of the running quality scan, by its start command.
    enum class Scan { none, cd_errors, pi_sum8, pi_failures, jitter_beta_dvd, jitter_beta_cd };

    // Figures of one CD error read: the C1 counters E11, E21, E31 and the
    // C2 counters E12, E22, E32.
    struct CdErrors {
        uint16_t e11, e21, e31, e12, e22, e32;
    };
    // Jitter in hundredths of a percent, beta in tenths of a percent.
    struct JitterBeta {
        int16_t jitter, beta;
    };

    // A drive whose AutoStrategy database holds the given number of entries
    // (at most 255: the database header counts them in one byte).
    // Checked in the caller's module, where the exception can be caught (on
    // 32-bit Windows it does not cross a DLL boundary).
    explicit PlextorDrive(size_t autostrategy_entries = 8) {
        if (autostrategy_entries > 255)
            throw std::invalid_argument("an AutoStrategy database holds at most 255 entries");
        fill_autostrategy_database(autostrategy_entries);
    }

    std::optional<Answer> execute(const Command &command) override;

    // Recording options.
    bool test_write = false;
    uint8_t gigarec = 0x00;               // ratio code for the next recording, 0x00 off
    std::optional<uint8_t> disc_gigarec;  // ratio code the loaded disc was written with
    bool powerrec = true;
    uint32_t powerrec_field = 0x1C200000;  // answer bytes 4 to 7: upper half the speed, 7200 kB/s
    bool hide_cdr = false;
    bool single_session = false;
    bool speed_read = false;

    struct SilentMode {
        uint8_t disc_mode = 0, disc_a = 0, disc_b = 0, disc_c = 0;
        uint8_t tray_mode = 0, tray_a = 0, tray_b = 0;
    } silent_mode;

    struct VariRec {
        bool on = false;
        uint8_t value1 = 0, value2 = 0;
    };
    // By bit 0 of the selector byte.
    std::array<VariRec, 2> varirec{};

    // Book type: write DVD+R and DVD+R DL media as DVD-ROM.
    bool plus_r_as_dvd_rom = false;
    bool plus_r_dl_as_dvd_rom = false;

    uint8_t autostrategy_mode = 0;  // 0 to 15
    std::vector<AutoStrategyEntry> autostrategy_database;

    std::string tla = "0308";       // up to four characters
    bool tla_in_first_form = true;  // else only the alternate form (0xF1 0x01) reports it

    // The running scan and the number of reads since its start.
    Scan scan() const { return scan_; }
    uint32_t scan_reads() const { return scan_reads_; }

    // The figures the drive reports at the given read (0 first) of a scan.
    static CdErrors cd_errors_at(uint32_t read);
    static uint32_t pi_sum8_at(uint32_t read);
    static uint32_t pi_failures_at(uint32_t read);
    static JitterBeta jitter_beta_dvd_at(uint32_t read);
    static JitterBeta jitter_beta_cd_at(uint32_t read);

private:
    void fill_autostrategy_database(size_t entries);
    std::optional<Answer> mode_page(const Command &command);
    Answer book_type(const Command &command);
    Answer powerrec_command(const Command &command);
    Answer autostrategy(const Command &command);
    Answer modify_autostrategy_database(const Command &command);
    Answer drive_information(const Command &command);
    Answer quality_scan(const Command &command);
    Answer start_scan(const Command &command);
    Answer read_scan(const Command &command);
    Answer ta_test(const Command &command);

    Scan scan_ = Scan::none;
    uint32_t scan_reads_ = 0;
};

}  // namespace kelmora_sim
