// read: the READ(10) pieces the drive receives, split by the largest transfer
// its host adapter reported, and the blocks the caller gets in the file.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "models/mmc_drive.h"
#include "tool_runner.h"

namespace kelmora_tool_test {
namespace {

namespace fs = std::filesystem;

// Bytes in one block of user data; it turns block counts into the transfer lengths and file sizes
// expected below.
constexpr uint32_t block = 2048;
// The demo's Plextor drive holds a DVD+R of 2295104 blocks.
constexpr uint32_t last_block = 2295103;

// One READ(10) as the tests expect it: the first block and the number of blocks.
struct Piece {
    uint32_t lba, blocks;
};

// LBA and block count are big-endian. LBA 2295096 is 0x00230538 and goes out as 00 23 05 38; 16
// blocks go out as 00 10. The count field has two bytes, so a piece over 65535 blocks would lose
// its high bits here without a word.
Bytes read_10_cdb(const Piece &p) {
    return {0x28, 0x00, static_cast<uint8_t>(p.lba >> 24), static_cast<uint8_t>(p.lba >> 16),
            static_cast<uint8_t>(p.lba >> 8), static_cast<uint8_t>(p.lba), 0x00,
            static_cast<uint8_t>(p.blocks >> 8), static_cast<uint8_t>(p.blocks), 0x00};
}

// The simulated disc's blocks, as the drive delivers them.
std::string disc_blocks(uint32_t lba, uint32_t blocks) {
    // The expected bytes come from the drive model itself, block by block, so the file is compared
    // with what the simulated drive holds and not with a copy of its pattern kept in this test.
    std::string bytes;
    for (uint32_t i = 0; i < blocks; ++i) {
        const Bytes b = kelmora_sim::MmcDrive::user_data(lba + i);
        bytes.append(b.begin(), b.end());
    }
    return bytes;
}

// Block data holds arbitrary bytes, and text mode on Windows would alter line ends and stop at a
// 0x1A byte. A file that cannot be opened reads as empty.
std::string contents_of(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file and closes it before the statement ends, so the tool finds it complete.
void put(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// A set, because a directory is listed in no particular order. Comparing all the names also
// catches a temporary file left behind.
std::set<std::string> files_in(const std::string &folder) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Every command the drive received was one of these READ(10)s, in order.
void expect_pieces(const Outcome &r, const std::vector<Piece> &pieces) {
    // With equal counts, no other command can hide among the reads. The assertion leaves this
    // helper and not the calling test, but it keeps the loop from indexing past the end of the
    // log.
    ASSERT_EQ(r.log.size(), pieces.size()) << r.err;
    for (size_t i = 0; i < pieces.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.log[i].address, "0:0:0");
        EXPECT_EQ(r.log[i].cdb, read_10_cdb(pieces[i]));
        EXPECT_EQ(r.log[i].direction, "in");
        // The length is in bytes: 16 blocks are 32768.
        EXPECT_EQ(r.log[i].length, pieces[i].blocks * block);
    }
}

// The simulation options, and --json where it is wanted, go before the command word; the command's
// own options follow it.
std::vector<std::string> read_args(const std::vector<std::string> &before, uint32_t lba, uint32_t blocks,
                                   const std::string &file) {
    std::vector<std::string> args = before;
    // The words are all made std::string because a braced list in a range-for needs one element
    // type.
    for (const std::string &word :
         {std::string("read"), std::string("--lba"), std::to_string(lba), std::string("--blocks"),
          std::to_string(blocks), std::string("-o"), file})
        args.push_back(word);
    return args;
}

// The keys in their order of output. Success and failure are checked against this one list, so a
// program reading the document finds the same shape either way.
const std::vector<std::string> document_keys = {"drive",       "lba",          "blocks",    "max_transfer",
                                                "piece_blocks", "blocks_read", "bytes_written", "file",
                                                "failed_lba",  "failure"};

// A read that succeeds, with the pieces it must be cut into for the largest transfer the adapter
// reports.
struct Split {
    const char *name;
    std::vector<std::string> simulation;  // hidden --sim- options
    uint32_t lba, blocks;
    std::vector<Piece> pieces;
    long max_transfer;  // as the document gives it; -1 for null
    // The most blocks a piece may hold, not the size of the last one: 40 blocks in pieces of 16
    // end with a piece of 8.
    uint32_t piece_blocks;
};

// A piece holds the largest transfer divided by 2048, rounded down: 32768 gives 16, and 65000
// gives 31 with 1512 bytes to spare. Each piece starts where the one before it ended, so 40 blocks
// from LBA 100 become 100, 116 and 132. In the last case the final 4 blocks end exactly on the
// disc's last block, which must still be read.
const Split splits[] = {
    // Wine's adapters: 32 KiB, 16 blocks.
    {"Wine", {"--sim-max-transfer", "32768"}, 100, 40, {{100, 16}, {116, 16}, {132, 8}}, 32768, 16},
    {"Windows64KiB", {"--sim-max-transfer", "65536"}, 0, 70, {{0, 32}, {32, 32}, {64, 6}}, 65536, 32},
    {"Windows128KiBInOnePiece", {"--sim-max-transfer", "131072"}, 1000, 64, {{1000, 64}}, 131072, 64},
    // Whole blocks only: 65000 bytes carry 31 of them.
    {"NotAWholeNumberOfBlocks", {"--sim-max-transfer", "65000"}, 5, 40, {{5, 31}, {36, 9}}, 65000, 31},
    {"OneBlockAtATime", {"--sim-max-transfer", "2048"}, 7, 3, {{7, 1}, {8, 1}, {9, 1}}, 2048, 1},
    {"UnknownTakesPiecesOf64KiB", {}, 100, 40, {{100, 32}, {132, 8}}, -1, 32},
    {"UpToTheLastBlockOfTheDisc", {"--sim-max-transfer", "32768"}, last_block - 19, 20,
     {{last_block - 19, 16}, {last_block - 3, 4}}, 32768, 16},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Split.
// Without it a failed case would be printed as raw bytes.
void PrintTo(const Split &s, std::ostream *out) { *out << s.name; }

// Joins the tool fixture to GoogleTest's parameters, so each row of splits runs as a test with its
// own folder path.
class ReadSplit : public ToolTest, public ::testing::WithParamInterface<Split> {};

TEST_P(ReadSplit, SendsEachPieceInOrderAndTheFileHoldsTheDiscsBlocks) {
    const Split &s = GetParam();
    const std::string file = path("blocks.bin");
    const Outcome r = simulate(read_args(s.simulation, s.lba, s.blocks, file));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // When the blocks go to a file, the lines of the report go to standard output and standard
    // error stays empty.
    EXPECT_EQ(r.err, "");
    expect_pieces(r, s.pieces);
    EXPECT_EQ(contents_of(file), disc_blocks(s.lba, s.blocks));
    EXPECT_EQ(r.field("Largest transfer"), s.max_transfer < 0 ? "not reported" : std::to_string(s.max_transfer) + " bytes");
    EXPECT_EQ(r.field("Pieces"), "of at most " + std::to_string(s.piece_blocks) + " blocks");
    EXPECT_EQ(r.field("Written"), std::to_string(s.blocks * block) + " bytes to " + file);
    // Besides the blocks there is only the simulation's command log, so no temporary file is left
    // after a success.
    EXPECT_EQ(files_in(path(".")), (std::set<std::string>{"blocks.bin", "commands.log"}));

    // With the first file gone, the check at the end can pass only if the JSON run wrote the
    // blocks itself.
    fs::remove(file);
    std::vector<std::string> json = s.simulation;
    json.insert(json.begin(), "--json");
    const Outcome j = simulate(read_args(json, s.lba, s.blocks, file));
    ASSERT_EQ(j.exit_code, 0) << j.err;
    const JsonValue doc = parse_json(j.out);
    EXPECT_EQ(doc.keys(), document_keys);
    EXPECT_EQ(doc["drive"]["index"].number, 0);
    EXPECT_EQ(doc["lba"].number, s.lba);
    EXPECT_EQ(doc["blocks"].number, s.blocks);
    // An adapter that reported no limit gives null, so that a program cannot take a placeholder
    // for a size in bytes.
    if (s.max_transfer < 0)
        EXPECT_EQ(doc["max_transfer"].kind, JsonValue::Kind::null);
    else
        EXPECT_EQ(doc["max_transfer"].number, s.max_transfer);
    EXPECT_EQ(doc["piece_blocks"].number, s.piece_blocks);
    EXPECT_EQ(doc["blocks_read"].number, s.blocks);
    EXPECT_EQ(doc["bytes_written"].number, s.blocks * block);
    EXPECT_EQ(doc["file"].text, file);
    EXPECT_EQ(doc["failed_lba"].kind, JsonValue::Kind::null);
    EXPECT_EQ(doc["failure"].kind, JsonValue::Kind::null);
    EXPECT_EQ(contents_of(file), disc_blocks(s.lba, s.blocks));
}

// GoogleTest builds the test names from these, so each name must be unique and made of letters and
// digits alone.
INSTANTIATE_TEST_SUITE_P(Read, ReadSplit, ::testing::ValuesIn(splits),
                         [](const ::testing::TestParamInfo<Split> &info) { return info.param.name; });

// A read that fails, with the commands sent up to and including the failing one.
struct Stop {
    const char *name;
    std::vector<std::string> simulation;
    uint32_t lba, blocks;
    std::vector<Piece> pieces;  // the last one failed
    // Counts the pieces read in full before the failure: 16 when the second piece of 16 fails, 0
    // when the first one does.
    uint32_t blocks_read;
    const char *failure_class;
    const char *error;  // the error line's text, before what it says of the file
};

// In the first case 40 blocks from LBA 2295080 need three pieces. The second covers 2295096 to
// 2295111 while the disc ends at 2295103, so the drive refuses it whole. Its 8 readable blocks do
// not count as read, and the third piece is never sent.
const Stop stops[] = {
    // The third piece would be read; the second runs past the disc's end.
    {"PastTheEndOfTheDisc", {"--sim-max-transfer", "32768"}, last_block - 23, 40,
     {{last_block - 23, 16}, {last_block - 7, 16}}, 16, "check_condition",
     "reading 16 blocks at LBA 2295096 failed: logical block address out of range (sense key 5, ASC 0x21, ASCQ 0x00)"},
    {"NoDiscInTheDrive", {"--sim-open-tray", "0"}, 100, 40, {{100, 32}}, 0, "check_condition",
     "reading 32 blocks at LBA 100 failed: Medium not present - tray open (sense key 2, ASC 0x3A, ASCQ 0x02)"},
    {"DriveGone", {"--sim-unplug", "0"}, 100, 40, {{100, 32}}, 0, "host_adapter",
     "reading 32 blocks at LBA 100 failed: selection time-out (host adapter status 0x11)"},
};

// As for Split, this must share the namespace of its type to be found.
void PrintTo(const Stop &s, std::ostream *out) { *out << s.name; }

class ReadStop : public ToolTest, public ::testing::WithParamInterface<Stop> {};

TEST_P(ReadStop, NamesTheLbaOfThePieceThatFailedAndLeavesTheFileAsItWas) {
    const Stop &s = GetParam();
    const std::string kept = path("kept.bin"), fresh = path("fresh.bin");
    // The file exists beforehand with known text, so the comparison at the end shows whether a
    // failed read touched it.
    put(kept, "kept\n");
    std::vector<std::string> json = s.simulation;
    json.insert(json.begin(), "--json");
    const Outcome r = simulate(read_args(json, s.lba, s.blocks, kept));
    EXPECT_EQ(r.exit_code, 3);
    expect_pieces(r, s.pieces);
    // The first line is indexed next, so the count must hold for the test to go on.
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_EQ(r.err_lines()[0], "kelmora: " + std::string(s.error) + "; " + kept + " was left as it was");
    const JsonValue doc = parse_json(r.out);
    EXPECT_EQ(doc.keys(), document_keys);
    // This is the first block of the piece that failed, not the first block that could not be
    // read: 2295096, although the disc goes on to 2295103.
    EXPECT_EQ(doc["failed_lba"].number, s.pieces.back().lba);
    EXPECT_EQ(doc["blocks_read"].number, s.blocks_read);
    // Blocks may have been read and still none count as written, since the destination keeps its
    // old contents after a failure.
    EXPECT_EQ(doc["bytes_written"].number, 0);
    EXPECT_EQ(doc["failure"]["class"].text, s.failure_class);
    EXPECT_EQ(doc["failure"]["exit_code"].number, 3);
    // The document gives the same sentence as the terminal, without the program's name in front.
    EXPECT_EQ("kelmora: " + doc["failure"]["error"].text, r.err_lines()[0]);
    EXPECT_EQ(contents_of(kept), "kept\n");

    // A file that was not there is not made, nor is its temporary file left.
    const Outcome text = simulate(read_args(s.simulation, s.lba, s.blocks, fresh));
    EXPECT_EQ(text.exit_code, 3);
    // Without --json a failed read prints no partial report.
    EXPECT_EQ(text.out, "");
    EXPECT_NE(text.err.find(s.error), std::string::npos) << text.err;
    // kept.bin is there from the first run; the point is that neither fresh.bin nor a temporary
    // file stands beside it.
    EXPECT_EQ(files_in(path(".")), (std::set<std::string>{"kept.bin", "commands.log"}));
}

INSTANTIATE_TEST_SUITE_P(Read, ReadStop, ::testing::ValuesIn(stops),
                         [](const ::testing::TestParamInfo<Stop> &info) { return info.param.name; });

using DiscRead = ToolTest;

TEST_F(DiscRead, AnAdapterThatTakesLessThanOneBlockIsRefusedBeforeAnythingIsRead) {
    const std::string kept = path("kept.bin");
    put(kept, "kept\n");
    // 2047 bytes are one short of a block, so rounding down leaves pieces of no blocks, with which
    // a read could never advance.
    const Outcome r = simulate(read_args({"--json", "--sim-max-transfer", "2047"}, 0, 1, kept));
    EXPECT_EQ(r.exit_code, 3);
    // The refusal comes before the first command, so the drive sees nothing.
    EXPECT_TRUE(r.log.empty());
    EXPECT_EQ(r.err, "kelmora: drive 0 (PLEXTOR DVDR   PX-SIM716 1.09) cannot be read: its host adapter takes at "
                     "most 2047 bytes in one command, less than one block of 2048\n");
    // The class stands at the top of the document: no read was begun, so the failure is given
    // alone and not inside a report of the read.
    EXPECT_EQ(parse_json(r.out)["class"].text, "unsupported");
    EXPECT_EQ(files_in(path(".")), (std::set<std::string>{"kept.bin", "commands.log"}));
    EXPECT_EQ(contents_of(kept), "kept\n");
}

// Standard output is written in place: what was read before a failure stays there.
TEST_F(DiscRead, StandardOutputGetsTheBlocksAndTheLinesGoToStandardError) {
    const Outcome r = simulate(read_args({"--sim-max-transfer", "32768"}, 100, 40, "-"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Standard output holds exactly the blocks; one line of the report mixed in would spoil a
    // pipe.
    EXPECT_EQ(r.out, disc_blocks(100, 40));
    // 40 blocks of 2048 bytes are 81920.
    EXPECT_NE(r.err.find("Written:                    81920 bytes to standard output\n"), std::string::npos) << r.err;

    const Outcome stopped = simulate(read_args({"--sim-max-transfer", "32768"}, last_block - 23, 40, "-"));
    EXPECT_EQ(stopped.exit_code, 3);
    // The first piece had gone out before the second failed, and output already written cannot be
    // taken back.
    EXPECT_EQ(stopped.out, disc_blocks(last_block - 23, 16));
    // The last clause of the error line tells the reader how much of the output is good, where a
    // file destination would say it was left as it was.
    EXPECT_EQ(stopped.err.substr(stopped.err.rfind("; ")), "; the 16 blocks before it were written\n");
}

// READ(10) counts blocks in 16 bits: an adapter that takes more gets pieces
// of 65535 blocks.
TEST_F(DiscRead, APieceNeverExceedsWhatReadTenCounts) {
    if (!linux_devices_available) GTEST_SKIP() << "no /dev/null here";
    // The adapter's limit would allow 1048575 blocks in one command, so the 16-bit count is the
    // tighter bound. 65536 blocks are one more than it can hold, and /dev/null spares the test
    // folder a file of 128 MiB.
    const Outcome r = simulate(read_args({"--sim-max-transfer", "2147483647"}, 0, 65536, "/dev/null"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    expect_pieces(r, {{0, 65535}, {65535, 1}});
}

// Ctrl-C stops the read between two pieces; a pipe keeps the pieces before it.
TEST_F(DiscRead, InterruptStopsBetweenTwoPieces) {
    if (!linux_devices_available) GTEST_SKIP() << "no FIFOs here";
    const std::string fifo = path("fifo");
    // The path is quoted for the shell, which would otherwise split it at a blank.
    ASSERT_EQ(std::system(("mkfifo '" + fifo + "'").c_str()), 0);
    for (int signal : interrupt_signals) {
        SCOPED_TRACE(signal);
        // Started in the background because opening a FIFO waits for the other end: the child
        // writes while this test reads. A million blocks are far more than should be read before
        // the signal arrives.
        Child child = start_simulated(read_args({}, 0, 1000000, fifo));
        std::ifstream in(fifo, std::ios::binary);
        // With no transfer limit reported a piece has 32 blocks, so this is exactly one piece.
        std::string received(32 * block, '\0');
        // Waiting for the first piece makes certain that the read is under way when the signal is
        // sent.
        ASSERT_TRUE(in.read(&received[0], static_cast<std::streamsize>(received.size())));
        child.send(signal);
        // Reads on until the child closes its end. This has to come before finish: a child blocked
        // on a full pipe could not exit.
        received.append(std::istreambuf_iterator<char>(in), {});
        const Outcome r = read_log(child.finish(timeout_ms));
        EXPECT_EQ(r.exit_code, 130);
        // A remainder would mean that a piece was cut off in the middle of being written.
        ASSERT_EQ(received.size() % (32 * block), 0u);
        const uint32_t blocks = static_cast<uint32_t>(received.size() / block);
        EXPECT_LT(blocks, 1000000u);
        EXPECT_EQ(received, disc_blocks(0, blocks));
        // One command for each piece received, so no piece was read from the drive and then
        // dropped.
        EXPECT_EQ(r.log.size(), blocks / 32);
        // The read began at LBA 0, so the LBA it stopped at and the number of blocks written are
        // the same number.
        EXPECT_EQ(r.err, "kelmora: interrupted at LBA " + std::to_string(blocks) + "; the " + std::to_string(blocks) +
                             " blocks before it were written\n");
    }
}

}  // namespace
}  // namespace kelmora_tool_test
