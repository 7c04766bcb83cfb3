// --record: the recording layer goes in under the real layer's name before
// the library starts, and hands every request on to the real layer.
#pragma once

#include <string>

namespace kelmora_tool {

// `simulated`: the real layer is the simulated one beside the executable;
// else the layer the library would load (libfrogaspi.so, else libwnaspi32.so,
// else the SG_IO layer beside the tool).
// Fails with exit_no_drive when there is no layer to record or the recording
// layer cannot start, with file_failure when it cannot write the transcript.
// Returns the recording layer's flush: it writes what the layer holds back and
// returns null, or why the transcript could not be written.
using RecordingFlush = const char *(*)();
RecordingFlush start_recording(const std::string &transcript, bool mask_serial, bool simulated);

}  // namespace kelmora_tool
