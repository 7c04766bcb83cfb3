/*
 * Holds one finished JSON text until the run ends, then writes it to the stream saved by the
 * diversion, or to plain standard output if the run ended before diverting.
 */
#include "output/json_document.h"

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace kelmora_tool {

namespace {

std::FILE *json_out = nullptr;
std::string json_document;

}  // namespace

void keep_stdout_for_json() { json_out = platform::divert_standard_output_to_error(); }

void print_json(const Json &document) { json_document = document.dump(); }

void write_json() {
    if (json_document.empty()) return;
    std::FILE *out = json_out != nullptr ? json_out : stdout;
    std::fputs(json_document.c_str(), out);
    std::fflush(out);
    json_document.clear();
}

}  // namespace kelmora_tool
