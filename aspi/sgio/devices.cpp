#include "devices.h"

#include "layer_kit.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <tuple>

namespace kelmora_sgio {

namespace {

const char scsi_devices[] = "/sys/class/scsi_device";

struct Found {
    unsigned long host, channel, target, lun;
    Device device;
};

std::vector<std::string> entries(const std::string &folder) {
    std::vector<std::string> names;
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The first by name of the entries of a device's folder such as block/, or
// "" when there is none. Read in one getdents64 call, not readdir's two and
// a stat: sysfs fills the buffer while entries remain, so a call that leaves
// room for another has read them all.
std::string only_entry(int device_folder, const char *folder) {
    const int fd = openat(device_folder, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::string();
    alignas(dirent64) char buffer[2048];
    std::string first;
    ssize_t n = 0;
    do {
        n = getdents64(fd, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(buffer + at);
            if (entry->d_name[0] != '.' && (first.empty() || first > entry->d_name)) first = entry->d_name;
            at += entry->d_reclen;
        }
    } while (n > 0 && sizeof buffer - static_cast<size_t>(n) < sizeof(dirent64));
    close(fd);
    return first;
}

// A sysfs attribute holds one short line. Read without a stream, whose
// first use sets up the C++ locale, a cost start-up need not pay.
long read_number(int device_folder, const std::string &path, long otherwise) {
    const int fd = openat(device_folder, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return otherwise;
    char text[32];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return otherwise;
    text[n] = '\0';
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    return end != text && errno == 0 ? value : otherwise;
}

// /dev/srN by default: the node a desktop gives the cdrom group, and the one
// that works without the sg module. KELMORA_SGIO_NODE=sg picks /dev/sgN,
// which bypasses the CD-ROM driver (no tray locking, no media checks of its
// own). A device that has only one of the two nodes uses that one.
// The generic node's folder is read only where it may be chosen.
std::string node_of(int device_folder, bool prefer_generic, std::string &block) {
    block = only_entry(device_folder, "block");
    if (prefer_generic || block.empty()) {
        const std::string generic = only_entry(device_folder, "scsi_generic");
        if (!generic.empty()) return "/dev/" + generic;
    }
    if (!block.empty()) return "/dev/" + block;
    return "";
}

// Closed when it goes out of scope.
struct Descriptor {
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
    const int fd;
};

// Each device's folder is opened once and its attributes read relative to
// it: a path through /sys/class/scsi_device follows two sysfs links, which
// the kernel resolves anew at every open.
std::vector<Found> scan_sysfs() {
    const char *choice = std::getenv("KELMORA_SGIO_NODE");
    const bool prefer_generic = choice != nullptr && std::strcmp(choice, "sg") == 0;
    std::vector<Found> found;
    for (const std::string &name : entries(scsi_devices)) {
        Found f{};
        char rest = 0;
        if (std::sscanf(name.c_str(), "%lu:%lu:%lu:%lu%c", &f.host, &f.channel, &f.target, &f.lun, &rest) != 4)
            continue;
        const std::string path = std::string(scsi_devices) + "/" + name + "/device";
        const Descriptor folder{open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
        if (folder.fd < 0) continue;
        const long type = read_number(folder.fd, "type", -1);
        std::string block;
        f.device.node = node_of(folder.fd, prefer_generic, block);
        if (type < 0 || f.device.node.empty()) continue;
        f.device.type = static_cast<BYTE>(type);
        if (!block.empty()) {
            const std::string queue = "block/" + block + "/queue/";
            const long kb = read_number(folder.fd, queue + "max_hw_sectors_kb", 0);
            if (kb > 0 && kb <= 0x3FFFFF) f.device.max_transfer = static_cast<uint32_t>(kb) * 1024u;
            const long alignment = read_number(folder.fd, queue + "dma_alignment", 0);
            if (alignment > 0 && alignment <= 0xFFFF) f.device.alignment_mask = static_cast<uint32_t>(alignment);
        }
        found.push_back(std::move(f));
    }
    return found;
}

// The start-up scan of the library reaches targets and units 0 to 15 of each
// adapter.
constexpr unsigned long scanned_targets = 16, scanned_units = 16;

// One ASPI host adapter per SCSI host and channel that has a device, numbered
// from 0 in the order of host, then channel; target and unit are the
// kernel's own. A host with a target or unit beyond the scan's reach (a
// scsi_debug host's target 16, a large array) has its targets numbered in
// order instead, 16 to an adapter over as many adapters as it needs, and
// each target's units in order; a target's units past the 16th are left out.
DeviceTable build_table() {
    std::vector<Found> found = scan_sysfs();
    std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
        return std::tie(a.host, a.channel, a.target, a.lun) < std::tie(b.host, b.channel, b.target, b.lun);
    });
    DeviceTable table;
    for (auto group = found.begin(); group != found.end() && table.adapters.size() < 255;) {
        const auto end = std::find_if(group, found.end(), [&](const Found &f) {
            return f.host != group->host || f.channel != group->channel;
        });
        const bool reachable = std::all_of(group, end, [](const Found &f) {
            return f.target < scanned_targets && f.lun < scanned_units;
        });
        char identifier[32];
        std::snprintf(identifier, sizeof identifier, "host %lu chan %lu", group->host, group->channel);
        table.adapters.push_back({identifier});
        unsigned long target = 0, unit = 0;  // in order, where the kernel's are out of reach
        for (auto f = group; f != end; ++f) {
            if (!reachable && f != group) {
                if (f->target == std::prev(f)->target) {
                    ++unit;
                } else {
                    unit = 0;
                    if (++target % scanned_targets == 0) {
                        if (table.adapters.size() == 255) break;
                        table.adapters.push_back({identifier});
                    }
                }
                if (unit >= scanned_units) continue;
            }
            f->device.address = {static_cast<BYTE>(table.adapters.size() - 1),
                                 static_cast<BYTE>(reachable ? f->target : target % scanned_targets),
                                 static_cast<BYTE>(reachable ? f->lun : unit)};
            table.adapters.back().add(f->device);
            table.devices.push_back(f->device);
        }
        group = end;
    }
    return table;
}

// The most threads a round of opening or closing starts.
constexpr size_t most_threads = 64;

// A thread of a round, on a small stack of its own: the C library keeps a
// round's stacks for the next round to reuse (it caches 40 MiB of them, five
// of the default 8 MiB), so the closers at the unload start cheaply.
class Worker {
public:
    void join() { pthread_join(id_, nullptr); }
    void detach() { pthread_detach(id_); }

    // False where the system refuses the thread.
    template <typename Body>
    static bool start(Worker &worker, const Body &body, const pthread_attr_t &attributes) {
        auto *copy = new (std::nothrow) Body(body);
        if (copy == nullptr) return false;
        if (pthread_create(&worker.id_, &attributes, run<Body>, copy) == 0) return true;
        delete copy;
        return false;
    }

private:
    // The thread owns its copy of the body: a detached opener may outlive
    // the round's caller.
    template <typename Body>
    static void *run(void *body) {
        std::unique_ptr<Body> own(static_cast<Body *>(body));
        (*own)();
        return nullptr;
    }
    pthread_t id_{};
};

// An opener or closer only waits in open or close.
constexpr size_t worker_stack_bytes = 256 * 1024;

// Starts `body` on up to `wanted` threads and returns them. Fewer where the
// system refuses a thread (the user's process limit, a container's pids
// limit): the caller does the work that no thread took.
template <typename Body>
std::vector<Worker> start_threads(size_t wanted, const Body &body) {
    std::vector<Worker> threads;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return threads;
    pthread_attr_setstacksize(&attributes, worker_stack_bytes);
    try {
        threads.reserve(wanted);
        Worker worker;
        while (threads.size() < wanted && Worker::start(worker, body, attributes)) threads.push_back(worker);
    } catch (const std::exception &) {  // no memory for the list
    }
    pthread_attr_destroy(&attributes);
    return threads;
}

unsigned open_bound_seconds() {
    const char *text = std::getenv("KELMORA_SGIO_OPEN_TIMEOUT");
    if (text == nullptr) return default_open_bound_seconds;
    char *end = nullptr;
    const unsigned long seconds = std::strtoul(text, &end, 10);
    return end != text && *end == '\0' && seconds > 0 && seconds <= 3600 ? static_cast<unsigned>(seconds)
                                                                          : default_open_bound_seconds;
}

// Lets this layer stay mapped until the process ends: a thread of its own
// is still inside an open and returns into the layer's code when the kernel
// answers, which may be after the layer was unloaded.
void keep_layer_loaded() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&keep_layer_loaded), &info) != 0 && info.dli_fname != nullptr)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

// Start-up's opens of the drives' nodes, shared by the threads that make
// them and the table, any of which may end first.
struct Opening {
    std::mutex lock;
    std::condition_variable answered;
    std::vector<std::string> nodes;
    std::vector<int> fds;  // an opened node's descriptor until a device takes it
    std::vector<char> started, finished;
    size_t next = 0;       // the next node to open; none once the round ends
    size_t answers = 0;
    bool abandoned = false;  // the table is gone: a late descriptor is closed at once
};

namespace {

void open_in_turn(Opening &round) {
    std::unique_lock<std::mutex> hold(round.lock);
    while (round.next < round.nodes.size()) {
        const size_t i = round.next++;
        round.started[i] = true;
        const std::string &node = round.nodes[i];  // the list is fixed before the threads start
        hold.unlock();
        const int fd = open_node(node);
        hold.lock();
        if (round.abandoned) {
            if (fd >= 0) close(fd);
            continue;
        }
        round.fds[i] = fd;
        round.finished[i] = true;
        ++round.answers;
        round.answered.notify_all();
    }
}

// Opening /dev/srN makes the CD-ROM driver ask the drive about its medium,
// which takes the drive's own time (a jiffy or more a command); the library's
// start-up then sends INQUIRY to every CD/DVD drive. So the nodes of all
// CD/DVD drives are opened at once, each drive waited for in parallel, for
// the bound at most: a drive that does not answer its open (a hung USB
// bridge) must not hold up start-up. Its open goes on, and the first command
// after it answered takes its descriptor. A node that failed to open now is
// tried again by the first command, which reports why. Where no thread can
// be started, this thread opens the nodes one after another, unbounded.
void open_drive_nodes(std::vector<Device> &devices) {
    std::vector<Device *> drives;
    for (Device &d : devices)
        if (d.type == kelmora_kit::cd_dvd_device_type && !d.left_out) drives.push_back(&d);
    if (drives.empty()) return;
    auto round = std::make_shared<Opening>();
    for (const Device *d : drives) round->nodes.push_back(d->node);
    round->fds.assign(drives.size(), -1);
    round->started.assign(drives.size(), false);
    round->finished.assign(drives.size(), false);
    const unsigned bound = open_bound_seconds();
    std::vector<Worker> openers =
        start_threads(std::min(drives.size(), most_threads), [round] { open_in_turn(*round); });
    std::unique_lock<std::mutex> hold(round->lock);
    if (openers.empty()) {
        hold.unlock();
        open_in_turn(*round);
        hold.lock();
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(bound);
        round->answered.wait_until(hold, deadline, [&] { return round->answers == drives.size(); });
    }
    round->next = drives.size();
    const bool unanswered = round->answers != round->nodes.size();
    hold.unlock();
    // The threads are let go before anything here may throw.
    if (unanswered) {
        keep_layer_loaded();
        for (Worker &t : openers) t.detach();
    } else {
        for (Worker &t : openers) t.join();
    }
    hold.lock();
    for (size_t i = 0; i < drives.size(); ++i) {
        Device &d = *drives[i];
        if (round->finished[i]) {
            d.fd = round->fds[i];
            round->fds[i] = -1;
        } else if (round->started[i]) {
            char reason[96];
            std::snprintf(reason, sizeof reason, " did not answer its open within %u s", bound);
            d.open_problem = d.node + reason;
            d.opening = round;
            d.slot = i;
        }
    }
}

// Closing /dev/srN makes the CD-ROM driver unlock the drive's tray, a
// command that takes the drive's time as the open did, so the nodes are
// closed in parallel too, this thread among the closers. Unbounded: the
// closers run the layer's code, which must stay mapped until they are done.
void close_nodes(std::vector<Device> &devices) {
    const size_t opened = static_cast<size_t>(
        std::count_if(devices.begin(), devices.end(), [](const Device &d) { return d.fd >= 0; }));
    if (opened == 0) return;
    std::atomic<size_t> next{0};
    auto close_in_turn = [&] {
        for (size_t i = next++; i < devices.size(); i = next++)
            if (devices[i].fd >= 0) close(devices[i].fd);
    };
    std::vector<Worker> closers = start_threads(std::min(opened, most_threads) - 1, close_in_turn);
    close_in_turn();
    for (Worker &t : closers) t.join();
}

// A tool that drives one drive, named by its node, need not wait for the
// others to open: KELMORA_SGIO_ONLY=/dev/sr1 leaves out every other device.
// Addresses stay as the whole machine has them.
void leave_out_all_but_the_one_asked_for(std::vector<Device> &devices) {
    const char *only = std::getenv("KELMORA_SGIO_ONLY");
    if (only == nullptr || *only == '\0') return;
    for (Device &d : devices) d.left_out = !kelmora_kit::same_node(d.node, only);
}

}  // namespace

DeviceTable::~DeviceTable() {
    for (Device &d : devices) {
        if (!d.opening) continue;
        const std::lock_guard<std::mutex> hold(d.opening->lock);
        d.opening->abandoned = true;
        if (d.opening->fds[d.slot] >= 0) close(d.opening->fds[d.slot]);
    }
    close_nodes(devices);
}

bool still_opening(Device &device) {
    if (!device.opening) return false;
    {
        const std::lock_guard<std::mutex> hold(device.opening->lock);
        if (!device.opening->finished[device.slot]) return true;
        device.fd = device.opening->fds[device.slot];
        device.opening->fds[device.slot] = -1;
    }
    device.opening.reset();
    return false;
}

DeviceTable &device_table() {
    static DeviceTable table = [] {
        DeviceTable built = build_table();
        leave_out_all_but_the_one_asked_for(built.devices);
        open_drive_nodes(built.devices);
        return built;
    }();
    return table;
}

int open_node(const std::string &node) {
    // O_NONBLOCK: an empty drive opens at once, and the CD-ROM driver neither
    // locks the tray nor tries to close it.
    return open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

Device *find_device(const kelmora_kit::Address &address) {
    for (Device &d : device_table().devices)
        if (d.address == address) return d.left_out ? nullptr : &d;
    return nullptr;
}

}  // namespace kelmora_sgio
