// Drives the library as a caller does: a simulated ASPI layer variant is
// loaded, init_kelmora lists its drives, and the layer's log shows the wire.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "kelmora.h"
#include "kelmora_sim.h"

namespace kelmora_test {

using kelmora_sim::Bytes;
using kelmora_sim::Direction;

// The layer files: libfrogaspi.so and libwnaspi32.so, on Windows FROGASPI.DLL
// and WNASPI32.DLL.
enum class Variant {
    frogaspi,         // libfrogaspi.so with HaveAdminPrivilege
    frogaspi_nero,    // libfrogaspi.so with both admin entry points
    neroaspi,         // libwnaspi32.so with NeroCdNTHaveAdminPrivilege
    unknown,          // libwnaspi32.so with neither
    no_send,          // libwnaspi32.so without SendASPI32Command
    no_support_info,  // libfrogaspi.so without GetASPI32SupportInfo
    no_dll_version,   // libfrogaspi.so without GetASPI32DLLVersion
    never_completes,  // libfrogaspi.so that holds every drive command after the scan
    completes_late,   // the same, each completed 0.7 s later, its abort refused
    breaks_promise,   // completes_late, saying it completes every request within the call
    foreign,          // libwnaspi32.so without KelmoraLayerTraits, as a third-party layer
};

// Makes the variant the module that init_kelmora's normal lookup finds.
void load_variant(Variant variant);
std::string variant_path(Variant variant);

// Rejects the commands that start with the given bytes before the models
// behind it see them.
class Rejects : public kelmora_sim::Model {
public:
    explicit Rejects(Bytes prefix) : prefix_(std::move(prefix)) {}
    std::optional<kelmora_sim::Answer> execute(const kelmora_sim::Command &command) override {
        if (std::equal(prefix_.begin(), prefix_.end(), command.cdb.begin()))
            return kelmora_sim::invalid_field_in_cdb();
        return std::nullopt;
    }

private:
    Bytes prefix_;
};

struct Console {
    std::string out, err;
};

// Runs f with standard output and standard error captured.
template <typename F>
Console capture_console(F &&f) {
    std::fflush(stdout);
    std::fflush(stderr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    std::fflush(stdout);
    std::fflush(stderr);
    Console c;
    c.out = testing::internal::GetCapturedStdout();
    c.err = testing::internal::GetCapturedStderr();
    return c;
}

class SimTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads the variant and runs init_kelmora, which must succeed; the log is
    // cleared afterwards so that it shows only what the test sends.
    void start(Variant variant = Variant::frogaspi);
    DRIVE_STRUCT *drive(int index = 0) const;
    // The CDB of every command in the log, in order.
    std::vector<Bytes> sent() const;

    kelmora_sim::Layer &layer = kelmora_sim::Layer::instance();
    DRIVE_STRUCT **drives = nullptr;
    int count = 0;
};

}  // namespace kelmora_test
