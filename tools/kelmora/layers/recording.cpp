#include "layers/recording.h"

#include <cstdio>

#include "arguments.h"
#include "output/output_file.h"
#include "platform/modules.h"
#include "platform/platform.h"

namespace kelmora_tool {

// The recording layer, loaded by its path, becomes the module of the real
// layer's name that the library's lookup meets; it loads the real layer by
// that one's path (on Windows from a copy under another name).
RecordingFlush start_recording(const std::string &transcript, bool mask_serial, bool simulated) {
    using platform::layer_files;
    using platform::Module;
    std::string real = simulated ? platform::module_file(Module::simulated_layer)
                                 : platform::module_found_by_name(layer_files[0]);
    if (real.empty()) real = platform::module_found_by_name(layer_files[1]);
    // Where no layer is on the system's search path, the tool uses the
    // SG_IO layer beside it, and so records that one.
    if (real.empty()) {
        const std::string sgio = platform::module_file(Module::sgio_layer);
        if (!sgio.empty() && platform::file_exists(sgio)) real = sgio;
    }
    if (real.empty())
        throw Failure(exit_no_drive,
                      std::string("no ASPI layer to record: neither ") + layer_files[0] + " nor " + layer_files[1] +
                          " could be loaded",
                      "no_layer");
    const bool frogaspi = platform::has_file_name(real, layer_files[0]);
    const char *name = layer_files[frogaspi ? 0 : 1];
    const std::string recorder =
        platform::module_file(frogaspi ? Module::recording_frogaspi : Module::recording_wnaspi32);

    // Standard output by any name is handed over as "-": the recorder keeps
    // it, and the tool's own output goes to standard error once it started.
    const bool to_standard_output = same_file("-", transcript);
    platform::set_environment("KELMORA_RECORD_FILE", to_standard_output ? "-" : transcript);
    platform::set_environment("KELMORA_RECORD_LAYER", real);
    platform::set_environment("KELMORA_RECORD_MASK_SERIAL", mask_serial ? "1" : "0");
    std::string why;
    void *module = platform::load_module(recorder, true, why);
    if (module == nullptr) throw Failure(exit_no_drive, "cannot load the recording layer: " + why, "no_layer");
    auto error = reinterpret_cast<const char *(*)()>(platform::module_entry(module, "kelmora_record_error"));
    auto file_failed = reinterpret_cast<int (*)()>(platform::module_entry(module, "kelmora_record_file_failed"));
    auto flush = reinterpret_cast<RecordingFlush>(platform::module_entry(module, "kelmora_record_flush"));
    if (error == nullptr || file_failed == nullptr || flush == nullptr)
        throw Failure(exit_no_drive, recorder + " is not the recording layer", "no_layer");
    if (const char *problem = error()) {
        if (file_failed() != 0) throw file_failure(std::string("--record: ") + problem);
        throw Failure(exit_no_drive, std::string("cannot record: ") + problem, "no_layer");
    }
    // The library's search by name must meet the recording layer first.
    if (!platform::module_answers_to(name, module))
        throw Failure(exit_no_drive,
                      std::string("cannot record: another ") + name + " stays loaded in front of the recording layer",
                      "no_layer");
    if (to_standard_output) {
        std::FILE *kept = platform::divert_standard_output_to_error();
        if (kept == nullptr) throw file_failure("--record: cannot write the transcript to standard output");
        std::fclose(kept);
    }
    return flush;
}

}  // namespace kelmora_tool
