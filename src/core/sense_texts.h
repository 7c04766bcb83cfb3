// The words for a drive's fixed-format sense bytes.
#pragma once

namespace kelmora {

// Text for 14 fixed-format sense bytes; prints the "not ready" prefix itself.
const char *sense_to_string(const unsigned char *sense);
// The same text in two halves, printing nothing: the prefix is
// "Logical unit not ready: " for that sense code and empty otherwise.
struct SenseWords {
    const char *prefix;
    const char *text;
};
SenseWords sense_words(const unsigned char *sense);

}  // namespace kelmora
