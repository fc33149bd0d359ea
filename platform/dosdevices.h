// DOS device names COM1..COM255 and LPT1..LPT9 on Linux.
//
// Explicit links "comN" / "lptN" in the dosdevices folder (all-users data folder, "KAVEL",
// "dosdevices") name the device node a name stands for and win over the defaults: without a link,
// COMn is /dev/ttyS(n-1) and LPTn is /dev/lp(n-1). A name is known when its link exists or its default
// node exists. A USB serial adapter (/dev/serial/by-id) or a bound Bluetooth serial port
// (/dev/rfcommN) seen for the first time gets the next free COM number as a link to its stable name,
// so the number survives re-plugging.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvr::platform {

/* What a DOS device name points at. */
enum class DosDeviceKind {
    Serial,   // a terminal device that is a real serial line (UART, USB or Bluetooth serial, or a
              // pseudo-terminal)
    Parallel, // a parallel port (lp) device
    Other,    // exists but is neither (a placeholder UART without hardware, a file, ...)
    Missing,  // a link to a node that does not exist
};

struct DosDevice {
    std::string name;             // "COM3", "LPT1"
    std::filesystem::path target; // the device node, links resolved
    DosDeviceKind kind;
};

/* The folder of explicit links. */
std::filesystem::path dosDevicesDir();

/* The device a name stands for ("COM3", "lpt1"; case does not matter); nothing when the name is not
 * a COM or LPT name or is not known. */
std::optional<DosDevice> lookupDosDevice(std::string_view name);

/* Every known name with the prefix "COM" (1..255) or "LPT" (1..9), in number order. For "COM" it
 * first gives each serial adapter of /dev/serial/by-id and each /dev/rfcommN without a COM number the
 * next free one. */
std::vector<DosDevice> listDosDevices(std::string_view prefix);

/* Gives each adapter that no "comN" link names yet the lowest free COM number: one without a link
 * whose default node is not a real serial line. Adapters are the links in byIdDir (normally
 * /dev/serial/by-id) and, when devDir is given (normally /dev), its rfcommN nodes. The new link names
 * the adapter's path. Safe when several processes number at once. */
void numberSerialAdapters(const std::filesystem::path &byIdDir, const std::filesystem::path &devDir = {});

} // namespace qvr::platform
