// The one JSON document on standard output that --json promises.
#pragma once

#include "output/output.h"

namespace kelmora_tool {

// With --json, standard output carries the one JSON document alone: from
// here on what else would go there (the library's trace dumps) goes to
// standard error.
void keep_stdout_for_json();
// The document for standard output, written by write_json once the run has
// ended: a failure found after the command (a replay that did not match)
// replaces it.
void print_json(const Json &document);
void write_json();

}  // namespace kelmora_tool
