// The report as one HTML page that stands alone: its styles and charts
// inline, no script, nothing fetched from another file or host.
#pragma once

#include <string>
#include <vector>

#include "output/output.h"

namespace kelmora_tool {

// Text for HTML content and attribute values: markup characters as
// entities; a drive's bytes above 0x7F as the Latin-1 code points they most
// likely are (as the JSON writer takes them), control bytes as \xHH.
std::string html_escaped(const std::string &text);

// A scan of the report in words: "pass", "fail", "not judged", "read error",
// "error" (a start or end the drive rejected) or "not run".
std::string scan_status(const Json &scan);

// The page of a report document ({"tool", "date", "drives": [...]}), the
// scan charts of each drive (SVG, in the order of its "scans", "" for a
// scan without one) placed in its section.
std::string report_page(const Json &report, const std::vector<std::vector<std::string>> &charts);

}  // namespace kelmora_tool
