// Each drive's completion event is made and destroyed with the drive's state:
// over many start-up/release cycles none is left behind. On Linux the test
// counts the condition variables that release_kelmora destroys (one per
// event); on Windows it asks whether each drive's event handle is closed.
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <pthread.h>
#endif

#include <atomic>
#include <functional>
#include <set>

#include "sim_fixture.h"

#ifndef _WIN32
namespace {
std::atomic<bool> counting_destroyed_events{false};
std::atomic<long> destroyed_events{0};
}  // namespace

// The library's events destroy their condition variables through here, on
// to the C library's own.
extern "C" int pthread_cond_destroy(pthread_cond_t *condition) {
    using Destroy = int (*)(pthread_cond_t *);
    static const auto destroy = reinterpret_cast<Destroy>(dlsym(RTLD_NEXT, "pthread_cond_destroy"));
    if (counting_destroyed_events) ++destroyed_events;
    return destroy(condition);
}
#endif

namespace kelmora_test {
namespace {

constexpr int drives_listed = 3;
constexpr int cycles = 200;

class DriveEvents : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        layer.add_drive({0, 0, 0}, "PLEXTOR", "DVDR   PX-716A", "1.11");
        layer.add_drive({0, 1, 0}, "LG", "DVD-RAM GSA-4167B", "DL13");
        layer.add_drive({0, 2, 0}, "_NEC", "DVD_RW ND-3540A", "1.01");
        load_variant(Variant::frogaspi);
    }
    // A start-up and a command on each drive, so that its event is in use.
    void start_and_use_every_drive() {
        ASSERT_TRUE(init_kelmora(&drives, &count));
        ASSERT_EQ(count, drives_listed);
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(test_unit_ready(drives[i]), 1);
            EXPECT_EQ(drive_outcome_class(drives[i]), KELMORA_OUTCOME_GOOD);
        }
    }
    void release() {
        release_kelmora();
        drives = nullptr;
    }
    void expect_every_cycle_reached_the_drives(int cycles_run) {
        EXPECT_EQ(layer.commands().size(), static_cast<size_t>(cycles_run * drives_listed * 2))
            << "INQUIRY and TEST UNIT READY for every drive of every cycle";
    }
};

#ifdef _WIN32
bool handle_open(HANDLE handle) {
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != 0;
}

// A Win32 request carries its event's handle in SRB_PostProc. (wine's
// GetProcessHandleCount counts nothing, so each handle is asked instead.)
TEST_F(DriveEvents, ReleaseClosesTheEventHandleOfEveryDrive) {
    HANDLE own = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(handle_open(own));
    CloseHandle(own);
    ASSERT_FALSE(handle_open(own)) << "a closed handle is not told from an open one";

    long closed = 0;
    for (int i = 0; i < cycles; ++i) {
        start_and_use_every_drive();
        std::set<HANDLE> events;
        for (int d = 0; d < count; ++d) events.insert(static_cast<HANDLE>(drives[d]->srb.SRB_PostProc));
        ASSERT_EQ(events.size(), static_cast<size_t>(drives_listed)) << "one event per drive";
        for (HANDLE event : events) ASSERT_TRUE(handle_open(event));
        release();
        for (HANDLE event : events) closed += !handle_open(event);
    }
    EXPECT_EQ(closed, static_cast<long>(cycles) * drives_listed);
    expect_every_cycle_reached_the_drives(cycles);
}
#else
long events_destroyed_during(const std::function<void()> &work) {
    destroyed_events = 0;
    counting_destroyed_events = true;
    work();
    counting_destroyed_events = false;
    return destroyed_events;
}

TEST_F(DriveEvents, ReleaseDestroysTheEventOfEveryDrive) {
    EXPECT_EQ(events_destroyed_during([] {
                  pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
                  pthread_cond_destroy(&condition);
              }),
              1)
        << "the counter is blind";
    long destroyed = 0;
    for (int i = 0; i < cycles; ++i) {
        start_and_use_every_drive();
        destroyed += events_destroyed_during([this] { release(); });
    }
    EXPECT_EQ(destroyed, static_cast<long>(cycles) * drives_listed);
    expect_every_cycle_reached_the_drives(cycles);
}
#endif

}  // namespace
}  // namespace kelmora_test
