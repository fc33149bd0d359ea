/*
 * Finds the kernel usblp node of a printer-class USB device named by a port identity.
 * findUsbPrinterNode lists the "lp" entries of a sysfs class folder and follows each entry's
 * device link to its USB device folder. It reads that folder's ids, serial and bus/port path and
 * hands them to isUsbTarget; the first match gives the node's /dev path, taken from uevent when
 * possible. openUsbPrinter parses the identity, searches /sys/class/usbmisc and passes the node to
 * openPrinterNode.
 */
#include "comm/rkccc/usb_access.h"

#include "comm/rkccc/printer_channel.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace qvr::rkccc {
namespace {

// Upper bound on how many lp entries are collected from the class folder.
constexpr std::size_t kMaxNodes = 256;

/* A small sysfs attribute, without the line break; empty when absent. */
std::string readAttribute(const fs::path &file)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::array<char, 512> text{};
    // One byte is held back, so at most 511 bytes are read and a longer attribute is cut there.
    ssize_t got = ::read(fd, text.data(), text.size() - 1);
    ::close(fd);
    if (got <= 0)
        return {};
    std::string value(text.data(), static_cast<std::size_t>(got));
    // got is positive here, so value is not empty and back() is valid; only one trailing newline
    // is removed.
    if (value.back() == '\n')
        value.pop_back();
    return value;
}

std::uint16_t hexAttribute(const fs::path &file)
{
    std::string text = readAttribute(file);
    unsigned value = 0;
    // Exactly four hex digits are accepted; any other length or character gives 0, which cannot
    // equal a nonzero target id.
    if (text.size() != 4)
        return 0;
    for (char c : text) {
        int digit = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
        if (digit < 0)
            return 0;
        value = value * 16 + unsigned(digit);
    }
    return static_cast<std::uint16_t>(value);
}

/* The node's device path from its uevent (DEVNAME=usb/lp0), else the usual /dev/usb/NAME. */
std::string nodePath(const fs::path &entry)
{
    std::string uevent = readAttribute(entry / "uevent");
    constexpr std::string_view kKey = "DEVNAME=";
    // Walks uevent line by line; a find result of npos is clamped to the size, so a last line
    // without a newline is still checked.
    for (std::size_t at = 0; at < uevent.size();) {
        std::size_t end = std::min(uevent.find('\n', at), uevent.size());
        std::string_view line(uevent.data() + at, end - at);
        // A DEVNAME holding ".." is passed over, leaving the /dev/usb/NAME fallback.
        if (line.substr(0, kKey.size()) == kKey && line.size() > kKey.size() &&
            line.find("..") == std::string_view::npos)
            return "/dev/" + std::string(line.substr(kKey.size()));
        at = end + 1;
    }
    return "/dev/usb/" + entry.filename().string();
}

} // namespace

std::optional<std::string> findUsbPrinterNode(const UsbTarget &target, const fs::path &usbmiscDir)
{
    std::error_code ec;
    std::vector<fs::path> entries;
    // Listing stops at the first iteration error or at kMaxNodes entries, and the entries gathered
    // so far are still searched.
    for (fs::directory_iterator it(usbmiscDir, ec), end; !ec && it != end && entries.size() < kMaxNodes;
         it.increment(ec))
        if (it->path().filename().string().rfind("lp", 0) == 0)
            entries.push_back(it->path());
    // Sorting by name text fixes the search order, so lp10 comes before lp2; when several nodes
    // match, the first in this order wins.
    std::sort(entries.begin(), entries.end());
    for (const fs::path &entry : entries) {
        // entry/device is the printer interface; its parent folder is the USB device.
        fs::path interface = fs::canonical(entry / "device", ec);
        if (ec)
            continue;
        fs::path device = interface.parent_path();
        std::string bus = readAttribute(device / "busnum"), devpath = readAttribute(device / "devpath");
        // Builds the identity's bus-and-port form, e.g. busnum "1" and devpath "2.3" give "1-2.3";
        // without either attribute the device folder's name is used.
        std::string portPath = (bus.empty() || devpath.empty()) ? device.filename().string() : bus + "-" + devpath;
        if (isUsbTarget(target, hexAttribute(device / "idVendor"), hexAttribute(device / "idProduct"),
                        readAttribute(device / "serial"), portPath))
            return nodePath(entry);
    }
    return std::nullopt;
}

OpenResult openUsbPrinter(std::string_view portInfo)
{
    auto target = parseUsbPortInfo(portInfo);
    if (!target)
        return OpenResult::failed("cannot open USB port \"" + std::string(portInfo) + "\": not a USB port identity");
    auto node = findUsbPrinterNode(*target, "/sys/class/usbmisc");
    if (!node)
        return OpenResult::failed("cannot open USB port " + std::string(portInfo) +
                                      ": no USB printer-class device with this identity is connected",
                                  RKCCC_FAILED, ENODEV);
    return openPrinterNode(*node);
}

} // namespace qvr::rkccc
