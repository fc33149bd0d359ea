// USB port identities from saved port records: any text parses or is refused without harm, and an
// identity that parses names exactly the device it was written for.
#include "comm/rkccc/usb_target.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    auto target = qvr::rkccc::parseUsbPortInfo(text);
    if (!target)
        return 0;
    require(!target->id.empty());
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "usb#vid_%04x&pid_%04x#", target->vendorId, target->productId);
    auto again = qvr::rkccc::parseUsbPortInfo(prefix + target->id);
    require(again && again->vendorId == target->vendorId && again->productId == target->productId &&
            again->id == target->id);
    // The device it names matches, by serial and, for a device without one, by its port path.
    require(qvr::rkccc::isUsbTarget(*target, target->vendorId, target->productId, target->id, "0-0"));
    require(qvr::rkccc::isUsbTarget(*target, target->vendorId, target->productId, "", target->id));
    require(!qvr::rkccc::isUsbTarget(*target, target->vendorId ^ 1, target->productId, target->id, target->id));
    return 0;
}
