/*
 * Builds one HTML page from a report held as Json, by appending markup to a string passed from
 * function to function. report_page writes the summary table and then a section per drive, and
 * html_page puts the head and styles around them. Lookups go through at(), which gives a null
 * value for an absent key, so null tests decide which rows and headings appear. text_of and
 * html_escaped escape a value as it enters the markup, while functions that return plain words,
 * such as figure_value, leave that to their caller. Summary links find the drive sections through
 * the ids from drive_id.
 */
#include "output/html.h"

#include <cctype>
#include <cstring>

namespace kelmora_tool {

namespace {

// Light by default; the browser's dark mode and print each get their own.
// Charts keep their white ground in every mode, framed.
const char *const page_style = R"(
:root { color-scheme: light dark; --ground: #ffffff; --text: #1f1f1f; --muted: #5a5a5a; --line: #d4d4d4;
  --band: #f3f3f3; --link: #1a5fb4; }
@media (prefers-color-scheme: dark) {
  :root { --ground: #17191c; --text: #e6e6e6; --muted: #a8a8a8; --line: #3c4046; --band: #22252a; --link: #8cb8ff; }
}
* { box-sizing: border-box; }
body { margin: 0 auto; max-width: 1100px; padding: 16px; background: var(--ground); color: var(--text);
  font: 15px/1.45 'DejaVu Sans', Verdana, Arial, sans-serif; }
h1 { font-size: 24px; margin: 0 0 4px; }
h2 { font-size: 20px; margin: 28px 0 8px; padding-bottom: 4px; border-bottom: 2px solid var(--line); }
h3 { font-size: 16px; margin: 18px 0 6px; }
a { color: var(--link); }
p.about { color: var(--muted); margin: 0 0 12px; }
table { border-collapse: collapse; margin: 4px 0 10px; }
th, td { text-align: left; vertical-align: top; padding: 4px 10px 4px 0; border-bottom: 1px solid var(--line); }
th { color: var(--muted); font-weight: normal; }
table.summary { width: 100%; }
table.summary thead th { font-weight: bold; color: var(--text); }
table.facts th { min-width: 12em; }
table.facts table.facts { margin: 0; }
table.facts table.facts th { min-width: 8em; }
.badge { display: inline-block; margin: 1px 4px 1px 0; padding: 1px 8px; border-radius: 4px;
  font-weight: bold; font-size: 13px; color: #ffffff; white-space: nowrap; }
.badge.pass { background: #1b7837; }
.badge.fail { background: #b2182b; }
.badge.error { background: #b35806; }
.badge.not-judged { background: #6b6b6b; }
.badge.not-run { background: transparent; color: var(--muted); border: 1px solid var(--line); font-weight: normal; }
.failures li { margin-bottom: 4px; }
.failures .sense { color: var(--muted); }
figure.chart { margin: 8px 0; }
figure.chart svg { display: block; width: 100%; max-width: 960px; height: auto; border: 1px solid var(--line); }
figure.chart figcaption { color: var(--muted); font-size: 13px; margin-top: 4px; }
section.scan { margin-top: 14px; }
@media (max-width: 640px) {
  body { padding: 8px; font-size: 14px; }
  table.summary thead { display: none; }
  table.summary, table.summary tbody { display: block; width: 100%; }
  table.summary tr { display: flex; flex-wrap: wrap; border: 1px solid var(--line); border-radius: 6px;
    margin-bottom: 8px; padding: 4px 8px; }
  table.summary td { border: 0; padding: 0 8px 0 0; }
  table.summary td.labelled { order: 1; }
  table.summary td.labelled::before { content: attr(data-label) ": "; color: var(--muted); }
  table.summary td.scans { order: 2; flex-basis: 100%; }
  table.facts th { min-width: 0; }
  table.facts, table.facts tbody, table.facts tr, table.facts th, table.facts td { display: block; }
  table.facts th { border: 0; padding-bottom: 0; }
  table.facts td { padding-left: 8px; }
}
@media print {
  :root { --ground: #ffffff; --text: #000000; --muted: #444444; --line: #bbbbbb; --link: #000000; }
  body { max-width: none; padding: 0; }
  section.drive { break-before: page; }
  figure.chart, section.scan table, table.facts tr { break-inside: avoid; }
  .badge { print-color-adjust: exact; -webkit-print-color-adjust: exact; }
}
)";

// An absent key gives a null Json, and looking a key up in that gives null again. Chains such as
// at(at(scan, "verdict"), "result") therefore need no test at each step.
const Json &at(const Json &object, const char *key) { return object[key]; }

// Null becomes the empty string, so a caller that wants a word such as "none" has to test for null
// itself.
std::string text_of(const Json &value) { return html_escaped(value.scalar()); }

// The labels of keys that do not read well turned into words.
std::string label_of(const std::string &key) {
    // These labels are returned without escaping, so an entry added here must not contain markup
    // characters.
    static const std::pair<const char *, const char *> labels[] = {
        {"read_speed_kbps", "Read speed, kB/s"}, {"capacity_blocks", "Capacity, blocks"},
        {"capacity_bytes", "Capacity, bytes"},   {"type_name", "Type name"},
        {"plus_r", "DVD+R"},                    {"plus_r_dl", "DVD+R DL"},
        {"plus_rw", "DVD+RW"},                  {"atip_length", "ATIP length, bytes"},
        {"asc", "ASC"},                         {"ascq", "ASCQ"},
        {"tla", "TLA"},                         {"kbps", "kB/s"},
        {"gigarec", "GigaRec"},                 {"varirec_cd", "VariRec CD"},
        {"varirec_dvd", "VariRec DVD"},         {"powerrec", "PoweRec"},
        {"wopc", "WOPC"},                       {"hide_cdr", "Hide CD-R"},
    };
    for (const auto &[from, to] : labels)
        if (key == from) return to;
    // The suffix is cut off and the rest goes through label_of again, table included:
    // "max_write_kbps" would become "Max write, kB/s". The size test keeps a key that is nothing
    // but the suffix from leaving an empty label.
    const std::string kbps = "_kbps";
    if (key.size() > kbps.size() && key.compare(key.size() - kbps.size(), kbps.size(), kbps) == 0)
        return label_of(key.substr(0, key.size() - kbps.size())) + ", kB/s";
    std::string label = key;
    for (char &c : label)
        if (c == '_') c = ' ';
    // toupper is undefined for negative values, which a plain char above 0x7F can be, hence the
    // cast to unsigned char.
    if (!label.empty()) label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
    return html_escaped(label);
}

// Null counts as plain too, so a null inside a list does not stop the list from being joined in
// one cell.
bool plain(const Json &value) { return value.kind() != Json::Kind::object && value.kind() != Json::Kind::array; }

// A value in a cell: a plain one as text, {"code", "name"} as "name (code)",
// a list of plain values joined, anything else as a table of its own.
void write_facts(std::string &out, const Json &object, const std::vector<std::string> &leave_out = {});

// Calls write_facts for objects, which calls back here for each member, so nested data becomes
// nested tables. The order of the tests matters: booleans are plain as well and would otherwise
// appear as "true" and "false".
void write_value(std::string &out, const Json &value) {
    if (value.kind() == Json::Kind::boolean) {
        out += value.scalar() == "true" ? "yes" : "no";
        return;
    }
    if (plain(value)) {
        out += text_of(value);
        return;
    }
    // Only an object with exactly these two members, both set, is shortened: code 16 with name
    // "DVD-ROM" gives "DVD-ROM (16)". With a third member, or with either one null, it becomes a
    // table, so nothing is dropped.
    if (value.kind() == Json::Kind::object && value.members().size() == 2 && !at(value, "code").is_null() &&
        !at(value, "name").is_null()) {
        out += text_of(at(value, "name")) + " (" + text_of(at(value, "code")) + ")";
        return;
    }
    if (value.kind() == Json::Kind::object) {
        write_facts(out, value);
        return;
    }
    // An empty list stays all_plain and writes nothing. One object or list among the items is
    // enough to have them written one by one instead.
    bool all_plain = true;
    for (const Json &item : value.items()) all_plain = all_plain && plain(item);
    if (all_plain) {
        for (size_t i = 0; i < value.items().size(); ++i) out += (i > 0 ? ", " : "") + text_of(value.items()[i]);
        return;
    }
    for (const Json &item : value.items()) write_value(out, item);
}

// One row per member that has a value.
void write_facts(std::string &out, const Json &object, const std::vector<std::string> &leave_out) {
    // The rows are gathered first so that an object with nothing to show leaves no empty table,
    // and so that write_drive can tell from the empty result to omit its heading.
    std::string rows;
    for (const auto &[key, value] : object.members()) {
        // Null members are skipped as well as those in leave_out. An empty object or list is not
        // null, so it keeps its row, with an empty cell.
        bool left_out = value.is_null();
        for (const std::string &k : leave_out) left_out = left_out || k == key;
        if (left_out) continue;
        rows += "<tr><th scope=\"row\">" + label_of(key) + "</th><td>";
        write_value(rows, value);
        rows += "</td></tr>\n";
    }
    if (!rows.empty()) out += "<table class=\"facts\"><tbody>\n" + rows + "</tbody></table>\n";
}

// The words are for people and the style is the class name matched by the .badge rules in
// page_style; a new style needs a rule there to get its colour.
struct ScanStatus {
    std::string words;  // "pass", "fail", "not judged", "read error", "not run"
    const char *style;  // the badge's class
};

// The first match wins, so the order is a ranking: a scan that never ran, then a read error, then
// another failure, and only then the verdict. A scan stopped by a read error thus shows that even
// if a verdict is present. A missing verdict, or a result other than "pass" or "fail", counts as
// not judged.
ScanStatus status_of(const Json &scan) {
    if (!at(scan, "not_run").is_null()) return {"not run", "not-run"};
    if (!at(at(scan, "samples"), "read_error").is_null()) return {"read error", "error"};
    if (!at(scan, "failure").is_null()) return {"error", "error"};
    const std::string result = at(at(scan, "verdict"), "result").scalar();
    if (result == "pass") return {"pass", "pass"};
    if (result == "fail") return {"fail", "fail"};
    return {"not judged", "not-judged"};
}

std::string badge(const Json &scan) {
    const ScanStatus s = status_of(scan);
    return "<span class=\"badge " + std::string(s.style) + "\">" + text_of(at(scan, "scan")) + ": " + s.words +
           "</span>";
}

std::string drive_title(const Json &drive) {
    return "Drive " + text_of(at(drive, "index")) + ": " + text_of(at(drive, "vendor")) + " " +
           text_of(at(drive, "product")) + " " + text_of(at(drive, "revision"));
}

// Serves both as the id of a drive's section and as the target of its summary links, for example
// "drive-0", so the two always agree. Scan and caption ids are built on it too.
std::string drive_id(const Json &drive) { return "drive-" + drive["index"].scalar(); }

// "none" stands for no disc at all; a disc without a type name gives an empty cell.
std::string disc_words(const Json &drive) {
    const Json &disc = at(drive, "disc");
    return disc.is_null() ? "none" : text_of(at(disc, "type_name"));
}

// The cells must follow the order of the headings. On narrow screens page_style hides the heading
// row and shows data-label in front of the cells of class "labelled", so those carry their heading
// with them.
void write_summary(std::string &out, const Json &drives) {
    out += "<section id=\"summary\">\n<h2>Summary</h2>\n<table class=\"summary\">\n<thead><tr>";
    for (const char *h : {"Drive", "Node", "Vendor", "Product", "Revision", "Disc", "Ready", "Scans"})
        out += std::string("<th scope=\"col\">") + h + "</th>";
    out += "</tr></thead>\n<tbody>\n";
    for (const Json &drive : drives.items()) {
        const std::string link = "<a href=\"#" + drive_id(drive) + "\">";
        const Json &node = at(drive, "node");
        std::string scans;
        for (const Json &scan : at(drive, "scans").items()) scans += badge(scan);
        if (scans.empty()) scans = "none";
        out += "<tr class=\"drive-row\">";
        out += "<td data-label=\"Drive\">" + link + text_of(at(drive, "index")) + "</a></td>";
        out += "<td class=\"labelled\" data-label=\"Node\">" + (node.is_null() ? std::string("none") : text_of(node)) + "</td>";
        out += "<td data-label=\"Vendor\">" + text_of(at(drive, "vendor")) + "</td>";
        out += "<td data-label=\"Product\">" + link + text_of(at(drive, "product")) + "</a></td>";
        out += "<td data-label=\"Revision\">" + text_of(at(drive, "revision")) + "</td>";
        out += "<td class=\"labelled\" data-label=\"Disc\">" + disc_words(drive) + "</td>";
        // Only the value true gives "yes"; an absent unit or ready member reads as "no".
        out += std::string("<td class=\"labelled\" data-label=\"Ready\">") + (at(at(drive, "unit"), "ready").scalar() == "true" ? "yes" : "no") +
               "</td>";
        out += "<td class=\"labelled scans\" data-label=\"Scans\">" + scans + "</td></tr>\n";
    }
    out += "</tbody>\n</table>\n</section>\n";
}

// A figure's value in its unit: the drive counts jitter in hundredths of a
// percent, "steps_per_unit" 100.
std::string figure_value(const Json &figure, const char *key) {
    const Json &value = at(figure, key);
    const Json &unit = at(figure, "unit");
    // Without a unit the number is a plain count and is shown as it stands, and without a value
    // the result is empty.
    if (value.is_null() || unit.is_null()) return value.scalar();
    // A raw value of 812 with 100 steps per unit and the unit "%" gives "8.12 %". A figure with a
    // unit must have a numeric steps_per_unit, since std::stod throws on the empty text of an
    // absent one; zero or less is taken as 1 to avoid the division.
    const double steps = std::stod(at(figure, "steps_per_unit").scalar());
    return format("%.2f ", std::stod(value.scalar()) / (steps > 0 ? steps : 1)) + unit.scalar();
}

std::string measured(const Json &figure, const char *key) { return html_escaped(figure_value(figure, key)); }

// What a person who cannot see the chart needs: the verdict and the maxima.
std::string chart_text(const Json &scan) {
    // Put together from unescaped pieces and escaped once at the end. Using text_of or measured in
    // here would escape entities a second time, and "&amp;" would be read out as such.
    std::string text = "Chart of the " + scan["scan"].scalar() + " scan, verdict " + status_of(scan).words;
    const std::string note = at(at(scan, "verdict"), "note").scalar();
    if (!note.empty()) text += " (" + note + ")";
    for (const Json &figure : at(scan, "figures").items()) {
        // A figure without a maximum is left out, as the sentence would have neither value nor
        // sample to name.
        if (at(figure, "maximum").is_null()) continue;
        text += "; " + figure["name"].scalar() + " maximum " + figure_value(figure, "maximum") + " at sample " +
                figure["maximum_at"].scalar();
    }
    return html_escaped(text + ".");
}

}  // namespace

// The attributes go directly behind the first "<svg ", ahead of those already there, so the tag
// needs a space after its name. A text without such a tag, the empty one included, comes back
// unchanged.
std::string inline_chart(const std::string &svg, const std::string &caption_id) {
    const std::string open = "<svg ";
    const size_t at_open = svg.find(open);
    if (at_open == std::string::npos) return svg;
    std::string chart = svg;
    chart.insert(at_open + open.size(), "role=\"img\" aria-labelledby=\"" + caption_id + "\" ");
    return chart;
}

namespace {

// The id names the section, and with "-text" added it names the caption, which inline_chart refers
// to as the chart's label. Ids must therefore be unique on the page, which write_drive ensures by
// numbering the scans of a drive.
void write_scan(std::string &out, const Json &scan, const std::string &chart, const std::string &id) {
    out += "<section class=\"scan\" id=\"" + id + "\">\n<h3>" + text_of(at(scan, "title")) + " (" +
           text_of(at(scan, "scan")) + ") " + badge(scan) + "</h3>\n";
    // A scan that did not run has no samples or figures to show, so this path closes the section
    // itself and leaves early.
    if (!at(scan, "not_run").is_null()) {
        out += "<p>Not run: " + text_of(at(scan, "not_run")) + ".</p>\n</section>\n";
        return;
    }
    if (!chart.empty())
        out += "<figure class=\"chart\">\n" + inline_chart(chart, id + "-text") + "<figcaption id=\"" + id +
               "-text\">" + chart_text(scan) + "</figcaption>\n</figure>\n";
    const Json &samples = at(scan, "samples");
    // Grows by what happened, for example "120 of 500, stopped at sample 120 by a read error:
    // ...", and is placed into the paragraph below.
    std::string read = text_of(at(samples, "read")) + " of " + text_of(at(samples, "asked"));
    if (!at(samples, "read_error").is_null())
        read += ", stopped at sample " + text_of(at(samples, "stopped_at")) + " by a read error: " +
                text_of(at(samples, "read_error"));
    if (at(samples, "interrupted").scalar() == "true") read += ", interrupted";
    out += "<p>Disc " + text_of(at(scan, "disc")) + ", " + text_of(at(scan, "date")) + ", samples " + read + ".</p>\n";
    out += "<table class=\"figures\"><thead><tr><th scope=\"col\">Figure</th><th scope=\"col\">Total</th>"
           "<th scope=\"col\">Maximum</th><th scope=\"col\">Worst sample</th><th scope=\"col\">Minimum</th>"
           "<th scope=\"col\">Average</th></tr></thead><tbody>\n";
    for (const Json &f : at(scan, "figures").items()) {
        // The block address is added only where the figure has one; otherwise the sample number
        // stands alone.
        std::string worst = text_of(at(f, "maximum_at"));
        if (!at(f, "maximum_at_lba").is_null()) worst += " (LBA " + text_of(at(f, "maximum_at_lba")) + ")";
        out += "<tr><td>" + text_of(at(f, "name")) + "</td><td>" + text_of(at(f, "total")) + "</td><td>" +
               measured(f, "maximum") + "</td><td>" + worst + "</td><td>" + measured(f, "minimum") + "</td><td>" +
               measured(f, "average") + "</td></tr>\n";
    }
    out += "</tbody></table>\n";
    const Json &verdict = at(scan, "verdict");
    std::string limits;
    for (const Json &l : at(verdict, "limits").items()) {
        limits += "<li>" + text_of(at(l, "figure")) + " at most " + text_of(at(l, "maximum")) + ": ";
        // Asked first, because "exceeded" means something only for a limit that was judged. A
        // judged limit without a true "exceeded" counts as held.
        if (at(l, "judged").scalar() != "true")
            limits += "not judged, " + text_of(at(l, "not_judged_because"));
        else if (at(l, "exceeded").scalar() == "true")
            limits += "exceeded at " + text_of(at(l, "samples_over")) + " samples, first at sample " +
                      text_of(at(l, "first_over_at")) + "; largest " + text_of(at(l, "largest")) + " at sample " +
                      text_of(at(l, "largest_at"));
        else
            limits += "held; largest " + text_of(at(l, "largest")) + " at sample " + text_of(at(l, "largest_at"));
        limits += "</li>\n";
    }
    if (!limits.empty()) out += "<ul class=\"limits\">\n" + limits + "</ul>\n";
    out += "</section>\n";
}

// An ASC or ASCQ as drive documentation writes it: 0x3A.
std::string code_text(const Json &code) {
    // The number is stored in decimal and printed in hex: 58 becomes 0x3A. Anything that is not an
    // integer, null included, is shown as text.
    return code.kind() == Json::Kind::number ? hex_byte(static_cast<unsigned>(std::stoi(code.scalar()))) : text_of(code);
}

void write_failures(std::string &out, const Json &failures) {
    // Returning before the heading keeps a drive without failures free of an empty section. A null
    // value has no items, so an absent "failures" ends here too.
    if (failures.items().empty()) return;
    out += "<h3>Failed commands</h3>\n<ul class=\"failures\">\n";
    for (const Json &f : failures.items()) {
        out += "<li><strong>" + text_of(at(f, "during")) + "</strong>: " + text_of(at(f, "error"));
        const Json &sense = at(f, "sense");
        if (!sense.is_null())
            out += " <span class=\"sense\">(sense key " + text_of(at(sense, "sense_key")) + ", ASC " +
                   code_text(at(sense, "asc")) + ", ASCQ " + code_text(at(sense, "ascq")) + ": " +
                   text_of(at(sense, "text")) + ")</span>";
        if (!at(f, "outcome").is_null()) out += " <span class=\"sense\">outcome: " + text_of(at(f, "outcome")) + "</span>";
        out += "</li>\n";
    }
    out += "</ul>\n";
}

// charts runs parallel to the drive's "scans": entry i belongs to scan i. It may be shorter, in
// which case the remaining scans are written without a chart.
void write_drive(std::string &out, const Json &drive, const std::vector<std::string> &charts) {
    const std::string id = drive_id(drive);
    out += "<section class=\"drive\" id=\"" + id + "\">\n<h2>" + drive_title(drive) + "</h2>\n";
    const Json &address = at(drive, "address");
    const Json &node = at(drive, "node");
    out += "<h3>Identity</h3>\n<table class=\"facts\"><tbody>\n";
    for (const char *key : {"vendor", "product", "revision", "serial_number"})
        if (!at(drive, key).is_null())
            out += "<tr><th scope=\"row\">" + label_of(key) + "</th><td>" + text_of(at(drive, key)) + "</td></tr>\n";
    out += "<tr><th scope=\"row\">Address</th><td>" + text_of(at(address, "adapter")) + ":" +
           text_of(at(address, "target")) + ":" + text_of(at(address, "lun")) + " (adapter:target:lun)</td></tr>\n";
    out += "<tr><th scope=\"row\">Node</th><td>" + (node.is_null() ? std::string("none") : text_of(node)) +
           "</td></tr>\n</tbody></table>\n";
    out += "<h3>Unit</h3>\n";
    write_facts(out, at(drive, "unit"));
    out += "<h3>Disc</h3>\n";
    if (at(drive, "disc").is_null())
        out += "<p>None.</p>\n";
    else
        write_facts(out, at(drive, "disc"));
    // What the neighbouring groups do not hold: media, speeds, capabilities.
    const std::vector<std::string> grouped = {"index",  "address", "vendor", "product", "revision",
                                              "node",   "serial_number", "unit", "disc", "book_type_settings",
                                              "plextor", "benq",    "scans",  "failures"};
    // Whatever is not in the list above lands here, so a new member of the drive shows up without
    // a change to this code. One that gets a section of its own must be added to the list, or it
    // appears twice. The separate string lets the heading depend on there being rows.
    std::string more;
    write_facts(more, drive, grouped);
    if (!more.empty()) out += "<h3>Media, speeds and capabilities</h3>\n" + more;
    const Json &book_types = at(drive, "book_type_settings");
    if (!book_types.items().empty()) {
        out += "<h3>Book type settings</h3>\n";
        for (const Json &m : book_types.items()) {
            out += "<p>" + text_of(at(m, "maker")) + ", " + text_of(at(m, "setting")) + ":</p>\n";
            write_facts(out, at(m, "values"));
        }
    }
    if (!at(drive, "plextor").is_null()) {
        out += "<h3>Plextor options</h3>\n";
        write_facts(out, at(drive, "plextor"));
    }
    if (!at(drive, "benq").is_null()) {
        out += "<h3>BenQ options</h3>\n";
        write_facts(out, at(drive, "benq"));
    }
    write_failures(out, at(drive, "failures"));
    const std::vector<Json> &scans = at(drive, "scans").items();
    // Ids count from 1 while the index counts from 0: the first scan of drive 0 gets
    // "drive-0-scan-1".
    for (size_t i = 0; i < scans.size(); ++i)
        write_scan(out, scans[i], i < charts.size() ? charts[i] : "", id + "-scan-" + std::to_string(i + 1));
    out += "</section>\n";
}

}  // namespace

// Gives other code the same words as the badges, so the ranking in status_of stays in one place.
std::string scan_status(const Json &scan) { return status_of(scan).words; }

std::string html_escaped(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    // The loop variable is unsigned so that bytes from 0x80 up compare as such: 0xE9 becomes
    // &#xE9;. Each byte is taken alone, so a two-byte UTF-8 character would show as two
    // characters. Line breaks and tabs are control bytes here and show as \x0a and \x09.
    for (unsigned char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            if (c >= 0x80)
                out += format("&#x%02X;", c);
            else if (c < 0x20 || c == 0x7F)
                out += format("\\x%02x", c);
            else
                out += static_cast<char>(c);
        }
    }
    return out;
}

std::string report_page(const Json &report, const std::vector<std::vector<std::string>> &charts) {
    const Json &drives = at(report, "drives");
    std::string names;
    // Collected unescaped, unlike the text in the body, because html_page escapes the title as a
    // whole.
    for (const Json &drive : drives.items())
        names += (names.empty() ? "" : ", ") + at(drive, "vendor").scalar() + " " + at(drive, "product").scalar();
    if (names.empty()) names = "no drive";
    std::string out = "<header>\n<h1>Drive report</h1>\n<p class=\"about\">" + text_of(at(report, "date")) + ", kelmora " +
           text_of(at(report, "tool")) + "</p>\n</header>\n<main>\n";
    write_summary(out, drives);
    const std::vector<Json> &list = drives.items();
    // charts is matched to the drives by position; a drive beyond its end gets an empty list and
    // so no charts.
    for (size_t i = 0; i < list.size(); ++i) write_drive(out, list[i], i < charts.size() ? charts[i] : std::vector<std::string>{});
    out += "</main>\n";
    return html_page("Drive report: " + names + ", " + at(report, "date").scalar(), out);
}

// The title is escaped here but the body goes in as it is, so whoever builds the body must have
// escaped the values in it.
std::string html_page(const std::string &title, const std::string &body) {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta name=\"color-scheme\" content=\"light dark\">\n<title>" +
           html_escaped(title) + "</title>\n<style>" + page_style + "</style>\n</head>\n<body>\n" + body +
           "</body>\n</html>\n";
}

}  // namespace kelmora_tool
