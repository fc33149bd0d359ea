#include "platform/dosdevices.h"

#include "platform/deadline.h"
#include "platform/folders.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <linux/serial.h>
#include <set>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qvr::platform {
namespace {

constexpr int kMaxCom = 255;
constexpr int kMaxLpt = 9;
// Character device majors that are always real serial lines: pseudo-terminal slaves (136..143),
// USB serial (ttyUSB), USB modems (ttyACM) and Bluetooth rfcomm.
constexpr unsigned kPtySlaveFirst = 136, kPtySlaveLast = 143;
constexpr unsigned kUsbSerialMajor = 188, kAcmMajor = 166, kRfcommMajor = 216;
constexpr unsigned kLpMajor = 6;
constexpr unsigned kUartMajor = 4, kLowDensityUartMajor = 204;
// More adapters than this in one by-id folder are not numbered.
constexpr std::size_t kMaxAdapters = 1024;
// How long numbering waits for another process that numbers at the same time, and how often it looks.
constexpr std::chrono::milliseconds kLockWait{2000};
constexpr int kLockRetryMs = 5;

enum class Family { Com, Lpt };

struct DosName {
    Family family;
    int number;
};

/* "COM3", "lpt1": digits without a leading zero, within the family's range. */
std::optional<DosName> parseName(std::string_view name)
{
    if (name.size() < 4 || name.size() > 6)
        return std::nullopt;
    std::string prefix;
    for (char c : name.substr(0, 3))
        prefix += static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
    Family family;
    if (prefix == "COM")
        family = Family::Com;
    else if (prefix == "LPT")
        family = Family::Lpt;
    else
        return std::nullopt;
    std::string_view digits = name.substr(3);
    if (digits.front() == '0')
        return std::nullopt;
    int number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + (c - '0');
    }
    if (number > (family == Family::Com ? kMaxCom : kMaxLpt))
        return std::nullopt;
    return DosName{family, number};
}

std::string displayName(const DosName &name)
{
    return (name.family == Family::Com ? "COM" : "LPT") + std::to_string(name.number);
}

fs::path linkPath(const fs::path &dir, const DosName &name)
{
    return dir / ((name.family == Family::Com ? "com" : "lpt") + std::to_string(name.number));
}

fs::path defaultNode(const DosName &name)
{
    return (name.family == Family::Com ? "/dev/ttyS" : "/dev/lp") + std::to_string(name.number - 1);
}

/* The first line of a small sysfs attribute. */
std::optional<std::string> readAttribute(const fs::path &file)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::array<char, 64> text{};
    ssize_t got = ::read(fd, text.data(), text.size() - 1);
    ::close(fd);
    if (got < 0)
        return std::nullopt;
    std::string value(text.data(), static_cast<std::size_t>(got));
    return value.substr(0, value.find('\n'));
}

/* A terminal is a real line when it is a UART whose port type is known. Sysfs tells without opening
 * the port; only where sysfs has no entry are the classic UART majors asked through the serial ioctl
 * (never an unknown device: opening some devices has effects). */
DosDeviceKind uartKind(const fs::path &node, unsigned major, unsigned minor)
{
    std::error_code ec;
    fs::path sysfs = "/sys/dev/char/" + std::to_string(major) + ":" + std::to_string(minor);
    if (fs::exists(sysfs, ec)) {
        if (fs::read_symlink(sysfs / "subsystem", ec).filename() != "tty")
            return DosDeviceKind::Other;
        auto type = readAttribute(sysfs / "type");
        return (type && !type->empty() && *type != "0") ? DosDeviceKind::Serial : DosDeviceKind::Other;
    }
    if (major != kUartMajor && major != kLowDensityUartMajor)
        return DosDeviceKind::Other;
    int fd = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return DosDeviceKind::Other;
    serial_struct info{};
    bool real = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    ::close(fd);
    return real ? DosDeviceKind::Serial : DosDeviceKind::Other;
}

DosDeviceKind classify(const fs::path &node)
{
    struct stat st {};
    if (::stat(node.c_str(), &st) != 0)
        return DosDeviceKind::Missing;
    if (!S_ISCHR(st.st_mode))
        return DosDeviceKind::Other;
    unsigned major = ::major(st.st_rdev), minor = ::minor(st.st_rdev);
    if (major == kLpMajor)
        return DosDeviceKind::Parallel;
    if ((major >= kPtySlaveFirst && major <= kPtySlaveLast) || major == kUsbSerialMajor || major == kAcmMajor ||
        major == kRfcommMajor)
        return DosDeviceKind::Serial;
    // Any other terminal is a UART or a console; only a UART with a known type is a line.
    return uartKind(node, major, minor);
}

/* The device an explicit link (or entry) in the dosdevices folder stands for. */
DosDevice resolveEntry(const std::string &name, const fs::path &entry)
{
    std::error_code ec;
    if (!fs::is_symlink(entry, ec))
        return {name, entry, classify(entry)};
    fs::path target = fs::read_symlink(entry, ec);
    if (target.is_relative())
        target = entry.parent_path() / target;
    fs::path resolved = fs::canonical(target, ec);
    if (ec)
        return {name, target.lexically_normal(), DosDeviceKind::Missing};
    return {name, resolved, classify(resolved)};
}

std::optional<DosDevice> lookup(const fs::path &dir, const DosName &name)
{
    std::error_code ec;
    fs::path entry = linkPath(dir, name);
    if (fs::symlink_status(entry, ec).type() != fs::file_type::not_found && !ec)
        return resolveEntry(displayName(name), entry);
    fs::path node = defaultNode(name);
    if (!fs::exists(node, ec))
        return std::nullopt;
    return DosDevice{displayName(name), node, classify(node)};
}

/* An exclusive lock on the dosdevices folder, held while it lives. Another process holding it longer
 * than kLockWait (a hung one) leaves this one without it. The lock file is opened for reading only
 * (flock needs no more), so one that another user of the shared folder created serves as well. */
class FolderLock {
public:
    explicit FolderLock(const fs::path &dir)
    {
        fd_ = ::open((dir / ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0)
            return;
        auto deadline = Deadline::after(kLockWait);
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || deadline.expired()) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
            Deadline::earliest(Deadline::afterMs(kLockRetryMs), deadline).sleep();
        }
    }
    ~FolderLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace

fs::path dosDevicesDir()
{
    return allUsersDataDir() / "KAVEL" / "dosdevices";
}

std::optional<DosDevice> lookupDosDevice(std::string_view name)
{
    auto parsed = parseName(name);
    if (!parsed)
        return std::nullopt;
    return lookup(dosDevicesDir(), *parsed);
}

std::vector<DosDevice> listDosDevices(std::string_view prefix)
{
    std::string upper;
    for (char c : prefix)
        upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
    std::vector<DosDevice> found;
    Family family;
    if (upper == "COM")
        family = Family::Com;
    else if (upper == "LPT")
        family = Family::Lpt;
    else
        return found;
    if (family == Family::Com)
        numberSerialAdapters("/dev/serial/by-id", "/dev");
    fs::path dir = dosDevicesDir();
    int last = family == Family::Com ? kMaxCom : kMaxLpt;
    for (int n = 1; n <= last; ++n)
        if (auto device = lookup(dir, DosName{family, n}))
            found.push_back(std::move(*device));
    return found;
}

void numberSerialAdapters(const fs::path &byIdDir, const fs::path &devDir)
{
    std::error_code ec;
    std::vector<std::string> adapters;
    for (fs::directory_iterator it(byIdDir, ec), end; !ec && it != end && adapters.size() < kMaxAdapters;
         it.increment(ec))
        if (it->is_symlink(ec))
            adapters.push_back((byIdDir / it->path().filename()).string());
    // Bound Bluetooth serial ports have no by-id name: their rfcomm node is stable as it is.
    if (!devDir.empty())
        for (fs::directory_iterator it(devDir, ec), end; !ec && it != end && adapters.size() < kMaxAdapters;
             it.increment(ec))
            if (it->path().filename().string().rfind("rfcomm", 0) == 0)
                adapters.push_back(it->path().string());
    if (adapters.empty())
        return;
    std::sort(adapters.begin(), adapters.end());

    fs::path dir = dosDevicesDir();
    if (!ensureDir(dir))
        return;
    // The lock makes the check for an existing number and the new link one step; creating the link
    // with symlink() (which fails when the name exists) keeps a number from being given twice even
    // by a process that does not take the lock.
    FolderLock lock(dir);
    if (!lock.held())
        return;

    std::array<bool, kMaxCom + 1> used{};
    std::set<std::string> numbered;
    for (int n = 1; n <= kMaxCom; ++n) {
        fs::path entry = linkPath(dir, DosName{Family::Com, n});
        if (fs::symlink_status(entry, ec).type() == fs::file_type::not_found)
            continue;
        used[n] = true;
        fs::path target = fs::read_symlink(entry, ec);
        if (!ec)
            numbered.insert(target.string());
    }

    int next = 1;
    for (const std::string &adapter : adapters) {
        if (numbered.count(adapter))
            continue;
        for (; next <= kMaxCom; ++next) {
            DosName name{Family::Com, next};
            if (used[next] || classify(defaultNode(name)) == DosDeviceKind::Serial)
                continue;
            if (::symlink(adapter.c_str(), linkPath(dir, name).c_str()) == 0) {
                used[next] = true;
                break;
            }
            if (errno != EEXIST)
                return;
            used[next] = true;
        }
        if (next > kMaxCom)
            return;
    }
}

} // namespace qvr::platform
