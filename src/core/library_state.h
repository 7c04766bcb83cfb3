// Module-wide state shared by start-up, the executor and the sense texts.
#pragma once

#include "kelmora.h"
#include "platform/platform.h"

namespace kelmora {

struct AspiEntryPoints {
    GetASPI32SupportInfo_t get_support_info = nullptr;
    SendASPI32Command_t send_command = nullptr;
    GetASPI32Buffer_t get_buffer = nullptr;
    FreeASPI32Buffer_t free_buffer = nullptr;
    TranslateASPI32Address_t translate_address = nullptr;
    GetASPI32DLLVersion_t get_dll_version = nullptr;
    void *have_admin_privilege = nullptr;
};

extern AspiEntryPoints aspi;
extern platform::Module aspi_module;
extern int debug_flag;
extern int silent_flag;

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
