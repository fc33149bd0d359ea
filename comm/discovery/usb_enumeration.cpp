/*
 * Builds port records for the display maker's USB devices. enumerateUsbPorts walks the backend's
 * device list and keeps only the devices that pass the vendor and product-family filter.
 * usbPortRecord fills the fixed and descriptor-derived fields of each kept device, then
 * applyProductString sets the name and type fields from its product string.
 */
#include "comm/discovery/usb_enumeration.h"

#include <cstdio>
#include <string_view>

namespace qvr::comm {
namespace {

constexpr std::uint16_t kDisplayMakerVendor = 0xFFA1;

bool isDisplayMakersDevice(const UsbDevice &device)
{
    // The product id's high byte is the family: 0x0E35 gives 0x0E, which is kept when the vendor
    // is 0xFFA1.
    const unsigned family = device.productId >> 8;
    return device.vendorId == kDisplayMakerVendor && (family == 0x02 || family == 0x0E);
}

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

/* The product string names the kind of device: a printer ("RK-"), a display ("QV-") or an
 * interface board ("JX-", "MZ-", "NX-V"). */
void applyProductString(PortRecord &record, const std::string &product)
{
    // Checked in order, so a product holding both "RK-" and "QV-" is taken as a printer. A string
    // matching none leaves these fields zero.
    if (contains(product, "RK-")) {
        setPortText(record.DeviceName, product);
        record.USBIFType = 0;
        record.DeviceType = 0;
    } else if (contains(product, "QV-")) {
        setPortText(record.DeviceName, product);
        record.DeviceType = 2;
    } else if (contains(product, "JX-") || contains(product, "MZ-") || contains(product, "NX-V")) {
        setPortText(record.IFName, product);
        record.USBIFType = 1;
    }
}

PortRecord usbPortRecord(const UsbDevice &device, std::size_t position)
{
    PortRecord record{};
    char text[64];

    setPortText(record.PortTypeName, std::string_view("USB"));
    // Position 7 gives "007". Positions above 999 print more digits.
    std::snprintf(text, sizeof text, "%03zu", position);
    setPortText(record.PortName, std::string_view(text));
    record.PortType = kPortUsb;
    setPortText(record.PortInfo, usbPortInfo(device));
    record.USBClass = device.printerDriverBound ? 0 : 1;

    // bcdUSB 0x0210 reads "USB2.1": the major byte and the tenths digit.
    const unsigned usbRelease = device.usbRelease, deviceRelease = device.deviceRelease;
    std::snprintf(text, sizeof text, "USB%X.%X %s", usbRelease >> 8, (usbRelease >> 4) & 0xF,
                  device.highSpeed ? "HighSpeed" : "FullSpeed");
    setPortText(record.IFExtra, std::string_view(text));
    // bcdDevice 0x0123 reads "1.23": the major byte, then the minor byte as two hex digits.
    std::snprintf(text, sizeof text, "%X.%02X", deviceRelease >> 8, deviceRelease & 0xFF);
    setPortText(record.IFVersion, std::string_view(text));
    setPortText(record.IFSerialNum, device.serialNumber);

    applyProductString(record, device.product);
    return record;
}

} // namespace

std::vector<PortRecord> enumerateUsbPorts(UsbBackend &backend)
{
    std::vector<PortRecord> records;
    for (const UsbDevice &device : backend.devices()) {
        // Kept devices are numbered by records.size() + 1, so skipped devices leave no gaps in the
        // numbering.
        if (isDisplayMakersDevice(device))
            records.push_back(usbPortRecord(device, records.size() + 1));
    }
    return records;
}

} // namespace qvr::comm
