// eject: opening the tray.
#include "commands/tray.h"

namespace kelmora_tool {

namespace {

int run_eject(Arguments &args, Library &library) { return move_tray(args, library, false); }

}  // namespace

const Command eject_command{
    "eject", "open the tray",
    "Usage: kelmora eject [-d N] [--json]\n"
    "\n"
    "Opens the tray (START STOP UNIT with LoEj, the drive reports at once).\n"
    "\n"
    "Options:\n"
    "  -d, --drive N  the drive (default 0)\n",
    run_eject};

}  // namespace kelmora_tool
