#include <windows.h>

#include <cstdlib>

#include "kelmora_sim.h"

namespace kelmora_sim {

void *loaded_variant(const char *file_name) { return reinterpret_cast<void *>(GetModuleHandleA(file_name)); }

// The C runtime's copy too, which getenv reads.
void set_environment(const char *name, const char *value) { _putenv_s(name, value); }

}  // namespace kelmora_sim
