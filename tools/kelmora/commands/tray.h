// What eject and load share: START STOP UNIT with LoEj, which moves the tray.
#pragma once

#include "commands/command.h"

namespace kelmora_tool {

// Opens the tray, or with `load` closes it and spins the disc up; reports
// the tray as the command's output.
int move_tray(Arguments &args, Library &library, bool load);

// Their options: the drive.
extern const Option tray_options[1];

}  // namespace kelmora_tool
