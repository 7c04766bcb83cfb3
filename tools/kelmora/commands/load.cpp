// load: closing the tray and loading the disc.
#include "commands/tray.h"

namespace kelmora_tool {

const Command load_command{
    "load", "close the tray and load the disc",
    "Usage: kelmora load [-d N] [--json]\n"
    "\n"
    "Closes the tray and spins the disc up (START STOP UNIT with Start and LoEj).\n"
    "\n",
    option_table(tray_options), "",
    [](Arguments &args, Library &library) { return move_tray(args, library, true); }};

}  // namespace kelmora_tool
