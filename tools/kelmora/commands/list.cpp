// list: which drives there are.
#include <cstdio>

#include "commands/command.h"
#include "output/output.h"

namespace kelmora_tool {

namespace {

int run_list(Arguments &args, Library &library) {
    args.expect_no_more();
    const int count = library.count();
    if (library.options().json) {
        Json drives = Json::array();
        for (int i = 0; i < count; ++i) drives.push(drive_json(i, library.drive(i)));
        print_json(Json::object().set("drives", std::move(drives)));
        return exit_success;
    }
    if (count == 0) std::printf("No CD/DVD drive found.\n");
    if (count > 0) std::printf("%-5s  %-8s  %-8s  %-16s  %s\n", "Index", "Address", "Vendor", "Product", "Revision");
    for (int i = 0; i < count; ++i) {
        const DRIVE_STRUCT *d = library.drive(i);
        std::printf("%-5d  %-8s  %-8s  %-16s  %s\n", i, address_text(d).c_str(), d->vendor, d->product,
                    d->revision);
    }
    std::printf("ASPI layer: %s\n", library.layer().c_str());
    return exit_success;
}

}  // namespace

const Command list_command{
    "list", "every drive found: index, adapter:target:lun, vendor, product, revision",
    "Usage: kelmora list [--json]\n"
    "\n"
    "Lists every CD/DVD drive behind the ASPI layer, in the order of the drive\n"
    "indexes that the other commands take with -d. Vendor, product and revision are\n"
    "the drive's INQUIRY texts. The last line names the file of the ASPI layer\n"
    "that answered.\n"
    "\n"
    "With --json: {\"drives\": [{\"index\", \"address\": {\"adapter\", \"target\", \"lun\"},\n"
    "\"vendor\", \"product\", \"revision\"}, ...]}; see the README for the shape.\n",
    run_list};

}  // namespace kelmora_tool
