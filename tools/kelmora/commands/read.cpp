// read: blocks of the disc into a file, in pieces the drive's host adapter takes.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/command.h"
#include "output/output.h"
#include "output/output_file.h"
#include "platform/platform.h"

namespace kelmora_tool {

namespace {

// Copies a run of 2048-byte blocks from a drive to a file or standard output with READ(10), piece
// by piece. run_read settles the arguments, the drive, the piece size and the output before the
// first read goes out, then loops over read, write and advance. ReadRun holds the state of the
// run, and read_json turns it into the JSON document for a finished and for a failed run alike.
// The output is committed after the last piece; a rejected or interrupted piece throws before that
// point.
constexpr uint32_t block_bytes = 2048;
// Where the layer does not say how much its adapter takes: 64 KiB, which the
// adapters of Windows take (64 or 128 KiB).
constexpr uint32_t default_piece_blocks = 32;
// READ(10) counts blocks in 16 bits.
constexpr uint32_t most_piece_blocks = 0xFFFF;

// The enumerators index read_options, so the two must keep the same order.
enum ReadOption { drive_read_option, lba_option, blocks_option, output_option };
const Option read_options[] = {
    drive_option("the drive (default 0)"),
    {"lba", 0, OptionValue::number, "N", "the first block to read, {range}", 0, 0x7FFFFFFF, nullptr},
    {"blocks", 0, OptionValue::number, "K", "how many 2048-byte blocks, {range}", 1, 0x7FFFFFFF, nullptr},
    {"output", 'o', OptionValue::file, "FILE", "the file the blocks go into; - for standard output", 0, 0, nullptr},
};

// lba + blocks_read is the next block to ask for: blocks_read grows once a piece has been written,
// not when it is requested.
struct ReadRun {
    int index = 0;
    DRIVE_STRUCT *drive = nullptr;
    uint32_t lba = 0, blocks = 0;
    uint32_t max_transfer = 0;  // 0: the layer does not say
    uint32_t piece_blocks = 0;
    uint32_t blocks_read = 0;
    // Stays 0 while the output is to replace a file, since nothing is in place before the commit;
    // for a stream it grows with each piece.
    long long bytes_written = 0;
    // The first block of the piece that was not read, also after Ctrl-C. The block the drive
    // stumbled on may lie further into the piece.
    std::optional<uint32_t> failed_lba;
};

Json read_json(const ReadRun &r, const OutputFile &out, Json failure = Json()) {
    return Json::object()
        .set("drive", drive_json(r.index, r.drive))
        .set("lba", static_cast<long long>(r.lba))
        .set("blocks", static_cast<long long>(r.blocks))
        .set("max_transfer", r.max_transfer != 0 ? Json(static_cast<long long>(r.max_transfer)) : Json())
        .set("piece_blocks", static_cast<long long>(r.piece_blocks))
        .set("blocks_read", static_cast<long long>(r.blocks_read))
        .set("bytes_written", r.bytes_written)
        .set("file", out.path())
        .set("failed_lba", r.failed_lba ? Json(static_cast<long long>(*r.failed_lba)) : Json())
        .set("failure", std::move(failure));
}

int run_read(Arguments &args, Library &library) {
    const auto index = take_drive_index(args, read_options[drive_read_option]);
    const auto output_path = args.value(read_options[output_option]);
    args.expect_no_more();
    const auto lba = args.number(read_options[lba_option]);
    const auto blocks = args.number(read_options[blocks_option]);
    if (!lba || !blocks || !output_path) throw UsageError("read needs --lba N, --blocks K and -o FILE");
    const std::string &transcript = library.options().record;
    if (!transcript.empty() && same_file(transcript, *output_path))
        throw UsageError("--record and -o name the same file");

    ReadRun r;
    // The options' upper bound of 0x7FFFFFFF makes both casts lossless and keeps lba + blocks
    // below 2^32, so the addresses in the loop cannot wrap.
    r.lba = static_cast<uint32_t>(*lba);
    r.blocks = static_cast<uint32_t>(*blocks);
    r.index = library.choose(index);
    r.drive = library.drive(r.index);
    r.max_transfer = kelmora_max_transfer(r.drive);
    // Must come before the division below: 2047 / 2048 gives pieces of 0 blocks, and the loop
    // would then never advance.
    if (r.max_transfer != 0 && r.max_transfer < block_bytes)
        throw Failure(exit_rejected,
                      format("%s cannot be read: its host adapter takes at most %u bytes in one command, less than "
                             "one block of 2048",
                             drive_name(r.index, r.drive).c_str(), r.max_transfer),
                      "unsupported");
    // Rounds down to whole blocks: a limit of 32768 bytes gives 16 blocks, one of 100000 gives 48
    // and leaves 1696 bytes unused.
    r.piece_blocks = r.max_transfer == 0 ? default_piece_blocks
                                         : std::min(r.max_transfer / block_bytes, most_piece_blocks);

    // The file before anything reaches the drive; it takes its place once
    // every block is in it.
    const bool json = library.options().json;
    OutputFile out(*output_path, "-o", !json);
    // Sized for the largest piece that will occur, so 5 blocks need 10240 bytes even where a piece
    // may hold 32. No later count exceeds this.
    std::vector<unsigned char> piece(size_t{std::min(r.piece_blocks, r.blocks)} * block_bytes);
    // Ctrl-C stops between two pieces, so that the temporary file goes too.
    platform::InterruptGuard guard;
    // With --lba 16 --blocks 40 and pieces of 32, this reads 32 blocks at LBA 16, then the
    // remaining 8 at LBA 48.
    while (r.blocks_read < r.blocks) {
        const uint32_t at = r.lba + r.blocks_read;
        const uint32_t count = std::min(r.piece_blocks, r.blocks - r.blocks_read);
        // Asked once per piece and kept: a Ctrl-C seen here means no read is sent, and one that
        // arrives during the read does not turn a rejection into an interruption.
        const bool interrupted = platform::interrupted();
        if (interrupted || read_10(r.drive, piece.data(), at, static_cast<int>(count)) != 1) {
            r.failed_lba = at;
            // A file to be replaced is untouched because commit has not run; blocks already sent
            // to a stream cannot be taken back, so the message counts them.
            const std::string left = out.replaces()        ? out.path() + " was left as it was"
                                     : r.blocks_read == 0 ? "nothing was written"
                                                          : format("the %u blocks before it were written", r.blocks_read);
            Failure failure = interrupted
                                  ? Failure(exit_interrupted, format("interrupted at LBA %u; ", at) + left, "interrupted")
                                  : rejection(r.drive, format("reading %u blocks at LBA %u failed", count, at), left);
            if (json) failure.document = read_json(r, out, failure_json(failure));
            throw failure;
        }
        out.write(piece.data(), size_t{count} * block_bytes);
        r.blocks_read += count;
        if (!out.replaces()) r.bytes_written += static_cast<long long>(count) * block_bytes;
    }
    // The blocks have already gone through write, so there is no text to add; this puts the file
    // in its place.
    out.commit("");
    // For a stream this equals the sum kept in the loop; for a replaced file it goes from 0 to the
    // full size.
    r.bytes_written = static_cast<long long>(r.blocks) * block_bytes;

    if (json) {
        print_json(read_json(r, out));
        return exit_success;
    }
    field("Drive", drive_name(r.index, r.drive), 0);
    field("Blocks", format("%u from LBA %u", r.blocks, r.lba), 0);
    field("Largest transfer", r.max_transfer != 0 ? format("%u bytes", r.max_transfer) : "not reported", 0);
    field("Pieces", format("of at most %u blocks", r.piece_blocks), 0);
    field("Written", format("%lld bytes to %s", r.bytes_written, out.path() == "-" ? "standard output" : out.path().c_str()), 0);
    return exit_success;
}

}  // namespace

// The help repeats values the code sets elsewhere: 2048 from block_bytes, 32 blocks and 64 KiB
// from default_piece_blocks. A change there has to be made here too.
const Command read_command{
    "read", "blocks of the disc into a file, with READ(10)",
    "Usage: kelmora read --lba N --blocks K -o FILE [-d N] [--json]\n"
    "\n"
    "Reads K blocks of 2048 bytes from block N with READ(10) and writes them to\n"
    "FILE. The read goes in pieces, in order, of at most the largest transfer that\n"
    "the drive's host adapter reported at start-up (32 KiB under wine), or of 32\n"
    "blocks (64 KiB) where the layer does not say; an adapter that takes less than\n"
    "one block is refused with 3 before anything is read.\n"
    "\n",
    option_table(read_options),
    "\n"
    "A FILE of - is standard output; the lines the command prints then go to\n"
    "standard error. A regular FILE takes its place only once every block is in it:\n"
    "a piece the drive rejects ends the read with 3, naming the LBA of that piece\n"
    "and the drive's answer, and leaves FILE as it was, where standard output, a\n"
    "device or a pipe keeps what was written before it. Ctrl-C stops the read\n"
    "between two pieces alike and exits with 130.\n"
    "\n"
    "Example: kelmora --simulate read --lba 16 --blocks 40 -o blocks.bin\n",
    run_read};

}  // namespace kelmora_tool
