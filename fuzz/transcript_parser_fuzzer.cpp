// The transcript parser against any text: it either refuses the text with a
// line number inside the text, or what it read writes back to lines that
// read the same again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "transcript.h"

namespace {

namespace kt = kelmora_transcript;

std::string written(const kt::Transcript &t) {
    std::string text = kt::header_line(t.header) + "\n";
    for (const auto &d : t.devices) text += kt::device_line(d) + "\n";
    for (const auto &r : t.records) text += kt::record_line(r) + "\n";
    return text;
}

int lines_in(const std::string &text) {
    int lines = 1;
    for (char c : text) lines += c == '\n';
    return lines;
}

[[noreturn]] void fault(const char *what) {
    std::fprintf(stderr, "transcript parser: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    kt::Transcript t;
    try {
        t = kt::parse(text);
    } catch (const kt::ParseError &e) {
        if (e.line < 1 || e.line > lines_in(text)) fault("an error outside the text's lines");
        return 0;
    }
    const std::string once = written(t);
    try {
        if (written(kt::parse(once)) != once) fault("what it read does not write back the same");
    } catch (const kt::ParseError &) {
        fault("what it read writes back to a text it refuses");
    }
    return 0;
}
