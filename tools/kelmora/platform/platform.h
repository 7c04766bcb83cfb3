// What the tool needs from the operating system; one implementation per
// system (platform_posix.cpp, platform_win32.cpp).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace kelmora_tool::platform {

// The folder of the running executable, with its trailing separator; empty
// when the system does not say.
std::string executable_folder();
bool file_exists(const std::string &path);
// The file `relative` ("../lib/kelmora/FROGASPI.DLL") in `folder`, written as
// the system writes paths: on Windows with backslashes alone and without
// the "..".
std::string path_in(const std::string &folder, const std::string &relative);

// Loads a module by its path; with `global`, a later lookup by the module's
// name finds it loaded (the ASPI layer). Null with the reason in error.
void *load_module(const std::string &path, bool global, std::string &error);
void *module_entry(void *module, const char *name);
// Whether a module of this file name is loaded already.
bool module_loaded(const char *name);
// Where the system's search for a module of this file name finds one, or ""
// where it finds none. The module is released again at once, so that one
// loaded next may carry the name.
std::string module_found_by_name(const char *name);
// Whether a lookup of this file name now gets `module`.
bool module_answers_to(const char *name, void *module);
// Whether the file at `path` has this file name, as the system compares names.
bool has_file_name(const std::string &path, const char *name);
// Sets a variable of this process's environment, which the modules it loads read.
void set_environment(const char *name, const std::string &value);

// Standard output and error pass the program's bytes through unchanged
// ("\n", not "\r\n", ends a line everywhere).
void use_binary_standard_streams();

// Whether a -d value names a drive by its node: a path ("/dev/sr1"), or on
// Windows also a drive letter ("E:").
bool is_drive_node(const std::string &text);
// The variable of the environment through which the project's layer is asked
// to open one drive alone, by its node.
extern const char *const only_drive_variable;
// Whether the layer's nodes are drive letters ("\\.\E:"), which -d E: names.
extern const bool drive_letters;

// The files of the two ASPI layers the library looks for, as named here.
extern const char *const layer_files[2];
// The library's own layer, which it loads from its own folder where neither
// of the two loads; empty where it has none.
extern const char *const library_layer_file;
// A stream for what standard output was, while standard output itself goes
// to standard error from now on; null (and nothing changed) on failure.
std::FILE *divert_standard_output_to_error();

bool standard_output_is_terminal();

// While an InterruptGuard lives, Ctrl-C (on POSIX also SIGTERM) only sets the
// flag that interrupted() reads, so that the caller can end its work cleanly.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard &) = delete;
    InterruptGuard &operator=(const InterruptGuard &) = delete;
};
bool interrupted();

// Waits, cut short by an interrupt.
void pause_for(long milliseconds);

}  // namespace kelmora_tool::platform
