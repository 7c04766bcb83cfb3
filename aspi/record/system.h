// What the recording layer needs from the operating system: loading the real
// layer and following the completion of a request it finishes later. One
// implementation per system (system_posix.cpp, system_win32.cpp).
#pragma once

#include <cstdio>
#include <string>

namespace kelmora_record {

// Reads the environment and loads the real layer, once. The POSIX layer does
// it when it is loaded, so that a caller can ask for its error before
// init_kelmora; a DLL is loaded under the loader lock, where loading another
// is unsafe, so on Windows the first entry point called does it.
void start_recording();

struct Exchange;
// Ends a followed exchange once the real layer has signalled its event:
// writes its outcome and signals the caller's event.
void finish_followed(Exchange *exchange);

// A stream of its own to what standard output is now, which stays there when
// the program sends its standard output elsewhere; null on failure.
std::FILE *standard_output_copy();

// The real layer's two file names, in the order the library tries them.
extern const char *const layer_files[2];
// Loads the real layer from `path`; null with the reason in `error`.
void *load_layer(const std::string &path, std::string &error);

// The event the real layer gets in SRB_PostProc for `exchange`.
void *completion_event(Exchange *exchange);
// The real layer answered SS_PENDING: finish_followed runs once it signals
// `event`, perhaps already has.
void follow(Exchange *exchange, void *event);
// The real layer finished at once: `event` is no longer needed.
void release_event(void *event);

}  // namespace kelmora_record
