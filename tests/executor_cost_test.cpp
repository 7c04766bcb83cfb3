// What a command costs besides the layer's own work: when the ASPI layer
// completes a request within SendASPI32Command, the executor makes no heap
// allocation and no system call. Each property is counted over a run of
// commands through the library and over the same run handed to the layer's
// SendASPI32Command directly; the two counts must be equal.
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim_fixture.h"
#include "syscall_count.h"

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
constexpr uint32_t most_blocks = 128 * 2048;

// Over a layer that ends every request within the call, which gets the
// caller's buffer, and over one that does not say so, whose data pass
// through the drive's kept area (128 blocks: beyond its first 64 KiB).
class ExecutorCost : public SimTest, public ::testing::WithParamInterface<Variant> {
protected:
    void SetUp() override {
        SimTest::SetUp();
        layer.add_drive({0, 1, 0}, "PLEXTOR", "DVDR   PX-716A", "1.11").emplace<DiscSectors>();
        start(GetParam());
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
            {"read_10 of 128 blocks", run_of([this] { read_10(drive(), sectors.data(), 300, 128); }),
             run_of([this] {
                 auto srb = prepared(SRB_DIR_IN, sectors.data(), most_blocks,
                                     {0x28, 0, 0, 0, 0x01, 0x2C, 0, 0, 128, 0});
                 send(&srb);
             }),
             {0x28, 0, 0, 0, 0x01, 0x2C, 0, 0, 0x80, 0}},
        };
    }

    // Shows that the run really reached the drive: every command arrived as
    // sent, and a read filled the caller's buffer.
    void expect_run_reached_drive(const Case &c) {
        const auto sent = layer.commands();
        ASSERT_EQ(sent.size(), static_cast<size_t>(commands_per_run)) << c.name;
        EXPECT_EQ(sent.back().cdb(), c.cdb) << c.name;
        const uint32_t length = c.cdb[0] == 0x28 ? c.cdb[8] * 2048u : 0u;
        EXPECT_EQ(sent.back().length, length) << c.name;
        if (length != 0) {
            EXPECT_EQ(sectors.front(), 0x5A);
            EXPECT_EQ(sectors[length - 1], 0x5A);
        }
    }

    SendASPI32Command_t send = nullptr;
    std::vector<uint8_t> sectors = std::vector<uint8_t>(most_blocks);
};

TEST_P(ExecutorCost, SynchronousCommandAllocatesNothingBeyondTheLayer) {
    void *(*volatile allocate)(size_t) = std::malloc;
    EXPECT_EQ(allocations_during([&] { std::free(allocate(16)); }), 1) << "the counter is blind";
    for (const auto &c : cases()) {
        c.through_library();  // the log's storage and the drive's data area reach their size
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

TEST_P(ExecutorCost, SynchronousCommandMakesNoSystemCallBeyondTheLayer) {
    const auto one_call = syscalls_during([] { getppid(); });
    if (!one_call.counted) GTEST_SKIP() << one_call.why_not;
    EXPECT_EQ(one_call.numbers, (std::vector<int>{SYS_getppid})) << "the counter is blind";
    for (const auto &c : cases()) {
        c.through_library();  // the drive's data area is made at its first command with data
        const auto by_layer = syscalls_during(c.direct);
        ASSERT_TRUE(by_layer.counted) << by_layer.why_not;
        std::fill(sectors.begin(), sectors.end(), 0);
        const auto by_library = syscalls_during(c.through_library);
        ASSERT_TRUE(by_library.counted) << by_library.why_not;
        expect_run_reached_drive(c);
        EXPECT_EQ(by_library.calls, by_layer.calls)
            << c.name << ": system calls through the library: " << call_numbers_text(by_library.numbers)
            << "; handed to the layer directly: " << call_numbers_text(by_layer.numbers);
    }
}

INSTANTIATE_TEST_SUITE_P(Layers, ExecutorCost, ::testing::Values(Variant::frogaspi, Variant::foreign),
                         [](const ::testing::TestParamInfo<Variant> &info) {
                             return info.param == Variant::frogaspi ? "CompletesInCall" : "Foreign";
                         });

}  // namespace
}  // namespace kelmora_test
