/*
 * Maps a device name to model flags by ordered pattern tests, then turns four status bytes into
 * one status code by testing bits in a fixed priority order, with the near-end and end masks
 * picked by the printer-series switch or the model flags.
 */
#include "comm/link/status_translation.h"

#include "comm/public/device_status.h"

namespace qvr::comm {

ModelFlags modelFlagsOf(std::u16string_view name)
{
    ModelFlags flags;
    auto contains = [name](std::u16string_view part) { return name.find(part) != std::u16string_view::npos; };
    if (name.empty())
        return flags;
    // The tests run in order and the first hit wins: a name starting "RK-W" that also contains
    // "RK-MA" gets only hFamily, and "RK-LA" is matched only as the whole name.
    if (name == u"RK-LA") {
        flags.realTimeStatus = false;
    } else if (name.starts_with(u"RK-W")) {
        flags.hFamily = true;
    } else if (contains(u"RK-MA") || contains(u"RK-MB") || contains(u"RK-NA") || contains(u"RK-NB") ||
               contains(u"RK-NC") || contains(u"RK-ND")) {
        flags.inkStatus = true;
    } else if (contains(u"RK-VA")) {
        flags.batteryStatus = true;
    } else if (contains(u"RK-VB")) {
        flags.batteryStatus = true;
        flags.extendedStatus = true;
    } else if (contains(u"RK-VC")) {
        flags.batteryStatus = true;
    } else if (contains(u"RK-XA") || contains(u"RK-XB")) {
        flags.realTimeStatus = false;
    }
    return flags;
}

std::int32_t translateStatus(const std::uint8_t status[4], bool printerSeries, const ModelFlags &flags)
{
    if (!status)
        return kStatusReady;
    const std::uint8_t *s = status;
    std::uint8_t nearEnd = 0x03;
    std::uint8_t end = 0x0C;
    if (printerSeries) {
        nearEnd = 0x02;
        end = 0x08;
    } else if (flags.hFamily) {
        nearEnd = 0x01;
        end = 0x04;
    }
    const bool extended = flags.extendedStatus;
    // Example with default masks: bytes {0,0,0x01,0} give near-end through mask 0x03 and no later
    // test fires, so the result is kStatusNearEnd; with printerSeries the mask is 0x02 and the
    // same bytes give kStatusReady.
    std::int32_t base = (s[2] & nearEnd) ? kStatusNearEnd : kStatusReady;
    if (extended ? (s[3] & 0x01) : ((s[1] & 0x04) && (s[2] & 0x01)))
        base = kStatusByte1Mask04;
    if (s[1] & 0x20)
        return kStatusByte1Mask20;
    if (s[1] & 0x40)
        return kStatusByte1Mask40;
    if (s[0] & 0x20)
        return kStatusByte0Mask20;
    if (s[2] & end)
        return kStatusEnd;
    if (extended && (s[1] & 0x04))
        return kStatusExtendedFault;
    if (s[1] & 0x08)
        return kStatusByte1Mask08;
    if (s[0] & 0x40)
        return kStatusByte0Mask40;
    if (s[0] & 0x08)
        return kStatusOffline;
    return base;
}

std::int32_t translateBattery(std::uint8_t b)
{
    // Bit 0x04 outranks 0x02, then 0x20, then 0x01, so b = 0x06 gives kBatteryMask04.
    return (b & 0x04)   ? kBatteryMask04
           : (b & 0x02) ? kBatteryMask02
           : (b & 0x20) ? kBatteryMask20
           : (b & 0x01) ? kBatteryMask01
                        : kBatteryNoBit;
}

} // namespace qvr::comm
