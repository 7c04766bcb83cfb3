// list: which drives there are, and which were found but could not be opened.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "commands/command.h"
#include "output/output.h"

namespace kelmora_tool {

namespace {

// Lists the drives the library reports, as a text table or as one JSON document, and names on
// standard error those that were found but not opened. run_list settles the count and the warnings
// first, then takes one of three ways: it throws a Failure, prints the document, or prints the
// table. The document is built by a lambda so that the success and failure paths of --json share
// one shape and differ only in the "failure" entry. unopened_json supplies the part about drives
// that have an address but no index.
Json unopened_json(const std::vector<UnopenedDrive> &unopened) {
    Json list = Json::array();
    for (const UnopenedDrive &d : unopened)
        list.push(Json::object()
                      .set("address", Json::object()
                                          .set("adapter", static_cast<int>(d.adapter))
                                          .set("target", static_cast<int>(d.target))
                                          .set("lun", static_cast<int>(d.lun)))
                      .set("node", d.node)
                      .set("problem", d.problem));
    return list;
}

int run_list(Arguments &args, Library &library) {
    args.expect_no_more();
    const std::vector<UnopenedDrive> &unopened = library.unopened();
    // Without such a list the layer may still say why it opened nothing.
    const int count = unopened.empty() ? library.count() : library.found();
    const bool json = library.options().json;
    // Standard error, whatever is listed: the indexes of the drives opened
    // differ from those another user sees.
    std::fflush(stdout);
    // The warnings go out before any outcome is chosen, so they appear even when a Failure is
    // thrown further down.
    for (const UnopenedDrive &d : unopened)
        std::fprintf(stderr, "kelmora: drive %u:%u:%u was found but not opened: %s\n", d.adapter, d.target, d.lun,
                     d.problem.c_str());
    const std::string layer = library.layer();
    // The document only for --json: the listing below looks each node up itself.
    const auto document = [&] {
        Json drives = Json::array();
        for (int i = 0; i < count; ++i) drives.push(drive_json(i, library.listed(i)));
        return Json::object()
            .set("drives", std::move(drives))
            .set("unopened", unopened_json(unopened))
            .set("layer", layer);
    };
    // Text output with nothing found and nothing unopened is left out here and handled below with
    // a plain message. With --json, an empty result is a failure that still carries the full
    // document.
    if (count == 0 && (json || !unopened.empty())) {
        Failure failure = unopened.empty() ? Library::none_found() : library.none_opened();
        // failure_json runs before the assignment, so it describes the failure as it was before a
        // document was attached to it.
        if (json) failure.document = document().set("failure", failure_json(failure));
        throw failure;
    }
    if (json) {
        // A null "failure" keeps the key present on success, so a reader of the document can test
        // one key in both cases.
        print_json(document().set("failure", Json()));
        return exit_success;
    }
    if (count == 0) {
        // The listing says it, without an error line that would repeat it.
        std::printf("No CD/DVD drive found.\nASPI layer: %s\n", layer.c_str());
        return exit_no_drive;
    }
    // The node column only where the layer names nodes.
    std::vector<std::string> nodes;
    size_t node_width = 0;
    for (int i = 0; i < count; ++i) {
        // The width is measured on the printable form, because escaping can lengthen a name and
        // that form is what the table prints.
        nodes.push_back(printable(drive_node(library.listed(i))));
        node_width = std::max(node_width, nodes.back().size());
    }
    // The minimum of 4 leaves room for the heading "Node": a longest node of 3 characters still
    // gives width 4, one of 8 gives 8. With no node names, width, heading and gap are all empty,
    // so the column vanishes from the same format string.
    const int width = node_width == 0 ? 0 : static_cast<int>(std::max<size_t>(node_width, 4));
    const char *gap = node_width == 0 ? "" : "  ";
    std::printf("%-5s  %-8s  %-*s%s%-8s  %-16s  %s\n", "Index", "Address", width, node_width == 0 ? "" : "Node", gap,
                "Vendor", "Product", "Revision");
    for (int i = 0; i < count; ++i) {
        const DRIVE_STRUCT *d = library.listed(i);
        std::printf("%-5d  %-8s  %-*s%s%-8s  %-16s  %s\n", i, address_text(d).c_str(), width, nodes[i].c_str(), gap,
                    printable(trimmed(d->vendor)).c_str(), printable(trimmed(d->product)).c_str(),
                    printable(trimmed(d->revision)).c_str());
    }
    std::printf("ASPI layer: %s\n", layer.c_str());
    return exit_success;
}

}  // namespace

// The empty option table means that list has no options of its own; --json is read from the
// library's options instead.
const Command list_command{
    "list", "every drive found: index, adapter:target:lun, vendor, product, revision",
    "Usage: kelmora list [--json]\n"
    "\n"
    "Lists every CD/DVD drive behind the ASPI layer, in the order of the drive\n"
    "indexes that the other commands take with -d. Vendor, product and revision are\n"
    "the drive's INQUIRY texts, bytes outside printable ASCII shown as \\xHH. A\n"
    "drive the SG_IO layer found but could not open (its node needs a permission\n"
    "this user lacks) has no index: each is named on standard error with its node\n"
    "and what it needs. The last line names the file of the ASPI layer that\n"
    "answered. With no drive found, or none opened, the exit code is 2.\n"
    "\n"
    "With --json: {\"drives\": [{\"index\", \"address\": {\"adapter\", \"target\", \"lun\"},\n"
    "\"vendor\", \"product\", \"revision\"}, ...], \"unopened\": [{\"address\", \"node\",\n"
    "\"problem\"}, ...], \"layer\", \"failure\"}; see the README for the shape.\n",
    {nullptr, 0}, "",
    run_list};

}  // namespace kelmora_tool
