// eject: opening the tray.
#include "commands/tray.h"

namespace kelmora_tool {

// Opens the tray by passing false to move_tray; the lambda captures nothing, so it converts to the
// plain function pointer run.
const Command eject_command{
    "eject", "open the tray",
    "Usage: kelmora eject [-d N] [--json]\n"
    "\n"
    "Opens the tray (START STOP UNIT with LoEj, the drive reports at once).\n"
    "\n",
    option_table(tray_options), "",
    [](Arguments &args, Library &library) { return move_tray(args, library, false); }};

}  // namespace kelmora_tool
