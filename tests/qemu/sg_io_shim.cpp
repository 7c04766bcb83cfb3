// Preloaded into the guest test (LD_PRELOAD): stands between the SG_IO layer
// and the kernel's ioctl. Every request reaches the real drive; for the one
// opcode the test names, the shim then changes what the kernel reports, as a
// host driver that fails a command the device completed, or a device that
// says GOOD without sending any data, would.
#include <dlfcn.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>

#include <cstdarg>
#include <vector>

namespace {

struct Fault {
    int opcode = -1;  // none
    unsigned char driver_status = 0;
    bool send_nothing = false;
};

Fault fault;
int injected = 0;

using Ioctl = int (*)(int, unsigned long, ...);

Ioctl real_ioctl() {
    static const Ioctl next = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    return next;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void kelmora_shim_inject(int opcode, unsigned char driver_status,
                                                                int send_nothing) {
    fault = Fault{opcode, driver_status, send_nothing != 0};
}

// How many requests the shim has changed.
__attribute__((visibility("default"))) int kelmora_shim_injected() { return injected; }

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    auto *io = static_cast<sg_io_hdr_t *>(argument);
    if (request != SG_IO || io == nullptr || io->cmd_len == 0 || io->cmdp[0] != fault.opcode)
        return real_ioctl()(fd, request, argument);

    ++injected;
    if (!fault.send_nothing) {
        const int result = real_ioctl()(fd, request, argument);
        io->driver_status = fault.driver_status;
        if (fault.driver_status != 0) io->info |= SG_INFO_CHECK;
        return result;
    }
    // The drive answers into a buffer of the shim's own, so that the caller's
    // stays as it was: none of the answer reached it.
    std::vector<unsigned char> elsewhere(io->dxfer_len);
    void *callers_buffer = io->dxferp;
    io->dxferp = elsewhere.data();
    const int result = real_ioctl()(fd, request, argument);
    io->dxferp = callers_buffer;
    io->resid = static_cast<int>(io->dxfer_len);
    return result;
}

}  // extern "C"
