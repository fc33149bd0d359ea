/*
 * Gathers a display identity for the interface at ip under one module lock, starting with the
 * identity query. When that query fails, the result stays default-constructed with
 * identityAnswered unset. After a successful query it formats the MAC and both versions and
 * chooses a display name from the hardware version and the wireless flag. The device's own name is
 * asked for only for older wireless interfaces. Last it records whether the settings query
 * answered, and the settings themselves are discarded.
 */
#include "comm/nwc/nwc_identify.h"

#include "comm/public/nwc.h"
#include "comm/nwc/nwc_device_class.h"
#include "comm/nwc/nwc_queries.h"
#include "comm/nwc/nwc_state.h"

#include <cstdio>
#include <cstring>

namespace qvr::comm::nwc {
namespace {

constexpr std::uint16_t kBuiltInVersion = 0x1400;

/* The device's name as text: up to the first NUL of its 32 bytes; anything but printable ASCII
 * shows as '?', so the result is always valid UTF-8. */
std::string nameText(const char (&raw)[32])
{
    std::string text;
    for (char c : raw) {
        if (c == '\0')
            break;
        text += (c >= 0x20 && c <= 0x7E) ? c : '?';
    }
    return text;
}

std::string macText(const Mac &mac)
{
    char text[18];
    // 17 characters plus NUL fit text[18], as in 00:1A:2B:3C:4D:5E.
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

} // namespace

std::string versionText(std::uint16_t version)
{
    char text[8];
    // The high byte is printed in hex without padding and the low byte as two hex digits: 0x1400
    // gives "14.00" and 0x0105 gives "1.05". "FF.FF" plus NUL fits text[8].
    std::snprintf(text, sizeof text, "%X.%02X", version >> 8, version & 0xFF);
    return text;
}

std::string interfaceName(std::uint16_t hwVersion, bool wireless, const std::string *rxName)
{
    if (wireless) {
        // A hardware version from kBuiltInVersion up selects the built-in names for both wireless
        // and wired interfaces.
        if (hwVersion >= kBuiltInVersion)
            return "Wi-Fi I/F";
        // Below the threshold the device's own name is preferred when it was fetched and is not
        // empty; otherwise a series name is used.
        return (rxName && !rxName->empty()) ? *rxName : "NX-W Series";
    }
    switch (hwVersion) {
    case 0x0100:
        return "NX-KA";
    case 0x0200:
        return "NX-KB";
    case 0x0300:
        return "NX-KC";
    case 0x0400:
        return "NX-KD";
    default:
        // An unlisted wired version below the threshold gets the series name and from the
        // threshold up the built-in name. For example, 0x0500 gives the series name and 0x1500
        // gives the built-in one.
        return hwVersion < kBuiltInVersion ? "NX-K Series" : "Built-in Ethernet I/F";
    }
}

InterfaceIdentity identifyInterface(std::uint32_t ip)
{
    ModuleLock lock;
    ModuleState &state = lock.state();
    InterfaceIdentity result;

    NicInfo nic{};
    if (getNicInfo(state, ip, &nic) != NWC_OK)
        return result;
    result.identityAnswered = true;
    Mac mac;
    std::memcpy(mac.data(), nic.mac, mac.size());
    result.portInfo = macText(mac);
    result.ifVersion = versionText(nic.hwVersion);
    result.ifSoftVer = versionText(nic.swVersion);

    bool wireless = nic.wireless == 1;
    // The name request is made only in the one case where interfaceName reads it. If the request
    // fails, a null pointer is passed and the series name is used.
    if (wireless && nic.hwVersion < kBuiltInVersion) {
        char raw[32] = {};
        std::string name;
        bool named = getRxName(state, ip, raw) == NWC_OK;
        if (named)
            name = nameText(raw);
        result.ifName = interfaceName(nic.hwVersion, wireless, named ? &name : nullptr);
    } else {
        result.ifName = interfaceName(nic.hwVersion, wireless, nullptr);
    }

    TcpIpSettings tcp{};
    WirelessSettings wl{};
    // tcp and wl are scratch; only the success of the query is kept.
    result.settingsAnswered = getSettings(state, ip, nullptr, &tcp, &wl) == NWC_OK;
    return result;
}

} // namespace qvr::comm::nwc
