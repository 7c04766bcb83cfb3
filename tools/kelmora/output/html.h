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

// A whole page around `body` (the markup inside <body>): the document's
// head with `title` (text, escaped here) and the page's styles.
std::string html_page(const std::string &title, const std::string &body);

// A chart as its command writes it (SVG), for inline use: labelled by the
// element `caption_id` names.
std::string inline_chart(const std::string &svg, const std::string &caption_id);

// The page of a report document ({"tool", "date", "drives": [...]}), the
// scan charts of each drive (SVG, in the order of its "scans", "" for a
// scan without one) placed in its section.
std::string report_page(const Json &report, const std::vector<std::vector<std::string>> &charts);

}  // namespace kelmora_tool
