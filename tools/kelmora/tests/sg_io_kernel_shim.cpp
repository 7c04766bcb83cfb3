// Preloaded into the tool (LD_PRELOAD) where a made-up sysfs names regular
// files as drive nodes: stands in for the kernel's SG_IO on them, so that the
// SG_IO layer's own code runs as over a real drive. INQUIRY answers as a
// CD/DVD drive, vendor commands (opcodes from 0xC0) are refused with EPERM as
// the kernel's command filter refuses them to a user without CAP_SYS_RAWIO,
// and every other command completes GOOD with a zeroed answer. Every other
// ioctl goes to the C library. A node beside which a file NODE.hang exists
// does not answer its open until that file is gone, as a hung drive. The
// close of a node beside which a file NODE.meet exists waits, for 5 s at
// most, until KELMORA_SHIM_CLOSES_MEET such closes are under way at once;
// one that met too few says so on standard error.
#include <dlfcn.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The C library's functions, looked up when the shim is loaded: a first
// lookup later, from a thread that the layer's unload starts to close its
// nodes, would wait for the loader's lock that the unload holds. A call
// before the shim's own start-up looks its function up there and then.
template <typename Function>
struct Next {
    const char *name;
    Function at_load = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
    Function operator()() const {
        return at_load != nullptr ? at_load : reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
    }
};
const Next<int (*)(int, unsigned long, ...)> real_ioctl{"ioctl"};
const Next<int (*)(const char *, int, ...)> real_open{"open"};
const Next<int (*)(int)> real_close{"close"};

int answer(sg_io_hdr_t &io) {
    const unsigned char opcode = io.cmdp[0];
    if (opcode >= 0xC0) {
        errno = EPERM;
        return -1;
    }
    io.status = 0;
    io.masked_status = 0;
    io.host_status = 0;
    io.driver_status = 0;
    io.sb_len_wr = 0;
    io.info = 0;
    io.resid = 0;
    if (io.dxfer_direction != SG_DXFER_FROM_DEV || io.dxferp == nullptr) return 0;
    auto *data = static_cast<unsigned char *>(io.dxferp);
    std::memset(data, 0, io.dxfer_len);
    if (opcode == 0x12) {
        // Peripheral type 5 (CD/DVD), removable, SPC-3, 31 more bytes.
        const unsigned char inquiry[36] = {0x05, 0x80, 0x05, 0x02, 31, 0, 0, 0,
                                           'S', 'H', 'I', 'M', 'M', 'E', 'D', ' ',
                                           'K', 'E', 'R', 'N', 'E', 'L', ' ', 'D', 'R', 'I', 'V', 'E', ' ', ' ', ' ', ' ',
                                           '1', '.', '0', '0'};
        const unsigned length = io.dxfer_len < sizeof inquiry ? io.dxfer_len : sizeof inquiry;
        std::memcpy(data, inquiry, length);
        io.resid = static_cast<int>(io.dxfer_len - length);
    }
    return 0;
}

std::atomic<int> meeting_closes{0};

void meet_other_closes(int fd) {
    const char *wanted = std::getenv("KELMORA_SHIM_CLOSES_MEET");
    if (wanted == nullptr) return;
    char link[32], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0) return;
    path[length] = '\0';
    if (access((std::string(path) + ".meet").c_str(), F_OK) != 0) return;
    const int met = ++meeting_closes;
    for (int waited = 0; meeting_closes < std::atoi(wanted); ++waited) {
        if (waited == 500) {
            std::fprintf(stderr, "shim: the close of %s met %d of %s\n", path, met, wanted);
            return;
        }
        usleep(10000);
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    if (request == SG_IO) return answer(*static_cast<sg_io_hdr_t *>(argument));
    return real_ioctl()(fd, request, argument);
}

extern "C" __attribute__((visibility("default"))) int open(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0;
    va_end(args);
    const std::string hang = std::string(path) + ".hang";
    while (access(hang.c_str(), F_OK) == 0) usleep(10000);
    return real_open()(path, flags, mode);
}

extern "C" __attribute__((visibility("default"))) int close(int fd) {
    meet_other_closes(fd);
    return real_close()(fd);
}
