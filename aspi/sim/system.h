// What the layer needs from the operating system.
#pragma once

namespace kelmora_sim {

// Tells the caller that a pending request is complete through the object in
// SRB_PostProc, whose kind depends on the system.
void signal_completion(void *post_proc);

}  // namespace kelmora_sim
