// tur: TEST UNIT READY and what the drive says to it.
#include "commands/command.h"
#include "output/output.h"

namespace kelmora_tool {

namespace {

const Option tur_options[] = {drive_option("the drive (default 0)")};

// Text fields are printed before the readiness check, so a drive that is not ready still shows its
// sense; JSON is printed only after the check has passed.
int run_tur(Arguments &args, Library &library) {
    const auto index = take_drive_index(args, tur_options[0]);
    args.expect_no_more();
    const int i = library.choose(index);
    DRIVE_STRUCT *drive = library.drive(i);
    const bool ready = unit_ready(drive);
    // Points into the drive's own sense area, which TEST UNIT READY has just filled, and is no
    // copy: another command sent before the output below could replace these bytes.
    const unsigned char *sense = drive->sense_area;
    const bool json = library.options().json;
    if (!json) {
        field("Drive", drive_name(i, drive), 0);
        field("Ready", ready ? "yes" : "no", 0);
        // A drive that did not answer filled no sense.
        if (drive_answered(drive)) {
            // In fixed-format sense data the key is the low four bits of byte 2, the ASC byte 12
            // and the ASCQ byte 13. With 02, 3A and 00 there, this prints 2 and 0x3A/0x00.
            field("Sense key", format("%u", sense[2] & 0x0Fu), 0);
            field("ASC/ASCQ", format("0x%02X/0x%02X", sense[12], sense[13]), 0);
        }
        field("Meaning", unit_text(drive), 0);
    }
    // Ends the command for a drive that is not ready, which is why the JSON below can give "ready"
    // as a constant true.
    if (!ready) not_ready(drive, drive_name(i, drive));
    if (json)
        print_json(Json::object()
                       .set("drive", drive_json(i, drive))
                       .set("ready", true)
                       .set("sense_key", sense[2] & 0x0F)
                       .set("asc", static_cast<int>(sense[12]))
                       .set("ascq", static_cast<int>(sense[13]))
                       .set("sense", unit_text(drive)));
    return exit_success;
}

}  // namespace

const Command tur_command{
    "tur", "TEST UNIT READY, with the drive's sense text",
    "Usage: kelmora tur [-d N] [--json]\n"
    "\n"
    "Sends TEST UNIT READY and shows the drive's answer: ready or not, the sense key,\n"
    "ASC and ASCQ, and their meaning. Exits with 3 when the unit is not ready; a\n"
    "drive that did not answer has no sense to show.\n"
    "\n",
    option_table(tur_options), "",
    run_tur};

}  // namespace kelmora_tool
