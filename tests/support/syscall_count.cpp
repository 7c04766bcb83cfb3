/*
 * Counts the system calls of a function by running it on a thread whose calls each wait for an
 * answer from the calling thread. The worker installs the filter, publishes its listener
 * descriptor, then runs the work twice and sets a window flag around the second run. The caller
 * answers every notification with "continue" and counts those that arrive while the flag is set.
 */
#include "syscall_count.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace kelmora_test {

namespace {

// Letting a notified call go on needs Linux 5.5.
bool kernel_lets_notified_calls_continue() {
    utsname system;
    int major = 0, minor = 0;
    // Only the first two numbers matter: "6.1.0-13" gives 6 and 1, which passes.
    if (uname(&system) != 0 || std::sscanf(system.release, "%d.%d", &major, &minor) != 2) return false;
    return major > 5 || (major == 5 && minor >= 5);
}

}  // namespace

SyscallCount syscalls_during(const std::function<void()> &work) {
    SyscallCount result;
    if (!kernel_lets_notified_calls_continue()) {
        result.why_not = "the kernel cannot let a seccomp-notified call go on (needs Linux 5.5)";
        return result;
    }
    std::atomic<int> listener{-1};
    std::atomic<int> install_error{0};
    std::atomic<bool> window{false};
    std::atomic<bool> finished{false};
    std::atomic<int> calls{0};
    // Keeps the first 64 numbers. The count itself goes on past that, and only filled entries are
    // copied out.
    int numbers[64];

    // Bind poll and ioctl before the filtered thread can hold any loader lock.
    poll(nullptr, 0, 0);
    ioctl(-1, SECCOMP_IOCTL_NOTIF_RECV, nullptr);

    std::thread worker([&] {
        // Without this flag an unprivileged thread may not install a seccomp filter.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
            install_error = errno;
            return;
        }
        sock_filter notify_all[] = {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF)};
        sock_fprog program{1, notify_all};
        const long fd = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
        if (fd < 0) {
            install_error = errno;
            return;
        }
        // From here on every system call of the worker blocks until the loop below answers it, so
        // the descriptor is passed through an atomic, which needs no call.
        listener = static_cast<int>(fd);
        work();  // once unwatched, so that first-call work stays outside the window
        window = true;
        work();
        window = false;
        finished = true;
    });

    while (listener == -1 && install_error == 0) std::this_thread::yield();
    if (install_error != 0) {
        worker.join();
        result.why_not = std::string("seccomp user notification unavailable: ") +
                         std::strerror(install_error);
        return result;
    }
    // Until the filtered thread has exited: older kernels do not report that
    // on the listener, so a quiet spell after the work also ends the loop.
    const int fd = listener;
    for (;;) {
        pollfd event{fd, POLLIN, 0};
        const int ready = poll(&event, 1, 100);
        if (ready < 0 || (ready > 0 && (event.revents & POLLIN) == 0)) break;
        if (ready == 0) {
            // 100 ms without a call ends the loop only once the work is done; before that the
            // worker may just be computing.
            if (finished) break;
            continue;
        }
        seccomp_notif request;
        // The kernel rejects a receive structure that is not zeroed.
        std::memset(&request, 0, sizeof request);
        if (ioctl(fd, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) continue;
        // The worker is blocked in this very call, so the flag cannot change between the call and
        // this check.
        if (window) {
            const int n = calls.fetch_add(1);
            if (n < 64) numbers[n] = request.data.nr;
        }
        seccomp_notif_resp go_on;
        std::memset(&go_on, 0, sizeof go_on);
        // The id ties the answer to the waiting call. With the continue flag, the error and value
        // fields must stay zero.
        go_on.id = request.id;
        go_on.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ioctl(fd, SECCOMP_IOCTL_NOTIF_SEND, &go_on);
    }
    // Joined before the listener closes, because a filtered call without a listener fails with
    // ENOSYS.
    worker.join();
    close(fd);
    result.counted = true;
    result.calls = calls;
    result.numbers.assign(numbers, numbers + std::min(result.calls, 64));
    return result;
}

std::string call_numbers_text(const std::vector<int> &numbers) {
    std::string text;
    for (int n : numbers) text += std::to_string(n) + " ";
    return text.empty() ? "none" : text;
}

}  // namespace kelmora_test
