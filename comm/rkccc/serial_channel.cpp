#include "comm/rkccc/serial_channel.h"

#include "comm/rkccc/fd_channel.h"
#include "platform/dosdevices.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace qvr::rkccc {
namespace {

constexpr std::array<std::pair<int, speed_t>, 8> kSpeeds = {{
    {1200, B1200}, {2400, B2400}, {4800, B4800}, {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
}};
constexpr int kMaxComIndex = 254;
// A reply counts as complete after this many quiet character times, and never sooner than the floor:
// USB serial adapters hand bytes over in packets up to their latency timer (16 ms by default) apart.
constexpr int kGapCharacters = 5;
constexpr std::chrono::microseconds kGapFloor{20000};

class SerialChannel final : public FdChannel {
public:
    SerialChannel(int fd, std::string name, std::chrono::microseconds gap)
        : FdChannel(fd, Kind::Terminal, std::move(name)), gap_(gap)
    {
    }
    /* Gives the port back to others: a pseudo-terminal keeps the exclusive flag past this close. */
    ~SerialChannel() override { ::ioctl(fd(), TIOCNXCL); }

    bool isOpen() override { return healthy(); }
    /* On line while the port answers; modem lines are not required (a pty has none). */
    bool isOnLine() override
    {
        termios current{};
        return healthy() && ::tcgetattr(fd(), &current) == 0;
    }
    std::chrono::microseconds idleGap() const override { return gap_; }

private:
    std::chrono::microseconds gap_;
};

tcflag_t characterSize(int dataBits)
{
    switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

/* Raw mode, no flow control, one stop bit. */
void makeRaw(termios &line, speed_t speed, const SerialSettings &settings)
{
    ::cfmakeraw(&line);
    line.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY | INPCK);
    line.c_cflag &= ~tcflag_t(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
    line.c_cflag |= CLOCAL | CREAD | characterSize(settings.dataBits);
    switch (settings.parity) {
    case 1: line.c_cflag |= PARENB | PARODD; break;
    case 2: line.c_cflag |= PARENB; break;
    case 3: line.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 4: line.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    ::cfsetispeed(&line, speed);
    ::cfsetospeed(&line, speed);
}

std::chrono::microseconds idleGapFor(int baud, const SerialSettings &settings)
{
    long long bits = 1 + settings.dataBits + (settings.parity != 0 ? 1 : 0) + 1;
    std::chrono::microseconds characters{kGapCharacters * bits * 1000000 / baud};
    return std::max(characters, kGapFloor);
}

} // namespace

OpenResult openSerial(int index, const SerialSettings &settings)
{
    if (index < 0 || index > kMaxComIndex)
        return OpenResult::failed("serial port index " + std::to_string(index) + " is out of range");
    std::string com = "COM" + std::to_string(index + 1);
    if (settings.baudCode < 0 || settings.baudCode >= int(kSpeeds.size()))
        return OpenResult::failed("cannot open " + com + ": unsupported baud-rate code " +
                                  std::to_string(settings.baudCode));
    if (settings.dataBits < 5 || settings.dataBits > 8)
        return OpenResult::failed("cannot open " + com + ": unsupported data bits " + std::to_string(settings.dataBits));
    if (settings.parity < 0 || settings.parity > 4)
        return OpenResult::failed("cannot open " + com + ": unsupported parity " + std::to_string(settings.parity));

    auto device = platform::lookupDosDevice(com);
    if (!device)
        return OpenResult::failed("cannot open " + com + ": no device is assigned to it (no link in " +
                                      platform::dosDevicesDir().string() + " and no /dev/ttyS" + std::to_string(index) +
                                      ")",
                                  RKCCC_FAILED, ENODEV);
    const std::string path = device->target.string();
    if (device->kind == platform::DosDeviceKind::Missing)
        return OpenResult::failed("cannot open " + com + ": " + path + " does not exist", RKCCC_FAILED, ENOENT);

    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return cannotOpen(path, errno);
    auto fail = [&](OpenResult failure) {
        ::close(fd);
        return failure;
    };
    if (!::isatty(fd))
        return fail(OpenResult::failed("cannot open " + path + ": not a serial port", RKCCC_FAILED, ENOTTY));

    termios line{};
    if (::tcgetattr(fd, &line) != 0)
        return fail(cannotOpen(path, errno));
    const auto [baud, speed] = kSpeeds[settings.baudCode];
    makeRaw(line, speed, settings);
    if (::tcsetattr(fd, TCSANOW, &line) != 0)
        return fail(cannotOpen(path, errno));

    // Keep other programs off the port, raise DTR and RTS, and drop stale input. A
    // pseudo-terminal refuses the modem-control requests; that is no reason to fail. Output is left
    // alone: a serial port sends it all before a close returns, but a pseudo-terminal still holds
    // what the last open wrote until the other side reads it, and flushing would lose it.
    ::ioctl(fd, TIOCEXCL);
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &lines);
    ::tcflush(fd, TCIFLUSH);

    return OpenResult::opened(std::make_unique<SerialChannel>(fd, path, idleGapFor(baud, settings)));
}

} // namespace qvr::rkccc
