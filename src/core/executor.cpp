#include "core/executor.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "core/drive_state.h"
#include "core/library_state.h"
#include "core/sense_texts.h"

namespace kelmora {

// A pending command may take well beyond the 20 s drive time-out that
// start-up gives the layer, so that no working layer is cut short. Test
// builds shorten both waits.
#ifndef KELMORA_PENDING_WAIT_MS
#define KELMORA_PENDING_WAIT_MS 120000
#endif
#ifndef KELMORA_ABORT_WAIT_MS
#define KELMORA_ABORT_WAIT_MS 5000
#endif
const uint32_t pending_wait_ms = KELMORA_PENDING_WAIT_MS;

int debug_flag = 0;
int silent_flag = 1;

namespace {

const uint32_t abort_wait_ms = KELMORA_ABORT_WAIT_MS;

void trace_failure(const DRIVE_STRUCT &drive, const Cdb &cdb, const char *text) {
    const uint8_t *c = cdb.bytes.data();
    const unsigned char *s = drive.sense_area;
    std::fprintf(stderr,
                 "    command failed   : (%02d) %02X %02X %02X %02X  %02X %02X %02X %02X  %02X %02X "
                 "%02X %02X\n",
                 cdb.length, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11]);
    std::fprintf(stderr,
                 "    Sense Area       :      %02X %02X %02X %02X  %02X %02X %02X %02X  %02X %02X "
                 "%02X %02X  %02X %02X\n",
                 s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11], s[12], s[13]);
    std::fprintf(stderr, "                     :      %s\n", text);
}

constexpr uint32_t dump_limit = 8192;

void trace_success(Direction direction, const void *data, uint32_t length, const Cdb &cdb) {
    const uint8_t *c = cdb.bytes.data();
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

// The one judgement of a finished request. A layer reports a short answer
// as a data overrun/underrun of the host adapter, with SS_COMP or SS_ERR.
Outcome judge(DWORD returned, const SRB_ExecSCSICmd &srb) {
    Outcome o;
    o.after_pending = returned == SS_PENDING;
    o.layer_status = static_cast<uint8_t>(o.after_pending ? srb.SRB_Status : returned);
    o.host_status = srb.SRB_HaStat;
    o.target_status = srb.SRB_TargStat;
    if (o.layer_status != SS_COMP && o.layer_status != SS_ERR)
        o.kind = KELMORA_OUTCOME_REFUSED;
    else if (o.host_status != HASTAT_OK && o.host_status != HASTAT_DO_DU)
        o.kind = KELMORA_OUTCOME_HOST_ADAPTER;
    else if (o.target_status == STATUS_CHKCOND)
        o.kind = KELMORA_OUTCOME_CHECK_CONDITION;
    else if (o.target_status != STATUS_GOOD && o.target_status != STATUS_CONDMET)
        o.kind = KELMORA_OUTCOME_TARGET_STATUS;
    else if (o.layer_status == SS_ERR && o.host_status == HASTAT_OK)
        o.kind = KELMORA_OUTCOME_REFUSED;  // an error that names no reason
    else
        o.kind = KELMORA_OUTCOME_GOOD;
    return o;
}

int not_sent(kelmora_drive_state *state, NotSent reason) {
    if (state != nullptr) {
        state->outcome = Outcome{};
        state->outcome.kind = KELMORA_OUTCOME_NOT_SENT;
        state->outcome.not_sent = reason;
    }
    return -1;
}

// Where the layer reads and writes a command's data: the drive state's own
// area, made at the drive's first command with data, or for a larger
// transfer one of the command's own. Null when there is no memory for it.
uint8_t *transfer_area(kelmora_drive_state &state, uint32_t length, std::unique_ptr<uint8_t[]> &own_area) {
    if (length > transfer_capacity) {
        own_area.reset(new (std::nothrow) uint8_t[length]);
        return own_area.get();
    }
    if (state.transfer == nullptr) state.transfer.reset(new (std::nothrow) uint8_t[transfer_capacity]);
    return state.transfer.get();
}

// Asks the layer to abort a request that has not finished in time and waits
// a short while for it; true when the layer ended the request.
bool abort_request(SRB_ExecSCSICmd &srb, platform::Event &event) {
    SRB_Abort abort{};
    abort.SRB_Cmd = SC_ABORT_SRB;
    abort.SRB_HaId = srb.SRB_HaId;
    abort.SRB_ToAbort = &srb;
    aspi.send_command(&abort);
    return event.wait_for(abort_wait_ms);
}

// The layer has not finished the request in time: set the record aside, since
// the layer may still write its request block and data area and signal its
// event later.
void give_up(kelmora_drive_state &state, Wait wait, std::unique_ptr<uint8_t[]> own_transfer) {
    state.outcome = Outcome{};
    state.outcome.kind = KELMORA_OUTCOME_NO_ANSWER;
    state.outcome.abort_confirmed = wait == Wait::abort_confirmed;
    state.set_aside = true;
    state.held_transfer = std::move(own_transfer);
}

// send_and_wait's body, which the executor takes inline, so that a command
// pays no call for it (about 4 ns of the library's 16 for a TEST UNIT READY).
inline Sent hand_over_and_wait(SRB_ExecSCSICmd &srb, platform::Event &event, bool &event_may_be_signalled,
                               DriveAddress address, Direction direction, uint8_t *data, uint32_t length,
                               const Cdb &cdb) {
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_Flags = static_cast<BYTE>(static_cast<uint8_t>(direction) | SRB_EVENT_NOTIFY);
    srb.SRB_HaId = address.ha_id;
    srb.SRB_Target = address.target;
    srb.SRB_Lun = address.lun;
    srb.SRB_BufLen = length;
    srb.SRB_BufPointer = data;
    srb.SRB_SenseLen = SENSE_LEN;
    srb.SRB_CDBLen = cdb.length;
    std::memcpy(srb.CDBByte, cdb.bytes.data(), cdb.bytes.size());
    srb.SRB_PostProc = event.post_proc();

    // A reset costs a system call on Windows (under wine, a round trip to its
    // server as long as the pass-through itself): made only where the layer
    // may have signalled since the last one.
    if (event_may_be_signalled) event.reset();
    const DWORD returned = aspi.send_command(&srb);
    event_may_be_signalled = returned == SS_PENDING || !aspi.signals_only_pending;
    if (returned != SS_PENDING || event.wait_for(pending_wait_ms)) return {returned, Wait::finished};
    return {returned, abort_request(srb, event) ? Wait::abort_confirmed : Wait::held};
}

}  // namespace

Sent send_and_wait(SRB_ExecSCSICmd &srb, platform::Event &event, bool &event_may_be_signalled, DriveAddress address,
                   Direction direction, uint8_t *data, uint32_t length, const Cdb &cdb) {
    return hand_over_and_wait(srb, event, event_may_be_signalled, address, direction, data, length, cdb);
}

bool let_go_if_answered(kelmora_drive_state &state) {
    // The layer signals last, once it has written all it writes of the request.
    if (!state.event.wait_for(0)) return false;
    state.set_aside = false;
    state.held_transfer.reset();
    state.event_may_be_signalled = true;
    return true;
}

int execute_scsi_command(Direction direction, DRIVE_STRUCT *drive, void *data, uint32_t length,
                         const Cdb &cdb) {
    kelmora_drive_state *state = drive->state;
    std::memset(drive->sense_area, 0, sizeof drive->sense_area);
    if (state != nullptr && state->set_aside && !let_go_if_answered(*state)) return not_sent(state, NotSent::set_aside);
    SRB_ExecSCSICmd &srb = drive->srb;
    std::memset(&srb, 0, sizeof srb);
    if (aspi.send_command == nullptr) return not_sent(state, NotSent::no_layer);
    // A record that init_kelmora did not make has nowhere to keep its event.
    if (state == nullptr) return -1;
    if (!state->event.created()) return not_sent(state, NotSent::no_event);

    // The layer gets the caller's bytes in an area of the library's, so that
    // what it does not write stays as the caller had it.
    std::unique_ptr<uint8_t[]> own_transfer;
    uint8_t *transfer = nullptr;
    if (data != nullptr) {
        transfer = transfer_area(*state, length, own_transfer);
        if (transfer == nullptr) return not_sent(state, NotSent::no_memory);
        std::memcpy(transfer, data, length);
    }

    const Sent sent = hand_over_and_wait(srb, state->event, state->event_may_be_signalled, {drive->ha_id, drive->target, drive->lun},
                                         direction, transfer, length, cdb);
    if (sent.wait != Wait::finished) {
        give_up(*state, sent.wait, std::move(own_transfer));
        if (debug_flag) trace_failure(*drive, cdb, drive_outcome_to_string(drive));
        return -1;
    }
    if (transfer != nullptr && direction != Direction::out) std::memcpy(data, transfer, length);

    state->outcome = judge(sent.returned, srb);
    if (state->outcome.kind == KELMORA_OUTCOME_GOOD) {
        if (debug_flag) trace_success(direction, data, length, cdb);
        return 0;
    }
    if (state->outcome.kind == KELMORA_OUTCOME_CHECK_CONDITION) {
        std::memcpy(drive->sense_area, srb.SenseArea, SENSE_LEN);
        if (debug_flag) trace_failure(*drive, cdb, sense_to_string(drive->sense_area));
    } else if (debug_flag) {
        trace_failure(*drive, cdb, drive_outcome_to_string(drive));
    }
    return -1;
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
