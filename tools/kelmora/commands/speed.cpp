// speed: the drive's read and write speeds, set and shown.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "commands/command.h"
#include "disc.h"
#include "output/output.h"

namespace kelmora_tool {

namespace {

constexpr int fastest_cd_speed = 0xFFFF;  // SET CD SPEED: as fast as the drive can
// Bounds both --read and --write. 65535 is the largest value two bytes hold, and with --cd it is
// the same request as fastest_cd_speed.
constexpr long highest_speed = 0xFFFF;
// What the library's set_read_speed and set_write_speed send for the speed
// they are not given.
constexpr int companion_write_speed = 22000;
constexpr int companion_read_speed = 25000;

// The speeds on the capabilities page 0x2A, found after MODE SENSE(10)'s
// 8-byte header and the block descriptors the header counts.
struct PageSpeeds {
    std::optional<int> read, write;
};

// A drive that rejects MODE SENSE has no speeds to report; one that did not
// answer it ends the command (`name` says which drive), before anything is
// set or said of speeds never read.
PageSpeeds current_speeds(DRIVE_STRUCT *drive, const std::string &name) {
    constexpr int answer_length = 2048;
    constexpr size_t header_length = 8;
    std::vector<unsigned char> answer(answer_length, 0);
    PageSpeeds speeds;
    if (mode_sense(drive, 0x2A, 0, answer.data(), answer_length) != 1) {
        if (!drive_answered(drive)) rejected(drive, name + " did not answer");
        return speeds;
    }
    auto be16 = [&](size_t at) { return answer[at] << 8 | answer[at + 1]; };
    const size_t page = header_length + static_cast<size_t>(be16(6));
    if (page + 2 > answer.size() || (answer[page] & 0x3F) != 0x2A) return speeds;
    const size_t page_end = std::min(answer.size(), page + 2 + answer[page + 1]);
    // Current Read Speed Selected at page bytes 14-15; the write speed the
    // drive last selected at 28-29, or, on pages from before MMC-3 that end
    // sooner, the Current Write Speed at 20-21.
    if (page + 16 <= page_end) speeds.read = be16(page + 14);
    if (page + 30 <= page_end)
        speeds.write = be16(page + 28);
    else if (page + 22 <= page_end)
        speeds.write = be16(page + 20);
    return speeds;
}

Json optional_speed_json(const std::optional<int> &kbps, std::optional<int> disc_type) {
    return kbps ? speed_json(*kbps, disc_type) : Json();
}

enum SpeedOption { drive_speed_option, read_option, write_option, exact_option, cd_option };
const Option speed_options[] = {
    drive_option("the drive (default 0)"),
    {"read", 0, OptionValue::number, "KB", "read speed, {range}", 1, highest_speed, nullptr},
    {"write", 0, OptionValue::number, "KB", "write speed, {range}", 1, highest_speed, nullptr},
    {"exact", 0, OptionValue::none, nullptr, "ask the drive to take the speeds exactly (needs both)", 0, 0, nullptr},
    {"cd", 0, OptionValue::none, nullptr, "send SET CD SPEED instead of SET STREAMING", 0, 0, nullptr},
};

int run_speed(Arguments &args, Library &library) {
    const auto index = take_drive_index(args, speed_options[drive_speed_option]);
    const bool exact = args.flag(speed_options[exact_option]);
    const bool cd = args.flag(speed_options[cd_option]);
    args.expect_no_more();
    const auto read_asked = args.number(speed_options[read_option]);
    const auto write_asked = args.number(speed_options[write_option]);
    const int read = static_cast<int>(read_asked.value_or(0));
    const int write = static_cast<int>(write_asked.value_or(0));
    if (exact && (cd || !read_asked || !write_asked)) throw UsageError("--exact needs --read and --write, without --cd");
    if (cd && !read_asked && !write_asked) throw UsageError("--cd needs --read or --write");

    const int i = library.choose(index);
    DRIVE_STRUCT *drive = library.drive(i);
    const std::string name = drive_name(i, drive);
    int done = 1;
    if (read_asked && write_asked) {
        done = cd ? set_cd_speed(drive, read, write) : set_streaming(drive, read, write, exact ? 1 : 0);
    } else if (read_asked || write_asked) {
        // Both commands carry both speeds: the one not named is sent as the
        // drive reports it now, so that it stays as it was.
        const PageSpeeds now = current_speeds(drive, name);
        const std::optional<int> kept = read_asked ? now.write : now.read;
        const char *other = read_asked ? "write" : "read";
        if (kept) {
            const int r = read_asked ? read : *kept, w = write_asked ? write : *kept;
            done = cd ? set_cd_speed(drive, r, w) : set_streaming(drive, r, w, 0);
        } else {
            std::fflush(stdout);
            if (cd) {
                std::fprintf(stderr, "kelmora: the drive reports no current %s speed; SET CD SPEED asks for its fastest\n", other);
                done = set_cd_speed(drive, read_asked ? read : fastest_cd_speed, write_asked ? write : fastest_cd_speed);
            } else {
                std::fprintf(stderr, "kelmora: the drive reports no current %s speed; SET STREAMING sets it to %d kB/s\n",
                             other, read_asked ? companion_write_speed : companion_read_speed);
                done = read_asked ? set_read_speed(drive, read) : set_write_speed(drive, write);
            }
        }
    }
    if (done != 1) rejected(drive, "setting the speed failed");

    const std::optional<int> disc_type = loaded_disc_type(drive);
    const PageSpeeds speeds = current_speeds(drive, name);
    if (library.options().json) {
        print_json(Json::object()
                       .set("drive", drive_json(i, drive))
                       .set("disc", disc_type ? Json(disc_type_name(*disc_type)) : Json())
                       .set("read_speed", optional_speed_json(speeds.read, disc_type))
                       .set("write_speed", optional_speed_json(speeds.write, disc_type)));
        return exit_success;
    }
    field("Drive", name, 0);
    field("Read speed", speeds.read ? speed_text(*speeds.read, disc_type) : "not reported", 0);
    field("Write speed", speeds.write ? speed_text(*speeds.write, disc_type) : "not reported", 0);
    return exit_success;
}

}  // namespace

const Command speed_command{
    "speed", "set the read and write speeds, or show them",
    "Usage: kelmora speed [-d N] [--read KB] [--write KB] [--exact] [--cd] [--json]\n"
    "\n"
    "Sets the drive's speeds in kB/s (1000 bytes a second; 1x is 176.4 for CDs and\n"
    "1385 for DVDs), then shows the current read and write speeds that the drive\n"
    "reports on its capabilities page (MODE SENSE page 0x2A), with their multiple of\n"
    "1x for the disc loaded. Without --read and --write it only shows them.\n"
    "\n",
    option_table(speed_options),
    "Both commands carry a read and a write speed: with one of them given, the other\n"
    "is read from the capabilities page first and sent as it stands, so that it stays\n"
    "as it was.\n"
    "\n"
    "Example: kelmora --simulate speed --read 5540 --write 5540\n",
    run_speed};

}  // namespace kelmora_tool
