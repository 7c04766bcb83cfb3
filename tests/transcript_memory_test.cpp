// What a replay holds in memory: a transcript of small records, read and
// installed as replay drives, takes less memory than its text.
// This program replaces operator new and delete to count the bytes in use.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>

#include "models/replay_drive.h"
#include "polling_records.h"
#include "sim_fixture.h"
#include "transcript.h"

namespace {

// Each block carries its size in front, so that every delete can subtract it.
constexpr size_t block_header = alignof(std::max_align_t);
std::atomic<size_t> bytes_in_use{0};
std::atomic<size_t> peak_bytes_in_use{0};

// A Windows DLL allocates with its own runtime's operator new, and the
// replay drives are made in the simulator's DLL: counting works only where
// one program and its libraries share one operator new.
#ifndef _WIN32
void *counted_allocation(size_t size) {
    void *block = std::malloc(size + block_header);
    if (block == nullptr) throw std::bad_alloc();
    *static_cast<size_t *>(block) = size;
    const size_t now = bytes_in_use.fetch_add(size) + size;
    size_t peak = peak_bytes_in_use.load();
    while (now > peak && !peak_bytes_in_use.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char *>(block) + block_header;
}

void counted_release(void *pointer) noexcept {
    if (pointer == nullptr) return;
    void *block = static_cast<char *>(pointer) - block_header;
    bytes_in_use.fetch_sub(*static_cast<size_t *>(block));
    std::free(block);
}
#endif

}  // namespace

#ifndef _WIN32

void *operator new(size_t size) { return counted_allocation(size); }
void *operator new[](size_t size) { return counted_allocation(size); }
void operator delete(void *pointer) noexcept { counted_release(pointer); }
void operator delete[](void *pointer) noexcept { counted_release(pointer); }
void operator delete(void *pointer, size_t) noexcept { counted_release(pointer); }
void operator delete[](void *pointer, size_t) noexcept { counted_release(pointer); }
#endif

namespace kelmora_test {
namespace {

namespace kt = kelmora_transcript;

// A polling caller's transcript of at least `size` bytes.
std::string polling_transcript(size_t size, size_t &records) {
    std::string text = polling_header();
    for (records = 0; text.size() < size; ++records)
        text += kt::record_line(polling_record(static_cast<uint32_t>(records))) + "\n";
    return text;
}

TEST(TranscriptMemory, ReplayOfSmallRecordsTakesLessThanTheFile) {
#ifdef _WIN32
    GTEST_SKIP() << "the replay drives are made in the simulator's DLL, whose operator new this program cannot count";
#endif
    size_t records = 0;
    std::istringstream in(polling_transcript(size_t{4} << 20, records));
    const size_t file_size = in.str().size();

    const size_t before = bytes_in_use.load();
    peak_bytes_in_use.store(before);
    const auto replay = kelmora_sim::Replay::install(kelmora_sim::Layer::instance(), kt::parse(in), "polling.jsonl");
    const size_t peak = peak_bytes_in_use.load() - before;
    const size_t held = bytes_in_use.load() - before;

    EXPECT_LE(peak, file_size * 3 / 2) << "peak of " << peak << " bytes for a transcript of " << file_size;
    EXPECT_LE(held, file_size) << "held " << held << " bytes for a transcript of " << file_size;
    EXPECT_EQ(replay->unsent().size(), records) << "every record is kept";
}

}  // namespace
}  // namespace kelmora_test
