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

int run_speed(Arguments &args, Library &library) {
    const auto index = take_drive_index(args);
    const auto read_text = args.take_value("read");
    const auto write_text = args.take_value("write");
    const bool exact = args.take_flag("exact");
    const bool cd = args.take_flag("cd");
    args.expect_no_more();
    const int read = read_text ? static_cast<int>(parse_number(*read_text, 1, highest_speed, "--read")) : 0;
    const int write = write_text ? static_cast<int>(parse_number(*write_text, 1, highest_speed, "--write")) : 0;
    if (exact && (cd || !read_text || !write_text)) throw UsageError("--exact needs --read and --write, without --cd");
    if (cd && !read_text && !write_text) throw UsageError("--cd needs --read or --write");

    const int i = library.choose(index);
    DRIVE_STRUCT *drive = library.drive(i);
    const std::string name = drive_name(i, drive);
    int done = 1;
    if (read_text && write_text) {
        done = cd ? set_cd_speed(drive, read, write) : set_streaming(drive, read, write, exact ? 1 : 0);
    } else if (read_text || write_text) {
        // Both commands carry both speeds: the one not named is sent as the
        // drive reports it now, so that it stays as it was.
        const PageSpeeds now = current_speeds(drive, name);
        const std::optional<int> kept = read_text ? now.write : now.read;
        const char *other = read_text ? "write" : "read";
        if (kept) {
            const int r = read_text ? read : *kept, w = write_text ? write : *kept;
            done = cd ? set_cd_speed(drive, r, w) : set_streaming(drive, r, w, 0);
        } else {
            std::fflush(stdout);
            if (cd) {
                std::fprintf(stderr, "kelmora: the drive reports no current %s speed; SET CD SPEED asks for its fastest\n", other);
                done = set_cd_speed(drive, read_text ? read : fastest_cd_speed, write_text ? write : fastest_cd_speed);
            } else {
                std::fprintf(stderr, "kelmora: the drive reports no current %s speed; SET STREAMING sets it to %d kB/s\n",
                             other, read_text ? companion_write_speed : companion_read_speed);
                done = read_text ? set_read_speed(drive, read) : set_write_speed(drive, write);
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
    "\n"
    "Options:\n"
    "  -d, --drive N  the drive (default 0)\n"
    "  --read KB      read speed, 1 to 65535\n"
    "  --write KB     write speed, 1 to 65535\n"
    "  --exact        ask the drive to take the speeds exactly (needs both)\n"
    "  --cd           send SET CD SPEED instead of SET STREAMING\n"
    "Both commands carry a read and a write speed: with one of them given, the other\n"
    "is read from the capabilities page first and sent as it stands, so that it stays\n"
    "as it was.\n"
    "\n"
    "Example: kelmora --simulate speed --read 5540 --write 5540\n",
    run_speed};

}  // namespace kelmora_tool
