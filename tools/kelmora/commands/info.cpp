// info: everything the drives tell about themselves and their discs.
#include <algorithm>
#include <array>
#include <iterator>
#include <cstdio>

#include "commands/benq.h"
#include "commands/booktype.h"
#include "commands/command.h"
#include "commands/info.h"
#include "commands/plextor.h"
#include "disc.h"
#include "output/output.h"

namespace kelmora_tool {

namespace {

// Asks the chosen drives about themselves and their discs and reports the answers as text or JSON.
// gather sends one drive's queries and collects the answers in a DriveFacts, where an absent
// optional means the drive did not tell; print_facts and facts_json both work from that record.
// run_info keeps the first failure of a silent drive and throws it after the loop, so the
// remaining drives are still reported. gather_drive_json gives other callers the same JSON and
// hands the failure back instead of throwing it.
constexpr long long block_size = 2048;
// Filled in by gather when the unit is ready. book_type and layers are reported for DVDs alone, so
// their defaults do not show up for other discs.
struct DiscFacts {
    int type = DISC_TYPE_UNKNOWN;
    std::optional<int> profile;  // the drive's current profile
    // From READ DISC INFORMATION, when the drive answered it.
    struct Status {
        // These three come from one answer, so they are present or absent together.
        int status = DISC_STATUS_OTHER;
        bool erasable = false;
        int sessions = 0;
    };
    std::optional<Status> status;
    int book_type = 0;
    int layers = 1;
    // A count of blocks, not the address of the last one; gather evens out the difference between
    // CDs and DVDs.
    std::optional<long long> capacity;  // in blocks
};

// The drive pointer is borrowed from the caller and not freed here. After gather, exactly one of
// silent and unit_sense is set, depending on whether the drive answered TEST UNIT READY.
struct DriveFacts {
    int index = 0;
    DRIVE_STRUCT *drive = nullptr;
    bool ready = false;
    // A drive that did not answer TEST UNIT READY (gone, or never reached):
    // the failure the run ends with, after the report.
    std::optional<Failure> silent;
    std::optional<std::array<unsigned char, 3>> unit_sense;  // key, ASC, ASCQ of TEST UNIT READY
    std::string unit_sense_text;
    std::string unit_failure;  // why the unit is not ready
    std::optional<DiscFacts> disc;  // with the unit ready
    std::optional<std::string> media_maker;
    std::optional<std::string> serial_number;
    std::optional<std::string> recording_drive;
    // The capabilities page, absent when MODE SENSE failed.
    struct Capabilities {
        // writes of 0 marks a drive that cannot write; the reports then leave out its write
        // speeds.
        int reads = 0, writes = 0;  // MEDIA_ bits
        int max_read_speed = 0, read_speed = 0, max_write_speed = 0, write_speed = 0;
    };
    std::optional<Capabilities> capabilities;
    // The write speeds offered for the disc loaded; absent for a drive that
    // writes nothing, without a disc, or when GET PERFORMANCE failed.
    std::optional<std::vector<int>> write_speeds;
    // Asked for with a CD-R or CD-RW loaded, and absent for other discs.
    std::optional<int> atip_length;
    std::vector<MakerBookTypes> book_types;
    PlextorState plextor;
    BenqState benq;
};

// Turns a buffer that a query left empty into an absent value. The text must not be null, since
// its first character is read at once.
std::optional<std::string> non_empty(const char *text) {
    if (text[0] == '\0') return std::nullopt;
    return std::string(text);
}

// unit_ready has to come first, and the sense bytes and both texts have to be taken right after
// it, because they describe the last command and the later queries would replace it. A silent
// drive does not end the function: the failure is stored and the remaining queries are still
// tried.
DriveFacts gather(int index, DRIVE_STRUCT *drive) {
    DriveFacts f;
    f.index = index;
    f.drive = drive;
    f.ready = unit_ready(drive);
    // In fixed format sense data the low four bits of byte 2 are the sense key and bytes 12 and 13
    // are ASC and ASCQ. The mask drops the flag bits above the key: 0x22 becomes key 2.
    if (drive_answered(drive))
        f.unit_sense = std::array<unsigned char, 3>{static_cast<unsigned char>(drive->sense_area[2] & 0x0F),
                                                    drive->sense_area[12], drive->sense_area[13]};
    else
        f.silent = rejection(drive, drive_name(index, drive) + " did not answer");
    f.unit_sense_text = unit_text(drive);
    f.unit_failure = outcome_description(drive);

    // Without a ready unit f.disc stays absent, which the reports show as no disc.
    if (f.ready) {
        DiscFacts disc;
        // The type found here decides how the capacity is counted and whether the ATIP is read, so
        // this goes before both.
        determine_disc_type(drive, &disc.type, &disc.book_type, &disc.layers);
        int profile = 0;
        // A return of 1 is taken as success here and below; on other values the optional stays
        // absent.
        if (get_current_profile(drive, &profile) == 1) disc.profile = profile;
        DiscFacts::Status status;
        int erasable = 0;
        if (get_disc_status(drive, &status.status, &erasable, &status.sessions) == 1) {
            status.erasable = erasable != 0;
            disc.status = status;
        }
        // get_capacity gives a CD's last block address; for a DVD it rounds
        // that address up to a multiple of 16, which is the DVD's number of
        // blocks (whole ECC blocks of 16).
        int capacity = 0;
        // With a last address of 359999 a CD has 360000 blocks, while a DVD's value is already the
        // count. The cast comes before the addition, so that adding 1 cannot overflow an int.
        if (get_capacity(drive, &capacity) == 1)
            disc.capacity = is_cd(disc.type) ? static_cast<long long>(capacity) + 1 : capacity;
        f.disc = disc;

        // The return value is not looked at; the zeroed buffer tells the result, as it stays empty
        // when nothing was written to it.
        char maker[64] = {};
        get_manufacturer_id(drive, maker);
        f.media_maker = non_empty(maker);
        char writer[64] = {};
        if (get_writer_info(drive, writer) == 1) f.recording_drive = non_empty(writer);
        if (disc.type == DISC_TYPE_CD_R || disc.type == DISC_TYPE_CD_RW) {
            // read_atip hands back a buffer that is freed here whether or not it succeeded; just
            // the length is kept.
            unsigned char *atip = nullptr;
            int length = 0;
            if (read_atip(drive, &atip, &length) == 1) f.atip_length = length;
            kelmora_free(atip);
        }
    }
    // Unlike the disc queries, this and the ones for capabilities and vendor settings are also
    // sent when the unit is not ready.
    char serial[128] = {};
    get_drive_serial_number(drive, serial);
    f.serial_number = non_empty(serial);
    DriveFacts::Capabilities c;
    if (get_capabilities(drive, &c.reads, &c.writes, &c.max_read_speed, &c.read_speed, &c.max_write_speed,
                         &c.write_speed) == 1)
        f.capabilities = c;
    // Relies on the disc and the capabilities gathered above, so it has to stay after both.
    if (f.disc && f.capabilities && f.capabilities->writes != 0) {
        // GET PERFORMANCE asks for at most 50.
        int speeds[50] = {};
        int offered = 0;
        // The count is capped at the array's size, so an offered 60 would still copy 50 entries.
        // An offered 0 gives an empty list, which is reported differently from an absent one.
        if (get_write_speeds(drive, speeds, std::size(speeds), &offered) == 1)
            f.write_speeds = std::vector<int>(speeds, speeds + std::min<size_t>(offered, std::size(speeds)));
    }

    // These go to each drive whatever its maker; the reports skip the groups that came back with
    // nothing.
    f.book_types = read_book_types_by_maker(drive);
    f.plextor = read_plextor_state(drive);
    f.benq = read_benq_state(drive);
    return f;
}

// The identity texts are trimmed first and then made printable, so padding does not show up; the
// node line is dropped when there is none.
void print_identity(int index, const DRIVE_STRUCT *drive) {
    heading(format("Drive %d", index));
    field("Vendor", printable(trimmed(drive->vendor)));
    field("Product", printable(trimmed(drive->product)));
    field("Revision", printable(trimmed(drive->revision)));
    field("Address", address_text(drive) + " (adapter:target:lun)");
    const std::string node = drive_node(drive);
    if (!node.empty()) field("Node", printable(node));
}

// The separator goes in once there is text before it, so an empty list gives an empty string.
std::string joined(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// disc_type is absent without a disc, and speed_text then has just the speed to go by.
void print_capabilities(const DriveFacts::Capabilities &c, const std::optional<std::vector<int>> &write_speeds,
                        std::optional<int> disc_type) {
    field("Read speed", speed_text(c.read_speed, disc_type));
    field("Maximum read speed", speed_text(c.max_read_speed, disc_type));
    field("Reads", c.reads != 0 ? joined(media_names(c.reads)) : "CD-ROM only");
    // The speeds of a drive that cannot write would say nothing.
    if (c.writes == 0) {
        field("Writes", "nothing: the drive cannot write");
        return;
    }
    field("Writes", joined(media_names(c.writes)));
    field("Write speed", speed_text(c.write_speed, disc_type));
    field("Maximum write speed", speed_text(c.max_write_speed, disc_type));
    // An absent list prints no line at all; an empty one says that the drive offered nothing for
    // this disc.
    if (write_speeds)
        field("Disc write speeds", write_speeds->empty() ? "none offered for this disc"
                                                         : speeds_text(*write_speeds, disc_type));
}

// Leaves out the lines for absent values, where facts_json writes null under the same conditions.
// A rule changed in one, such as book type and layers for DVDs alone, needs the same change in the
// other.
void print_facts(const DriveFacts &f) {
    print_identity(f.index, f.drive);
    field("Unit", f.ready ? "ready" : "not ready: " + f.unit_failure);
    if (f.disc) {
        const DiscFacts &d = *f.disc;
        field("Disc", disc_label(d.type, d.profile));
        if (d.status)
            field("Disc status", disc_status_name(d.status->status) +
                                     format(", %d session%s, ", d.status->sessions, d.status->sessions == 1 ? "" : "s") +
                                     (d.status->erasable ? "erasable" : "not erasable"));
        if (is_dvd(d.type)) {
            field("Book type", book_type_label(d.book_type));
            field("Layers", std::to_string(d.layers));
        }
        // The product is worked out in long long: 2295104 blocks make 4700372992 bytes, more than
        // a 32-bit int holds.
        if (d.capacity)
            field("Capacity", format("%lld blocks (%lld bytes)", *d.capacity, *d.capacity * block_size));
    } else {
        field("Disc", "none");
    }
    if (f.media_maker) field("Media maker", printable(*f.media_maker));
    if (f.serial_number) field("Serial number", printable(*f.serial_number));
    if (f.recording_drive) field("Recording drive", printable(*f.recording_drive));
    if (f.capabilities)
        print_capabilities(*f.capabilities, f.write_speeds,
                           f.disc ? std::optional<int>(f.disc->type) : std::nullopt);
    if (f.atip_length) field("ATIP length", format("%d bytes", *f.atip_length));
    if (!f.book_types.empty()) {
        heading("Book type settings:", 1);
        for (const MakerBookTypes &m : f.book_types) {
            heading(std::string(m.maker) + ", " + m.setting + ":", 2);
            print_book_types(m.values, 3);
        }
    }
    if (f.plextor.any()) {
        heading("Plextor options:", 1);
        print_plextor_state(f.plextor, 2);
    }
    if (f.benq.any()) {
        heading("BenQ options:", 1);
        print_benq_state(f.benq, 2);
    }
}

// Each key is written whether or not the drive answered, so that readers find the same shape for
// every drive; missing values are null.
Json facts_json(const DriveFacts &f) {
    Json disc = nullptr;
    if (f.disc) {
        const DiscFacts &d = *f.disc;
        const bool dvd = is_dvd(d.type);
        Json capacity_bytes = nullptr;
        if (d.capacity) capacity_bytes = *d.capacity * block_size;
        disc = Json::object()
                   .set("type", d.type)
                   .set("type_name", disc_type_name(d.type))
                   .set("profile", d.profile)
                   .set("profile_name",
                        d.profile && !profile_name(*d.profile).empty() ? Json(profile_name(*d.profile)) : Json())
                   .set("status", d.status ? Json(disc_status_name(d.status->status)) : Json())
                   .set("erasable", d.status ? Json(d.status->erasable) : Json())
                   .set("sessions", d.status ? Json(d.status->sessions) : Json())
                   .set("book_type", dvd ? Json(d.book_type) : Json())
                   .set("book_type_name", dvd ? Json(book_type_name(d.book_type)) : Json())
                   .set("layers", dvd ? Json(d.layers) : Json())
                   .set("capacity_blocks", d.capacity)
                   .set("capacity_bytes", capacity_bytes);
    }
    Json capabilities = nullptr;
    if (f.capabilities) {
        const DriveFacts::Capabilities &c = *f.capabilities;
        Json reads = Json::array(), writes = Json::array();
        for (const std::string &name : media_names(c.reads)) reads.push(name);
        for (const std::string &name : media_names(c.writes)) writes.push(name);
        // For a drive that cannot write, both write speeds are null, as print_capabilities leaves
        // them out.
        const bool writer = c.writes != 0;
        capabilities = Json::object()
                           .set("reads", std::move(reads))
                           .set("writes", std::move(writes))
                           .set("max_read_speed_kbps", c.max_read_speed)
                           .set("write_speed_kbps", writer ? Json(c.write_speed) : Json())
                           .set("max_write_speed_kbps", writer ? Json(c.max_write_speed) : Json());
    }
    // Null means the speeds are not known or do not apply, and an empty array that none were
    // offered.
    Json write_speeds = nullptr;
    if (f.write_speeds) {
        write_speeds = Json::array();
        for (int speed : *f.write_speeds) write_speeds.push(speed);
    }
    Json book_types = Json::array();
    for (const MakerBookTypes &m : f.book_types) {
        Json entry = book_types_json(m.values);
        book_types.push(Json::object()
                            .set("maker", m.maker)
                            .set("setting", m.setting)
                            .set("values", std::move(entry)));
    }
    // The sense numbers are null when the drive did not answer, while the sense text is written in
    // both cases.
    return drive_json(f.index, f.drive)
        .set("unit", Json::object()
                         .set("ready", f.ready)
                         .set("sense_key", f.unit_sense ? Json((*f.unit_sense)[0]) : Json())
                         .set("asc", f.unit_sense ? Json((*f.unit_sense)[1]) : Json())
                         .set("ascq", f.unit_sense ? Json((*f.unit_sense)[2]) : Json())
                         .set("sense", f.unit_sense_text))
        .set("disc", std::move(disc))
        .set("media_maker", f.media_maker)
        .set("serial_number", f.serial_number)
        .set("recording_drive", f.recording_drive)
        .set("read_speed_kbps", f.capabilities ? Json(f.capabilities->read_speed) : Json())
        .set("capabilities", std::move(capabilities))
        .set("write_speeds_kbps", std::move(write_speeds))
        .set("atip_length", f.atip_length)
        .set("book_type_settings", std::move(book_types))
        .set("plextor", f.plextor.any() ? plextor_state_json(f.plextor) : Json())
        .set("benq", f.benq.any() ? benq_state_json(f.benq) : Json());
}

const Option info_options[] = {drive_option("only this drive")};

// Without an index every drive is reported in order, and having none at all is an error. Text is
// printed drive by drive as it is gathered; JSON is collected and goes out as one document at the
// end.
int run_info(Arguments &args, Library &library) {
    const auto index = take_drive_index(args, info_options[0]);
    args.expect_no_more();
    std::vector<int> chosen;
    if (index) {
        const int i = library.choose(index);
        library.drive(i);
        chosen.push_back(i);
    } else {
        for (int i = 0; i < library.count(); ++i) chosen.push_back(i);
        if (chosen.empty()) throw Library::none_found();
    }
    const bool json = library.options().json;
    Json drives = Json::array();
    std::optional<Failure> silent;  // the first drive that did not answer
    for (size_t n = 0; n < chosen.size(); ++n) {
        const DriveFacts facts = gather(chosen[n], library.drive(chosen[n]));
        // The first failure wins: if drives 1 and 2 of three are silent, both are reported and
        // drive 1's failure ends the run.
        if (!silent) silent = facts.silent;
        if (json) {
            drives.push(facts_json(facts));
            continue;
        }
        if (n > 0) std::printf("\n");
        print_facts(facts);
    }
    Json document = Json::object().set("drives", std::move(drives));
    if (!silent) {
        if (json) print_json(document.set("failure", Json()));
        return exit_success;
    }
    // The report is not printed on this path but attached to the failure, so that it travels with
    // the exception and the drives' facts are not lost.
    if (json) silent->document = document.set("failure", failure_json(*silent));
    throw *silent;
}

}  // namespace

// Neither prints nor throws the stored failure. silent is overwritten on each call, and cleared
// when the drive answered, so a caller going through several drives has to keep an earlier failure
// itself.
Json gather_drive_json(int index, DRIVE_STRUCT *drive, std::optional<Failure> &silent) {
    const DriveFacts facts = gather(index, drive);
    silent = facts.silent;
    return facts_json(facts);
}

// The promise that unanswered items are left out, or null in JSON, is kept by print_facts and
// facts_json, so this text has to follow changes there.
const Command info_command{
    "info", "the disc, identity, capabilities and vendor settings of one drive or all",
    "Usage: kelmora info [-d N] [--json]\n"
    "\n"
    "Reports, for one drive or for every drive: its identity and address; whether\n"
    "the unit is ready; the disc (type with the drive's MMC profile, status,\n"
    "sessions, erasable, book type, layers, capacity in blocks and bytes); the media\n"
    "maker's identifier; the drive's serial number; the drive that recorded the\n"
    "disc; the media the drive reads and writes, its current and fastest read and\n"
    "write speeds, and the write speeds it offers for the disc (a drive that cannot\n"
    "write says so); the ATIP length of a CD-R or CD-RW; the book type settings that\n"
    "each maker's commands read from the drive; and the Plextor and BenQ options the\n"
    "drive answers. Lines of what the drive does not answer are left out (null in\n"
    "JSON). A drive that does not answer at all (gone, or never reached) is reported\n"
    "as far as it goes, and the run exits with 3.\n"
    "Bytes of the drive's texts outside printable ASCII are shown as \\xHH.\n"
    "With --json, the report is JSON; see the README for the shape.\n"
    "\n",
    option_table(info_options), "",
    run_info};

}  // namespace kelmora_tool
