/*
 * Opens printer-port character devices, by path or by LPT number, and wraps each in a channel. The
 * channel reports health from the descriptor's poll state and on-line state from the printer
 * status ioctl. openParallel resolves the LPT name to a device node and then hands the path to
 * openPrinterNode.
 */
#include "comm/rkccc/printer_channel.h"

#include "comm/rkccc/fd_channel.h"
#include "platform/dosdevices.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/lp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvr::rkccc {
namespace {

// Indices 0 to 8, so LPT1 to LPT9.
constexpr int kMaxLptIndex = 8;

class PrinterChannel final : public FdChannel {
public:
    PrinterChannel(int fd, std::string name) : FdChannel(fd, Kind::Printer, std::move(name)) {}

    bool isOpen() override { return healthy(); }
    /* Selected, with paper, and no error (the error line is active low). */
    bool isOnLine() override
    {
        int status = 0;
        // A hung-up descriptor is reported off line without asking the device.
        if (!healthy() || ::ioctl(fd(), LPGETSTATUS, &status) != 0)
            return false;
        return (status & LP_PSELECD) && !(status & LP_POUTPA) && (status & LP_PERRORP);
    }
    // Uses the packet gap, as there is no character clock to time a reply by.
    std::chrono::microseconds idleGap() const override { return kPacketGap; }
};

} // namespace

OpenResult openPrinterNode(const std::string &path)
{
    // Non-blocking, as FdChannel requires; O_NOCTTY keeps the node from becoming a controlling
    // terminal.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return cannotOpen(path, errno);
    struct stat st {};
    // The descriptor is closed before the rejection, and a node that is not a character device
    // fails with no system error number.
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        ::close(fd);
        return OpenResult::failed("cannot open " + path + ": not a printer device");
    }
    return OpenResult::opened(std::make_unique<PrinterChannel>(fd, path));
}

OpenResult openParallel(int index)
{
    if (index < 0 || index > kMaxLptIndex)
        return OpenResult::failed("parallel port index " + std::to_string(index) + " is out of range");
    // Index 2 gives "LPT3", and the message below then names /dev/lp2.
    std::string lpt = "LPT" + std::to_string(index + 1);
    auto device = platform::lookupDosDevice(lpt);
    if (!device)
        return OpenResult::failed("cannot open " + lpt + ": no device is assigned to it (no link in " +
                                      platform::dosDevicesDir().string() + " and no /dev/lp" + std::to_string(index) + ")",
                                  RKCCC_FAILED, ENODEV);
    if (device->kind == platform::DosDeviceKind::Missing)
        return OpenResult::failed("cannot open " + lpt + ": " + device->target.string() + " does not exist",
                                  RKCCC_FAILED, ENOENT);
    return openPrinterNode(device->target.string());
}

} // namespace qvr::rkccc
