#include "core/executor.h"

#include <cstdio>
#include <cstring>

#include "core/library_state.h"

namespace kelmora {

int debug_flag = 0;
int silent_flag = 1;

Cdb::Cdb(std::initializer_list<uint8_t> cdb_bytes) : length(static_cast<uint8_t>(cdb_bytes.size())) {
    std::memcpy(bytes, cdb_bytes.begin(), cdb_bytes.size() < 13 ? cdb_bytes.size() : 13);
}

namespace {

void trace_failure(const DRIVE_STRUCT &drive, const Cdb &cdb) {
    const uint8_t *c = cdb.bytes;
    const unsigned char *s = drive.sense_area;
    std::fprintf(stderr,
                 "    command failed   : (%02d) %02X %02X %02X %02X  %02X %02X %02X %02X  %02X %02X "
                 "%02X %02X\n",
                 cdb.length, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11]);
    std::fprintf(stderr,
                 "    Sense Area       :      %02X %02X %02X %02X  %02X %02X %02X %02X  %02X %02X "
                 "%02X %02X  %02X %02X\n",
                 s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11], s[12], s[13]);
    std::fprintf(stderr, "                     :      %s\n", sense_to_string(s));
}

constexpr uint32_t dump_limit = 8192;

void trace_success(Direction direction, const void *data, uint32_t length, const Cdb &cdb) {
    const uint8_t *c = cdb.bytes;
    std::fprintf(stderr,
                 "    command succeeded: (%d) %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X "
                 "%02X\n",
                 cdb.length, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11]);
    if (length == 0 || length >= dump_limit || data == nullptr) return;
    if (direction == Direction::in) std::fputs("    answer:\n      ", stdout);
    if (direction == Direction::out) std::fputs("    input :\n      ", stdout);
    const auto *bytes = static_cast<const uint8_t *>(data);
    for (uint32_t i = 0; i < length; ++i) {
        std::printf("%02X ", bytes[i]);
        if ((i + 1) % 16 == 0) std::fputs("\n      ", stdout);
    }
    std::fputs("\n", stdout);
}

}  // namespace

int execute_scsi_command(Direction direction, DRIVE_STRUCT *drive, void *data, uint32_t length,
                         const Cdb &cdb) {
    SRB_ExecSCSICmd &srb = drive->srb;
    std::memset(&srb, 0, sizeof srb);
    std::memset(drive->sense_area, 0, sizeof drive->sense_area);
    if (aspi.send_command == nullptr) return -1;

    platform::Event event;
    if (!event.created()) return -1;

    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_Flags = static_cast<BYTE>(static_cast<uint8_t>(direction) | SRB_EVENT_NOTIFY);
    srb.SRB_HaId = drive->ha_id;
    srb.SRB_Target = drive->target;
    srb.SRB_Lun = drive->lun;
    srb.SRB_BufLen = length;
    srb.SRB_BufPointer = static_cast<BYTE *>(data);
    srb.SRB_SenseLen = SENSE_LEN;
    srb.SRB_CDBLen = cdb.length;
    std::memcpy(srb.CDBByte, cdb.bytes, sizeof cdb.bytes);
    srb.SRB_PostProc = event.post_proc();

    event.reset();
    if (aspi.send_command(&srb) == SS_PENDING) event.wait();

    if (srb.SRB_TargStat == STATUS_CHKCOND) {
        std::memcpy(drive->sense_area, srb.SenseArea, SENSE_LEN);
        if (debug_flag) trace_failure(*drive, cdb);
        return -1;
    }
    if (debug_flag) trace_success(direction, data, length, cdb);
    return 0;
}

}  // namespace kelmora

using kelmora::Cdb;
using kelmora::Direction;

extern "C" {

KELMORA_API int test_unit_ready(DRIVE_STRUCT *drive) {
    const Cdb test_unit_ready{0x00, 0, 0, 0, 0, 0};
    kelmora::execute_scsi_command(Direction::none, drive, nullptr, 0, test_unit_ready);
    return 1;
}

KELMORA_API int kelmora_enable_debug_mode(int on) { return kelmora::debug_flag = on; }

KELMORA_API int kelmora_enable_silent_mode(int on) { return kelmora::silent_flag = on; }

}
