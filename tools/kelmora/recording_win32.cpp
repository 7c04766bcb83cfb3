#include "recording.h"

#include "arguments.h"

namespace kelmora_tool {

// The recording layer hands requests on through the POSIX event convention;
// on Windows there is none to go in under the real layer's name.
void start_recording(const std::string &, bool, bool) {
    throw Failure(exit_no_drive, "cannot record: --record is not available on Windows", "no_layer");
}

}  // namespace kelmora_tool
