// Plextor quality scans: the drive measures while it reads the disc. A scan
// is one start command (0xEA 0x15), any number of reads of the figures the
// drive holds at that moment (0xEA 0x16), and the end (0xEA 0x17); the loop
// is the caller's. Also the TA test (0xF3).
#include <cstdint>
#include <cstring>

#include "core/executor.h"

using kelmora::Cdb;
using kelmora::Direction;
using kelmora::execute_scsi_command;
using kelmora::lo;
using kelmora::read_be16;
using kelmora::read_be32;

namespace {

int send_without_data(DRIVE_STRUCT *drive, const Cdb &cdb) {
    return execute_scsi_command(Direction::in, drive, nullptr, 0, cdb) == 0;
}

void store(int *output, int value) {
    if (output != nullptr) *output = value;
}

}  // namespace

extern "C" {

KELMORA_API int plextor_start_cx(DRIVE_STRUCT *drive) {
    const Cdb start_cd_error_scan{0xEA, 0x15, 0x00, 0x01, 0, 0, 0, 0, 0x00, 0x00, 0, 0};
    return send_without_data(drive, start_cd_error_scan);
}

KELMORA_API int plextor_start_pisum8(DRIVE_STRUCT *drive) {
    // The INQUIRY goes first; its outcome does not matter to the start.
    uint8_t inquiry_answer[56] = {};
    const Cdb inquiry{0x12, 0, 0, 0, sizeof inquiry_answer, 0};
    execute_scsi_command(Direction::in, drive, inquiry_answer, sizeof inquiry_answer, inquiry);
    const Cdb start_pi_sum8_scan{0xEA, 0x15, 0x00, 0x00, 0, 0, 0, 0, 0x08, 0x10, 0, 0};
    return send_without_data(drive, start_pi_sum8_scan);
}

KELMORA_API int plextor_start_pif(DRIVE_STRUCT *drive) {
    const Cdb start_pi_failure_scan{0xEA, 0x15, 0x00, 0x00, 0, 0, 0, 0, 0x01, 0x12, 0, 0};
    return send_without_data(drive, start_pi_failure_scan);
}

KELMORA_API int plextor_start_jitterbeta_dvd(DRIVE_STRUCT *drive) {
    const Cdb start_dvd_jitter_scan{0xEA, 0x15, 0x10, 0x00, 0, 0, 0, 0, 0x10, 0x00};
    return send_without_data(drive, start_dvd_jitter_scan);
}

KELMORA_API int plextor_start_jitterbeta_cd(DRIVE_STRUCT *drive) {
    const Cdb start_cd_jitter_scan{0xEA, 0x15, 0x10, 0x01, 0, 0, 0, 0, 0x00, 0x00};
    return send_without_data(drive, start_cd_jitter_scan);
}

KELMORA_API int plextor_end_scan(DRIVE_STRUCT *drive) {
    const Cdb end_scan{0xEA, 0x17, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
    return send_without_data(drive, end_scan);
}

// The outputs are stored even after a failure, from whatever the buffer
// then holds.
KELMORA_API int plextor_read_cd_error_info(DRIVE_STRUCT *drive, int *first, int *second,
                                           int *third) {
    uint8_t answer[26] = {};
    const Cdb read_cd_errors{0xEA, 0x16, 0x01, 0, 0, 0, 0, 0, 0, 0, sizeof answer, 0};
    const int outcome =
        execute_scsi_command(Direction::in, drive, answer, sizeof answer, read_cd_errors);
    store(first, read_be16(answer + 12) + read_be16(answer + 14) + read_be16(answer + 16));
    store(second, read_be16(answer + 22));
    store(third, read_be16(answer + 20));
    return outcome == 0;
}

KELMORA_API int plextor_read_pi_info(DRIVE_STRUCT *drive, int *value) {
    uint8_t answer[52] = {};
    const Cdb read_pi{0xEA, 0x16, 0x00, 0, 0, 0, 0, 0, 0, 0, sizeof answer, 0};
    if (execute_scsi_command(Direction::in, drive, answer, sizeof answer, read_pi) != 0) return 0;
    *value = static_cast<int>(read_be32(answer + 36));
    return 1;
}

KELMORA_API int plextor_read_jb_info(DRIVE_STRUCT *drive, int *jitter, int *beta) {
    uint8_t answer[16] = {};
    const Cdb read_jitter_beta{0xEA, 0x16, 0x10, 0, 0, 0, 0, 0, 0, 0, sizeof answer, 0};
    if (execute_scsi_command(Direction::in, drive, answer, sizeof answer, read_jitter_beta) != 0)
        return 0;
    *jitter = static_cast<int16_t>(read_be16(answer + 10));
    *beta = static_cast<int16_t>(read_be16(answer + 12));
    return 1;
}

KELMORA_API int plextor_run_TA_test(DRIVE_STRUCT *drive, unsigned char *buffer, int p, int q, int r,
                                    int s) {
    // Bytes 8 and 9 carry the transfer length.
    constexpr uint32_t length = 0xFFFE;
    const Cdb ta_test{0xF3, 0x1F, 0x23, 0, 0, lo(p), lo(q), lo(r), 0xFF, 0xFE, lo(s), 0};
    return execute_scsi_command(Direction::in, drive, buffer, length, ta_test) == 0;
}

}  // extern "C"
