// The subcommands of the tool, one file each in this folder.
#pragma once

#include "arguments.h"
#include "library.h"
#include "output/json_document.h"

namespace kelmora_tool {

struct Command {
    const char *name;
    const char *summary;  // one line for the overview
    // What --help prints: the usage and what the command does, the options
    // as their table lists them, then the notes.
    const char *usage;
    OptionTable options;
    const char *notes;
    int (*run)(Arguments &args, Library &library);
};

extern const Command list_command;
extern const Command info_command;
extern const Command tur_command;
extern const Command eject_command;
extern const Command load_command;
extern const Command speed_command;
extern const Command booktype_command;
extern const Command plextor_command;
extern const Command benq_command;
extern const Command scan_command;
extern const Command check_command;
extern const Command report_command;
extern const Command compare_command;
extern const Command read_command;

}  // namespace kelmora_tool
