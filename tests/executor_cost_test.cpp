// What a command costs besides the layer's own work: when the ASPI layer
// completes a request within SendASPI32Command, the executor makes no heap
// allocation and no system call. Each property is counted over a run of
// commands through the library and over the same run handed to the layer's
// SendASPI32Command directly; the two counts must be equal.
#include <dlfcn.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sim_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#define COST_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define COST_TEST_UNDER_ASAN 1
#endif
#endif

namespace {

std::atomic<bool> counting_allocations{false};
std::atomic<long> allocations{0};

void note_allocation() {
    if (counting_allocations.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#ifdef COST_TEST_UNDER_ASAN
// AddressSanitizer owns malloc; its hooks see every allocation, operator new
// included. Declared here because gcc ships no header for it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*on_allocation)(const volatile void *, size_t), void (*on_release)(const volatile void *));

namespace {
void on_allocation(const volatile void *, size_t) { note_allocation(); }
void on_release(const volatile void *) {}
bool install_allocation_counter() {
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks(on_allocation, on_release) != 0;
    return installed;
}
}  // namespace
#else
// Every allocation of the process comes through here (operator new calls
// malloc) and goes on to glibc's allocator.
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *block);

void *malloc(size_t size) {
    note_allocation();
    return __libc_malloc(size);
}
void *calloc(size_t count, size_t size) {
    note_allocation();
    return __libc_calloc(count, size);
}
void *realloc(void *block, size_t size) {
    note_allocation();
    return __libc_realloc(block, size);
}
void *memalign(size_t alignment, size_t size) {
    note_allocation();
    return __libc_memalign(alignment, size);
}
void *aligned_alloc(size_t alignment, size_t size) {
    note_allocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void **block, size_t alignment, size_t size) {
    note_allocation();
    if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void *p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *block = p;
    return 0;
}
void free(void *block) { __libc_free(block); }
}

namespace {
bool install_allocation_counter() { return true; }
}  // namespace
#endif

namespace kelmora_test {
namespace {

long allocations_during(const std::function<void()> &work) {
    allocations = 0;
    counting_allocations = true;
    work();
    counting_allocations = false;
    return allocations.load();
}

// System calls made by a thread of its own while it runs work, counted by a
// seccomp filter that hands each call to this thread for approval (the call
// then goes on unchanged). The filter stays on that thread only and ends with it.
struct SyscallCount {
    bool counted = false;
    std::string why_not;
    int calls = 0;             // inside the window
    std::vector<int> numbers;  // the first of them
};

// Letting a notified call go on needs Linux 5.5.
bool kernel_lets_notified_calls_continue() {
    utsname system;
    int major = 0, minor = 0;
    if (uname(&system) != 0 || std::sscanf(system.release, "%d.%d", &major, &minor) != 2) return false;
    return major > 5 || (major == 5 && minor >= 5);
}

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
    int numbers[64];

    // Bind poll and ioctl before the filtered thread can hold any loader lock.
    poll(nullptr, 0, 0);
    ioctl(-1, SECCOMP_IOCTL_NOTIF_RECV, nullptr);

    std::thread worker([&] {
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
            if (finished) break;
            continue;
        }
        seccomp_notif request;
        std::memset(&request, 0, sizeof request);
        if (ioctl(fd, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) continue;
        if (window) {
            const int n = calls.fetch_add(1);
            if (n < 64) numbers[n] = request.data.nr;
        }
        seccomp_notif_resp go_on;
        std::memset(&go_on, 0, sizeof go_on);
        go_on.id = request.id;
        go_on.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ioctl(fd, SECCOMP_IOCTL_NOTIF_SEND, &go_on);
    }
    worker.join();
    close(fd);
    result.counted = true;
    result.calls = calls;
    result.numbers.assign(numbers, numbers + std::min(result.calls, 64));
    return result;
}

// System call numbers for a failure message.
std::string list(const std::vector<int> &numbers) {
    std::string text;
    for (int n : numbers) text += std::to_string(n) + " ";
    return text.empty() ? "none" : text;
}

// A disc whose every sector holds 0x5A.
struct DiscSectors : kelmora_sim::Model {
    std::optional<kelmora_sim::Answer> execute(const kelmora_sim::Command &command) override {
        if (command.opcode() != 0x28) return std::nullopt;
        return kelmora_sim::good(kelmora_sim::Bytes(command.length, 0x5A));
    }
};

// An event in the layer's convention; a synchronous layer never signals it.
struct Event {
    void (*signal)(void *event);
};
void ignore_signal(void *) {}
const Event unused_event{ignore_signal};

constexpr int commands_per_run = 64;
constexpr uint32_t sixteen_blocks = 16 * 2048;

class ExecutorCost : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        layer.add_drive({0, 1, 0}, "PLEXTOR", "DVDR   PX-716A", "1.11").emplace<DiscSectors>();
        start();
        send = reinterpret_cast<SendASPI32Command_t>(dlsym(RTLD_DEFAULT, "SendASPI32Command"));
        ASSERT_NE(send, nullptr);
        ASSERT_TRUE(install_allocation_counter());
    }

    // The request that the library builds, prepared once by hand.
    SRB_ExecSCSICmd prepared(uint8_t direction, void *data, uint32_t length,
                             std::initializer_list<uint8_t> cdb) const {
        SRB_ExecSCSICmd srb;
        std::memset(&srb, 0, sizeof srb);
        srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
        srb.SRB_Flags = static_cast<BYTE>(direction | SRB_EVENT_NOTIFY);
        srb.SRB_Target = 1;
        srb.SRB_BufLen = length;
        srb.SRB_BufPointer = static_cast<BYTE *>(data);
        srb.SRB_SenseLen = SENSE_LEN;
        srb.SRB_CDBLen = static_cast<BYTE>(cdb.size());
        std::memcpy(srb.CDBByte, cdb.begin(), cdb.size());
        srb.SRB_PostProc = const_cast<Event *>(&unused_event);
        return srb;
    }

    // A run of commands that starts from an empty log whose storage is
    // already large enough, so that the log does not grow inside the run.
    std::function<void()> run_of(std::function<void()> one_command) {
        return [this, one_command] {
            layer.clear_log();
            for (int i = 0; i < commands_per_run; ++i) one_command();
        };
    }

    struct Case {
        const char *name;
        std::function<void()> through_library;
        std::function<void()> direct;
        kelmora_sim::Bytes cdb;
    };

    std::vector<Case> cases() {
        return {
            {"test_unit_ready", run_of([this] { test_unit_ready(drive()); }),
             run_of([this] {
                 auto srb = prepared(0, nullptr, 0, {0, 0, 0, 0, 0, 0});
                 send(&srb);
             }),
             {0, 0, 0, 0, 0, 0}},
            {"read_10 of 16 blocks", run_of([this] { read_10(drive(), sectors.data(), 300, 16); }),
             run_of([this] {
                 auto srb = prepared(SRB_DIR_IN, sectors.data(), sixteen_blocks,
                                     {0x28, 0, 0, 0, 0x01, 0x2C, 0, 0, 16, 0});
                 send(&srb);
             }),
             {0x28, 0, 0, 0, 0x01, 0x2C, 0, 0, 0x10, 0}},
        };
    }

    // Shows that the run really reached the drive: every command arrived as
    // sent, and a read filled the caller's buffer.
    void expect_run_reached_drive(const Case &c) {
        const auto sent = layer.commands();
        ASSERT_EQ(sent.size(), static_cast<size_t>(commands_per_run)) << c.name;
        EXPECT_EQ(sent.back().cdb(), c.cdb) << c.name;
        EXPECT_EQ(sent.back().length, c.cdb[0] == 0x28 ? sixteen_blocks : 0u) << c.name;
        if (c.cdb[0] == 0x28) {
            EXPECT_EQ(sectors.front(), 0x5A);
            EXPECT_EQ(sectors.back(), 0x5A);
        }
    }

    SendASPI32Command_t send = nullptr;
    std::vector<uint8_t> sectors = std::vector<uint8_t>(sixteen_blocks);
};

TEST_F(ExecutorCost, SynchronousCommandAllocatesNothingBeyondTheLayer) {
    void *(*volatile allocate)(size_t) = std::malloc;
    EXPECT_EQ(allocations_during([&] { std::free(allocate(16)); }), 1) << "the counter is blind";
    for (const auto &c : cases()) {
        c.through_library();  // the log's storage reaches its size for a run
        c.direct();
        const long by_layer = allocations_during(c.direct);
        std::fill(sectors.begin(), sectors.end(), 0);
        const long by_library = allocations_during(c.through_library);
        expect_run_reached_drive(c);
        EXPECT_EQ(by_library, by_layer)
            << c.name << ": " << by_library << " allocations in " << commands_per_run
            << " commands through the library, " << by_layer << " handed to the layer directly";
    }
}

TEST_F(ExecutorCost, SynchronousCommandMakesNoSystemCallBeyondTheLayer) {
    const auto one_call = syscalls_during([] { getppid(); });
    if (!one_call.counted) GTEST_SKIP() << one_call.why_not;
    EXPECT_EQ(one_call.numbers, (std::vector<int>{SYS_getppid})) << "the counter is blind";
    for (const auto &c : cases()) {
        const auto by_layer = syscalls_during(c.direct);
        ASSERT_TRUE(by_layer.counted) << by_layer.why_not;
        std::fill(sectors.begin(), sectors.end(), 0);
        const auto by_library = syscalls_during(c.through_library);
        ASSERT_TRUE(by_library.counted) << by_library.why_not;
        expect_run_reached_drive(c);
        EXPECT_EQ(by_library.calls, by_layer.calls)
            << c.name << ": system calls through the library: " << list(by_library.numbers)
            << "; handed to the layer directly: " << list(by_layer.numbers);
    }
}

}  // namespace
}  // namespace kelmora_test
