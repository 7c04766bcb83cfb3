/*
 * Moves a drive's tray with one START STOP UNIT command and reports the result as text or JSON,
 * after the arguments have been checked and the drive chosen.
 */
#include "commands/tray.h"

#include "output/output.h"

namespace kelmora_tool {

const Option tray_options[1] = {drive_option("the drive (default 0)")};

int move_tray(Arguments &args, Library &library, bool load) {
    const auto index = take_drive_index(args, tray_options[0]);
    args.expect_no_more();
    const int i = library.choose(index);
    DRIVE_STRUCT *drive = library.drive(i);
    // LoEj stays 1, so the start bit picks the direction: 1 loads, 0 ejects.
    if (start_stop_unit(drive, load ? 1 : 0, 1) != 1)
        rejected(drive, std::string(load ? "loading" : "ejecting") + " failed");
    if (library.options().json) {
        print_json(Json::object().set("drive", drive_json(i, drive)).set("tray", load ? "closed" : "open"));
        return exit_success;
    }
    field("Drive", drive_name(i, drive), 0);
    field("Tray", load ? "closed, disc loaded" : "opened", 0);
    return exit_success;
}

}  // namespace kelmora_tool
