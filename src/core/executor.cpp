#include "core/executor.h"

#include <atomic>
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
    const Cdb &c = cdb;
    const unsigned char *s = drive.sense_area;
    std::fprintf(stderr,
                 "    command failed   : (%02d) %02X %02X %02X %02X  %02X %02X %02X %02X  %02X %02X "
                 "%02X %02X\n",
                 cdb.length(), c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11]);
    std::fprintf(stderr,
                 "    Sense Area       :      %02X %02X %02X %02X  %02X %02X %02X %02X  %02X %02X "
                 "%02X %02X  %02X %02X\n",
                 s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11], s[12], s[13]);
    std::fprintf(stderr, "                     :      %s\n", text);
}

constexpr uint32_t dump_limit = 8192;

void trace_success(Direction direction, const void *data, uint32_t length, const Cdb &cdb) {
    const Cdb &c = cdb;
    std::fprintf(stderr,
                 "    command succeeded: (%d) %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X "
                 "%02X\n",
                 cdb.length(), c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11]);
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

// Where a layer that may answer late reads and writes a command's data: the
// request's own area, made at the drive's first command with data and grown
// as a command needs up to kept_area_limit, or for a larger transfer one of
// the command's own. Null when there is no memory for it.
uint8_t *copy_area(Request &request, uint32_t length, Pages &own_area) {
    if (length > kept_area_limit) {
        own_area.reset(platform::allocate_pages(length));
        return own_area.get();
    }
    if (request.area == nullptr || length > request.area_capacity) {
        uint32_t capacity = request.area == nullptr ? first_area_size : request.area_capacity;
        while (capacity < length) capacity *= 2;
        Pages grown(platform::allocate_pages(capacity));
        if (grown == nullptr) return nullptr;
        request.area = std::move(grown);
        request.area_capacity = capacity;
    }
    return request.area.get();
}

// Asks the layer to abort a request that has not finished in time and waits
// a short while for it; true when the layer ended the request.
bool abort_request(Request &request) {
    SRB_Abort abort{};
    abort.SRB_Cmd = SC_ABORT_SRB;
    abort.SRB_HaId = request.block->SRB_HaId;
    abort.SRB_ToAbort = request.block;
    aspi.send_command(&abort);
    return request.event.wait_for(abort_wait_ms);
}

// The layer has not finished the request in time: set it aside, since the
// layer may still write its block and data area and signal its event later.
void give_up(kelmora_drive_state &state, Wait wait, Pages own_area) {
    state.outcome = Outcome{};
    state.outcome.kind = KELMORA_OUTCOME_NO_ANSWER;
    state.outcome.abort_confirmed = wait == Wait::abort_confirmed;
    hold(state.request);
    state.request.own_area = std::move(own_area);
}

// send_and_wait's body, which the executor takes inline, so that a command
// pays no call for it.
inline Sent hand_over_and_wait(Request &request, DriveAddress address, const Transfer &transfer) {
    SRB_ExecSCSICmd &srb = *request.block;
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_Flags = static_cast<BYTE>(static_cast<uint8_t>(transfer.direction) | SRB_EVENT_NOTIFY);
    srb.SRB_HaId = address.ha_id;
    srb.SRB_Target = address.target;
    srb.SRB_Lun = address.lun;
    srb.SRB_BufLen = transfer.length;
    srb.SRB_BufPointer = transfer.data;
    srb.SRB_SenseLen = SENSE_LEN;
    srb.SRB_CDBLen = transfer.cdb.length();
    const uint64_t cdb_words[2] = {transfer.cdb.head, transfer.cdb.tail_bytes()};
    static_assert(sizeof srb.CDBByte == sizeof cdb_words, "the CDB's two words fill the block's field");
    std::memcpy(srb.CDBByte, cdb_words, sizeof cdb_words);
    srb.SRB_PostProc = request.event.post_proc();

    // A reset costs a system call on Windows (under wine, a round trip to its
    // server as long as the pass-through itself): made only where the layer
    // may have signalled since the last one.
    if (request.event_may_be_signalled) request.event.reset();
    const DWORD returned = aspi.send_command(&srb);
    request.event_may_be_signalled = returned == SS_PENDING || !aspi.signals_only_pending;
    if (returned != SS_PENDING || request.event.wait_for(pending_wait_ms)) return {returned, Wait::finished};
    return {returned, abort_request(request) ? Wait::abort_confirmed : Wait::held};
}

}  // namespace

std::atomic<bool> layer_completes_in_call{false};
std::atomic<int> requests_held{0};

void hold(Request &request) {
    request.held = true;
    ++requests_held;
}

Sent send_and_wait(Request &request, DriveAddress address, const Transfer &transfer) {
    return hand_over_and_wait(request, address, transfer);
}

bool let_go_if_answered(Request &request) {
    if (!request.held) return true;
    // The layer signals last, once it has written all it writes of the request.
    if (!request.event.wait_for(0)) return false;
    request.held = false;
    --requests_held;
    request.own_area.reset();
    request.event_may_be_signalled = true;
    return true;
}

namespace {

// How a finished command ended for the caller.
[[gnu::always_inline]] inline int judged(DRIVE_STRUCT &drive, kelmora_drive_state &state, DWORD returned,
                                         Direction direction, const void *data, uint32_t length, const Cdb &cdb) {
    state.outcome = judge(returned, drive.srb);
    if (state.outcome.kind == KELMORA_OUTCOME_GOOD) {
        if (debug_flag) trace_success(direction, data, length, cdb);
        return 0;
    }
    if (state.outcome.kind == KELMORA_OUTCOME_CHECK_CONDITION) {
        std::memcpy(drive.sense_area, drive.srb.SenseArea, SENSE_LEN);
        if (debug_flag) trace_failure(drive, cdb, sense_to_string(drive.sense_area));
    } else if (debug_flag) {
        trace_failure(drive, cdb, drive_outcome_to_string(&drive));
    }
    return -1;
}

// The layer did not finish the command in time.
[[gnu::noinline]] int unanswered(DRIVE_STRUCT &drive, kelmora_drive_state &state, Wait wait, const Cdb &cdb,
                                 Pages own_area) {
    give_up(state, wait, std::move(own_area));
    if (debug_flag) trace_failure(drive, cdb, drive_outcome_to_string(&drive));
    return -1;
}

DriveAddress address_of(const DRIVE_STRUCT &drive) { return {drive.ha_id, drive.target, drive.lun}; }

// A layer that may answer late gets the caller's bytes in an area of the
// library's, so that what it does not write stays as the caller had it and
// a late answer never lands in memory the caller has reused.
[[gnu::noinline]] int execute_through_area(Direction direction, DRIVE_STRUCT &drive, void *data, uint32_t length,
                                           const Cdb &cdb) {
    kelmora_drive_state &state = *drive.state;
    Pages own_area;
    uint8_t *area = copy_area(state.request, length, own_area);
    if (area == nullptr) return not_sent(&state, NotSent::no_memory);
    std::memcpy(area, data, length);
    const Sent sent = hand_over_and_wait(state.request, address_of(drive), {direction, area, length, cdb});
    if (sent.wait != Wait::finished) return unanswered(drive, state, sent.wait, cdb, std::move(own_area));
    if (direction != Direction::out) std::memcpy(data, area, length);
    return judged(drive, state, sent.returned, direction, data, length, cdb);
}

// The layer promised to end every request within the call and answered
// SS_PENDING with the caller's buffer in its hands: it is waited for until
// it lets go, however long that takes, and every later command goes through
// the library's area.
[[gnu::noinline]] Sent wait_out_broken_promise(Request &request, Sent sent) {
    layer_completes_in_call.store(false, std::memory_order_relaxed);
    if (sent.wait == Wait::held) {
        while (!request.event.wait_for(pending_wait_ms)) continue;
        sent.wait = Wait::finished;
    }
    return sent;
}

}  // namespace

int execute_scsi_command(Direction direction, DRIVE_STRUCT *drive, void *data, uint32_t length, Cdb cdb) {
    kelmora_drive_state *state = drive->state;
    std::memset(drive->sense_area, 0, sizeof drive->sense_area);
    if (state != nullptr && state->request.held && !let_go_if_answered(state->request))
        return not_sent(state, NotSent::set_aside);
    SRB_ExecSCSICmd &srb = drive->srb;
    // Copied from a blank block rather than set: the block lies unaligned in
    // the packed record, where a memset became a string store costing more
    // than the rest of the command's filling.
    static const SRB_ExecSCSICmd blank{};
    std::memcpy(&srb, &blank, sizeof srb);
    if (aspi.send_command == nullptr) return not_sent(state, NotSent::no_layer);
    // A record that init_kelmora did not make has nowhere to keep its event.
    if (state == nullptr) return -1;
    Request &request = state->request;
    if (!request.event.created()) return not_sent(state, NotSent::no_event);

    // A layer that ends every request within the call gets the caller's
    // buffer itself.
    const bool promised = layer_completes_in_call.load(std::memory_order_relaxed);
    if (data != nullptr && !promised) return execute_through_area(direction, *drive, data, length, cdb);
    Sent sent = hand_over_and_wait(request, address_of(*drive), {direction, static_cast<uint8_t *>(data), length, cdb});
    if (promised && sent.returned == SS_PENDING) sent = wait_out_broken_promise(request, sent);
    if (sent.wait != Wait::finished) return unanswered(*drive, *state, sent.wait, cdb, Pages{});
    return judged(*drive, *state, sent.returned, direction, data, length, cdb);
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
