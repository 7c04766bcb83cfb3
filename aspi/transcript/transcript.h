// Drive transcripts: the conversation between a caller and the drives behind
// an ASPI layer, one JSON object per line. The recording layer writes them;
// the simulated layer's replay drive reads them back.
//
//   {"kelmora_transcript":1,"layer":"libwnaspi32.so","layer_version":"00000201","support_info":"00000002"}
//   {"device":"0:0:0","type":5,"inquiry":"05 80 05 32 5B 00 ..."}
//   {"kind":"exec","address":"0:0:0","flags":"48","cdb":"12 00 00 00 FF 00","length":255,
//    "returned":"01","status":"01","ha_status":"00","target_status":"00","data_in":"05 80 ..."}
//   {"kind":"timeouts","address":"0:0:0","flags":"10","timeout":20,"returned":"01","status":"01"}
//
// README.md describes every key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "layer_kit.h"

namespace kelmora_transcript {

constexpr int format_version = 1;

using Bytes = std::vector<uint8_t>;

using kelmora_kit::Address;
using kelmora_kit::to_string;
// "46 02 01 08"
std::string hex(const Bytes &bytes);

struct Header {
    std::string layer;                   // the real layer's file name, no folder
    std::optional<uint32_t> layer_version;  // GetASPI32DLLVersion, when the caller asked
    std::optional<uint32_t> support_info;   // GetASPI32SupportInfo, when the caller asked
};

// A device the start-up scan found, with the INQUIRY answer it gave the scan.
struct Device {
    Address address;
    uint8_t type = 0;
    Bytes inquiry;
};

// One request and how the layer completed it.
struct Record {
    enum class Kind { exec, timeouts } kind = Kind::exec;
    Address address;
    uint8_t flags = 0;
    // exec: what the caller sent
    Bytes cdb;
    uint32_t length = 0;
    Bytes data_out;
    // timeouts: the time-out set, in seconds
    uint32_t timeout = 0;
    // the outcome
    uint32_t returned = 0;  // what SendASPI32Command returned; 0 (SS_PENDING) when it completed later
    uint8_t status = 0, ha_status = 0, target_status = 0;
    Bytes sense;    // SenseArea as the layer left it, when not all zero
    Bytes data_in;  // the buffer up to the last byte the request changed
    std::optional<uint32_t> residual;  // SRB_BufLen after completion, when the layer changed it

    int line = 0;  // where the parser found it
};

// The records of a transcript, each packed into one run of bytes: its fields
// and its bytes as bytes, a third of its line or less, so that a long
// transcript takes less memory than its file. Read like a vector of records;
// a record is unpacked, as a copy, when it is read.
class Records {
public:
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Record;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Record;

        const_iterator(const Records &records, size_t at) : records_(&records), at_(at) {}
        Record operator*() const { return (*records_)[at_]; }
        const_iterator &operator++() {
            ++at_;
            return *this;
        }
        bool operator==(const const_iterator &other) const { return at_ == other.at_; }
        bool operator!=(const const_iterator &other) const { return at_ != other.at_; }

    private:
        const Records *records_;
        size_t at_;
    };

    size_t size() const { return places_.size(); }
    bool empty() const { return places_.empty(); }
    Record operator[](size_t i) const;
    Record back() const { return (*this)[size() - 1]; }
    const_iterator begin() const { return {*this, 0}; }
    const_iterator end() const { return {*this, size()}; }

    void push_back(const Record &record);

private:
    struct Place {
        uint32_t block, offset;
    };
    // Blocks are made at their full size and never grow, so that adding a
    // record never copies the ones before it; a record too large for a
    // shared block gets one of its own.
    std::vector<std::vector<uint8_t>> blocks_;
    size_t shared_block_ = SIZE_MAX;
    std::vector<Place> places_;
};

struct Transcript {
    Header header;
    std::vector<Device> devices;
    Records records;
};

// What the caller sent, as a record holds it: for SC_EXEC_SCSI_CMD the CDB
// (its first cdb_length bytes, at most 16), the transfer length and, with
// SRB_DIR_OUT, the bytes of `data`; for SC_GETSET_TIMEOUTS the time-out.
Record exec_request(const Address &address, uint8_t flags, const uint8_t *cdb, size_t cdb_length, const uint8_t *data,
                    uint32_t length);
Record timeouts_request(const Address &address, uint8_t flags, uint32_t timeout);

std::string header_line(const Header &header);
std::string device_line(const Device &device);
std::string record_line(const Record &record);

struct ParseError : std::runtime_error {
    ParseError(int line, const std::string &message);
    int line;
};

// Bounds far beyond any recording, so that a file that is not one (such as
// /dev/zero) is refused instead of filling the memory: the longest line holds
// a transfer of more than 5 MiB in hex, the largest transcript a scan of a
// million samples several times over.
struct Limits {
    size_t line_length = size_t{16} << 20;
    uint64_t size = uint64_t{1} << 30;
};

// Reads a transcript line by line. Throws ParseError, with the line number,
// for anything that is not a whole transcript of this format version, for a
// line or a transcript beyond the limits, and for one that does not fit in
// the memory at hand.
Transcript parse(std::istream &in, const Limits &limits = {});
Transcript parse(const std::string &text, const Limits &limits = {});

// One request as the replay compares it: kind, address, flags, CDB, lengths
// and data-out bytes, e.g. "exec 0:0:0 flags 48 cdb 12 00 00 00 FF 00 length 255".
std::string describe_request(const Record &request);
// Whether two records hold the same request; their outcomes do not count.
bool same_request(const Record &a, const Record &b);

}  // namespace kelmora_transcript
