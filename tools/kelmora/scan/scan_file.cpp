/*
 * Reads a scan's CSV back in one pass and fails at the first thing that does not fit. Comment
 * lines before the header give the kind, drive, disc and date; the header settles the kind and the
 * column layout; each row then adds one value per figure, in the drive's steps. Rows rely on what
 * the header set, so the order is fixed. After the loop the LBAs, where the file has them, give
 * the spacing that places the samples on the disc.
 */
#include "scan/scan_file.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "output/output.h"
#include "output/output_file.h"

namespace kelmora_tool {

namespace {

std::vector<std::string> split(const std::string &line) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, ',')) cells.push_back(cell);
    // std::getline yields nothing after a final comma: "1,2," would give two cells. The added
    // empty one makes three, so the column count check sees it.
    if (!line.empty() && line.back() == ',') cells.emplace_back();
    return cells;
}

// A figure's column as the header names it: "PI", "jitter (%)".
std::string column_of(const Series &s) { return s.unit.empty() ? s.name : s.name + " (" + s.unit + ")"; }

// Wants the same columns in the same order, units included, because rows are later read by
// position.
bool figures_match(const ScanKind &kind, const std::vector<std::string> &columns) {
    if (kind.figures.size() != columns.size()) return false;
    for (size_t i = 0; i < columns.size(); ++i)
        if (column_of(kind.figures[i]) != columns[i]) return false;
    return true;
}

class Reader {
public:
    explicit Reader(std::string path) : path_(std::move(path)) {}

    [[noreturn]] void fail(size_t line, const std::string &why) const {
        // `why` quotes the file, whose bytes must not steer the terminal.
        throw file_failure(format("%s line %zu: %s", path_.c_str(), line, printable(why).c_str()));
    }

    // A value in the figure's unit as a count of the drive's steps.
    long value(size_t line, const std::string &cell, const Series &series) const {
        const char *text = cell.c_str();
        char *end = nullptr;
        // strtod sets errno on a range error but does not clear it on success, so an old value
        // must go first.
        errno = 0;
        const double v = std::strtod(text, &end);
        // An empty cell needs its own test, since strtod then stops at the terminator just as
        // after a full number. "12x" is caught by *end, and "inf" or "nan", which strtod accepts,
        // by isfinite.
        if (cell.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(v) || std::fabs(v) > 1e12)
            fail(line, "'" + cell + "' is no number for " + series.name);
        if (series.counts && (v < 0 || v != std::floor(v)))
            fail(line, "'" + cell + "' is no count of " + series.name);
        // The product can land just beside a whole number, so it is rounded, not cut: 9.87 at 100
        // steps per unit gives 987.
        return std::lround(v * series.steps_per_unit);
    }

private:
    std::string path_;
};

}  // namespace

ScanFile read_scan_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw file_failure(format("cannot read %s: %s", path.c_str(), std::strerror(errno)));
    ScanFile file;
    file.path = path;
    const Reader reader(path);
    std::string kind_name, line;
    std::vector<std::string> header;
    bool with_positions = false;
    std::vector<long long> lbas;
    size_t number = 0, header_line = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines count too, so messages name the line an editor shows.
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line[0] == '#') {
            std::string text = line.substr(line.size() > 1 && line[1] == ' ' ? 2 : 1);
            if (!header.empty()) {
                file.stopped = text;
                continue;
            }
            // The first colon followed by a space splits, so a value may hold more of them.
            // Comments without one, and unknown keys, are ignored.
            const size_t colon = text.find(": ");
            if (colon == std::string::npos) continue;
            // kind_name stays raw: it is compared with the known names and otherwise shown only
            // through fail(), which makes it printable.
            const std::string key = text.substr(0, colon), value = text.substr(colon + 2);
            // What the file says goes to the terminal: no byte of it may steer it.
            if (key == "kind") kind_name = value;
            else if (key == "drive") file.drive = printable(value);
            else if (key == "disc") file.disc = printable(value);
            else if (key == "date") file.date = printable(value);
            continue;
        }
        if (!file.stopped.empty()) reader.fail(number, "a sample after the note that ended the samples");
        if (header.empty()) {
            header = split(line);
            header_line = number;
            if (header.size() < 2 || header[0] != "sample") reader.fail(number, "no header row 'sample,...'");
            with_positions = header.size() >= 4 && header[1] == "lba" && (header[2] == "gb" || header[2] == "minutes");
            const std::vector<std::string> columns(header.begin() + (with_positions ? 3 : 1), header.end());
            const ScanKind *found = nullptr;
            // Goes on after a match, so that a second fitting kind is an error and not settled by
            // the order of the kinds. A named kind is matched by name alone here; its columns are
            // checked after the loop.
            for (const ScanKind &k : scan_kinds()) {
                if (!kind_name.empty() ? kind_name != k.name : !figures_match(k, columns)) continue;
                // Jitter and beta are alike on both discs: gb or minutes tell them apart.
                if (kind_name.empty() && with_positions && k.for_dvd != (header[2] == "gb")) continue;
                if (found) reader.fail(number, "cannot tell a " + std::string(found->name) + " from a " + k.name +
                                                   " scan; add a line '# kind: " + found->name + "' before the header");
                found = &k;
            }
            if (!found)
                reader.fail(number, kind_name.empty() ? "figures '" + line + "' are of no scan"
                                                      : "no scan '" + kind_name + "'");
            if (!figures_match(*found, columns))
                reader.fail(number, "the columns are not those of a " + std::string(found->name) + " scan");
            file.kind = found;
            file.figures = found->figures;
            continue;
        }
        const std::vector<std::string> cells = split(line);
        // Equal width keeps cells[first + i] in range below, as the header has exactly first +
        // figures.size() columns.
        if (cells.size() != header.size())
            reader.fail(number, format("%zu values where the header has %zu", cells.size(), header.size()));
        // Numbers must run 1, 2, 3 without a gap, so a lost or repeated row is noticed.
        const size_t sample = lbas.size() + 1;
        if (cells[0] != std::to_string(sample)) reader.fail(number, format("sample %zu expected, not '%s'", sample, cells[0].c_str()));
        if (with_positions) {
            char *end = nullptr;
            const long long lba = std::strtoll(cells[1].c_str(), &end, 10);
            if (cells[1].empty() || *end != '\0' || lba < 0) reader.fail(number, "'" + cells[1] + "' is no LBA");
            if (!lbas.empty() && lba <= lbas.back()) reader.fail(number, "the LBA does not grow");
            lbas.push_back(lba);
        } else {
            // Without an LBA column a 0 is stored, so that lbas.size() remains the count of
            // samples.
            lbas.push_back(0);
        }
        const size_t first = with_positions ? 3 : 1;
        for (size_t i = 0; i < file.figures.size(); ++i)
            file.figures[i].values.push_back(reader.value(number, cells[first + i], file.figures[i]));
    }
    // getline ends the loop alike at the end of the file and on a read error; bad() tells them
    // apart.
    if (in.bad()) throw file_failure(format("cannot read %s: %s", path.c_str(), std::strerror(errno)));
    if (number == 0) throw file_failure(path + " is empty, no scan");
    if (header.empty()) reader.fail(number, "no header row 'sample,...'");
    if (lbas.empty()) reader.fail(header_line, "no sample after the header row");
    file.positions = DiscPositions{file.kind->blocks_per_sample, file.kind->for_dvd};
    // The file's own spacing, where it gives one, over the kind's.
    if (with_positions && lbas.size() > 1) {
        // LBAs 0, 128, 256 give 128 blocks per sample. The spacing is above 0 because each row's
        // LBA had to grow. A single row has no spacing and keeps the kind's.
        const long long spacing = lbas[1] - lbas[0];
        for (size_t i = 0; i < lbas.size(); ++i)
            if (lbas[i] != lbas[0] + static_cast<long long>(i) * spacing)
                reader.fail(header_line + 1 + i, "the LBAs are not evenly spaced");
        file.positions.blocks_per_sample = static_cast<long>(spacing);
    }
    // A key given with an empty value counts as missing too.
    if (kind_name.empty()) file.missing.push_back("kind");
    if (file.drive.empty()) file.missing.push_back("drive");
    if (file.disc.empty()) file.missing.push_back("disc");
    if (file.date.empty()) file.missing.push_back("date");
    return file;
}

}  // namespace kelmora_tool
