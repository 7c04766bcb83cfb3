// System calls made by a thread of its own while it runs work, counted by a
// seccomp filter that hands each call to this thread for approval (the call
// then goes on unchanged). The filter stays on that thread only and ends with it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kelmora_test {

struct SyscallCount {
    bool counted = false;
    std::string why_not;
    int calls = 0;             // inside the window
    std::vector<int> numbers;  // the first of them
};

// Runs work twice on the counted thread, once unwatched so that first-call
// work stays outside the window, then counts the second run.
SyscallCount syscalls_during(const std::function<void()> &work);

// System call numbers for a failure message.
std::string call_numbers_text(const std::vector<int> &numbers);

}  // namespace kelmora_test
