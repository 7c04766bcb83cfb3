// tur, eject, load and speed: the unit's state, its tray and its speeds.
#include "commands.h"
#include "output.h"

namespace kelmora_tool {

namespace {

// Stands in for the speed left out under --cd. It equals highest_speed, so --cd --read 65535 asks
// for the drive's fastest too.
constexpr int fastest_cd_speed = 0xFFFF;  // SET CD SPEED: as fast as the drive can
constexpr long highest_speed = 0xFFFF;

// Takes its options before expect_no_more, which counts whatever is still there as unexpected, and
// only then chooses a drive.
int run_tur(Arguments &args, Session &session) {
    const auto index = take_drive_index(args);
    args.expect_no_more();
    const int i = session.choose(index);
    DRIVE_STRUCT *drive = session.drive(i);
    test_unit_ready(drive);
    // TEST UNIT READY returns 1 whatever happened; a drive that is gone shows
    // only in the outcome.
    const bool ready = drive_outcome_class(drive) == KELMORA_OUTCOME_GOOD;
    // Fixed-format sense data: the low four bits of byte 2 are the key, bytes 12 and 13 are ASC
    // and ASCQ. The mask drops the flag bits above the key, so 0x22 shows as 2.
    const unsigned char *sense = drive->sense_area;
    field("Drive", drive_name(i, drive), 0);
    field("Ready", ready ? "yes" : "no", 0);
    field("Sense key", format("%u", sense[2] & 0x0Fu), 0);
    field("ASC/ASCQ", format("0x%02X/0x%02X", sense[12], sense[13]), 0);
    field("Meaning", unit_text(drive), 0);
    // Comes after the fields so that a drive that is not ready still has its sense shown. The
    // help's exit code 3 depends on this call, because the next line returns success.
    if (!ready) rejected(drive, drive_name(i, drive) + " is not ready");
    return exit_success;
}

int run_tray(Arguments &args, Session &session, bool load) {
    const auto index = take_drive_index(args);
    args.expect_no_more();
    const int i = session.choose(index);
    DRIVE_STRUCT *drive = session.drive(i);
    // The last argument is LoEj and stays 1, so the Start bit alone picks the direction: 1 pulls
    // the tray in and spins the disc up, 0 opens it.
    if (start_stop_unit(drive, load ? 1 : 0, 1) != 1)
        rejected(drive, std::string(load ? "loading" : "ejecting") + " failed");
    field("Drive", drive_name(i, drive), 0);
    field("Tray", load ? "closed, disc loaded" : "opened", 0);
    return exit_success;
}

// A Command holds a function without the load flag, so each direction needs its own wrapper.
int run_eject(Arguments &args, Session &session) { return run_tray(args, session, false); }
int run_load(Arguments &args, Session &session) { return run_tray(args, session, true); }

int run_speed(Arguments &args, Session &session) {
    const auto index = take_drive_index(args);
    const auto read_text = args.take_value("read");
    const auto write_text = args.take_value("write");
    const bool exact = args.take_flag("exact");
    const bool cd = args.take_flag("cd");
    args.expect_no_more();
    // 0 marks a speed that was not given; the range starts at 1, so the two cannot be confused.
    // The upper bound of 65535 keeps the cast to int lossless.
    const int read = read_text ? static_cast<int>(parse_number(*read_text, 1, highest_speed, "--read")) : 0;
    const int write = write_text ? static_cast<int>(parse_number(*write_text, 1, highest_speed, "--write")) : 0;
    // Only set_streaming has a parameter for exact, and it is reached only with both speeds and
    // without --cd. Both checks run before a drive is chosen, so a refused combination sends
    // nothing.
    if (exact && (cd || !read_text || !write_text)) throw UsageError("--exact needs --read and --write, without --cd");
    if (cd && !read_text && !write_text) throw UsageError("--cd needs --read or --write");

    const int i = session.choose(index);
    DRIVE_STRUCT *drive = session.drive(i);
    // 1 is the calls' success value. With neither speed given no branch below runs, and the
    // command just shows the read speed.
    int done = 1;
    // Tested first because --cd may come with one speed or both. For example, --cd --read 7056
    // passes 7056 and 0xFFFF.
    if (cd)
        done = set_cd_speed(drive, read_text ? read : fastest_cd_speed, write_text ? write : fastest_cd_speed);
    else if (read_text && write_text)
        done = set_streaming(drive, read, write, exact ? 1 : 0);
    else if (read_text)
        done = set_read_speed(drive, read);
    else if (write_text)
        done = set_write_speed(drive, write);
    if (done != 1) rejected(drive, "setting the speed failed");

    // Only the read speed is fetched, so after --write alone the output does not show the new
    // write speed.
    int current = 0;
    get_read_speed(drive, &current);
    field("Drive", drive_name(i, drive), 0);
    field("Read speed", format("%d kB/s", current), 0);
    return exit_success;
}

}  // namespace

const Command tur_command{
    "tur", "TEST UNIT READY, with the drive's sense text",
    "Usage: kelmora tur [-d N]\n"
    "\n"
    "Sends TEST UNIT READY and shows the drive's answer: ready or not, the sense key,\n"
    "ASC and ASCQ, and their meaning. Exits with 3 when the unit is not ready.\n"
    "\n"
    "Options:\n"
    "  -d, --drive N  the drive (default 0)\n",
    false, run_tur};

const Command eject_command{
    "eject", "open the tray",
    "Usage: kelmora eject [-d N]\n"
    "\n"
    "Opens the tray (START STOP UNIT with LoEj, the drive reports at once).\n"
    "\n"
    "Options:\n"
    "  -d, --drive N  the drive (default 0)\n",
    false, run_eject};

const Command load_command{
    "load", "close the tray and load the disc",
    "Usage: kelmora load [-d N]\n"
    "\n"
    "Closes the tray and spins the disc up (START STOP UNIT with Start and LoEj).\n"
    "\n"
    "Options:\n"
    "  -d, --drive N  the drive (default 0)\n",
    false, run_load};

// The text repeats limits held in the code: 65535 is highest_speed, and the default under --cd is
// fastest_cd_speed. The example's 5540 is 4 x 1385, DVD 4x, and goes through set_streaming without
// exact.
const Command speed_command{
    "speed", "set the read and write speeds, or show the read speed",
    "Usage: kelmora speed [-d N] [--read KB] [--write KB] [--exact] [--cd]\n"
    "\n"
    "Sets the drive's speeds in kB/s (1000 bytes a second; 1x is 176.4 for CDs and\n"
    "1385 for DVDs), then shows the current read speed. Without --read and --write it\n"
    "only shows the read speed.\n"
    "\n"
    "Options:\n"
    "  -d, --drive N  the drive (default 0)\n"
    "  --read KB      read speed, 1 to 65535\n"
    "  --write KB     write speed, 1 to 65535\n"
    "  --exact        ask the drive to take the speeds exactly (needs both)\n"
    "  --cd           send SET CD SPEED instead of SET STREAMING; a speed not given\n"
    "                 is the drive's fastest\n"
    "\n"
    "Example: kelmora --simulate speed --read 5540 --write 5540\n",
    false, run_speed};

}  // namespace kelmora_tool
