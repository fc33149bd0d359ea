#include "app/ports/port_probe.h"

#include "app/client/icommunicator.h"
#include "app/engine/iqvr_manager.h"
#include "app/engine/result_codes.h"
#include "app/shell/model_info.h"

#include <algorithm>
#include <cctype>

namespace qvr::ports {

namespace {

constexpr int kResultNoDisplay = -1003;
constexpr int kResultDisplayNotSupported = -1103;
constexpr char kRtcSupportKey[] = "QV/Printer/RTCSupport";

bool unknownDeviceType(std::int32_t type)
{
    return type == comm::kDeviceTypeNoDevice || type == comm::kDeviceTypeUnknown;
}

/* The device's model becomes the current model information; the printer's support key is set and,
 * for a display behind a printer, required. */
int identifyModel(const ProbeServices &s, comm::PortRecord &record, bool behindPrinter)
{
    std::u16string name;
    const int read = s.manager->ReadDeviceModelName(name);
    if (read != app::kResultOk)
        return read;
    if (!s.models->IsKnownModel(name))
        return app::kResultUnsupported;
    s.models->StripVariant(name);
    s.models->SelectModel(name);
    if (comm::portTextView(record.DeviceName).empty())
        comm::setPortText(record.DeviceName, std::u16string_view(name));
    char key[260] = {};
    char option[260] = {};
    s.models->GetValueText(kRtcSupportKey, key, sizeof key, option, sizeof option);
    s.manager->SetSupportKey(key);
    if (behindPrinter && !s.manager->CheckDisplaySupport())
        return kResultDisplayNotSupported;
    return app::kResultOk;
}

/* Identifies the device of a port whose device type is unknown: as a display first, then as a
 * printer; the record keeps the type that was tried last. */
int identifyDisplayThenPrinter(const ProbeServices &s, comm::PortRecord &record)
{
    record.DeviceType = comm::kDeviceTypeDisplay;
    const int probe = s.manager->IdentifyDevice(&record);
    if (probe == app::kResultOk)
        return probe;
    record.DeviceType = comm::kDeviceTypePrinter;
    return s.manager->IdentifyDevice(&record);
}

} // namespace

int AcceptanceProbe(const ProbeServices &s, comm::PortRecord &record)
{
    if (!s.manager || !s.models)
        return app::kResultInvalid;
    int probe;
    if (unknownDeviceType(record.DeviceType)) {
        probe = identifyDisplayThenPrinter(s, record);
    } else {
        probe = s.manager->IdentifyDevice(&record);
    }
    if (probe != app::kResultOk)
        return app::kResultCommFailed;

    const int opened = s.manager->OpenDevice();
    if (opened != app::kResultOk) {
        s.manager->CloseDevice();
        return opened;
    }
    const int result = identifyModel(s, record, record.DeviceType == comm::kDeviceTypePrinter);
    s.manager->CloseDevice();
    return result;
}

int PortTestProbe(const ProbeServices &s, comm::PortRecord &record)
{
    if (!s.manager || !s.models || !s.communicator)
        return app::kResultInvalid;
    // Enumerated serial, parallel and Bluetooth ports come with an unknown device type (-1): they
    // are tried as a display first, like type 3, or a display on them could never be added.
    int probe;
    if (unknownDeviceType(record.DeviceType)) {
        probe = identifyDisplayThenPrinter(s, record);
    } else {
        probe = s.manager->IdentifyDevice(&record);
        if (probe == app::kResultUnsupported)
            return probe;
    }
    if (probe != app::kResultOk)
        return app::kResultCommFailed;

    const int opened = s.communicator->Open(0);
    if (opened != app::kResultOk) {
        s.communicator->Close();
        return opened;
    }
    const int result = identifyModel(s, record, !s.manager->IsDirectConnection());
    s.communicator->Close();
    return result;
}

std::int32_t FailureMessageId(int code)
{
    switch (code) {
    case kResultDisplayNotSupported:
        return 5;
    case app::kResultUnsupported:
        return 2;
    case kResultNoDisplay:
        return 3;
    case app::kResultNothing:
        return 4;
    default:
        return 1;
    }
}

std::int32_t OpenErrorMessageId(const std::string &error)
{
    std::string lower(error);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto has = [&lower](const char *part) { return lower.find(part) != std::string::npos; };
    if (has("permission denied") || has("eacces") || has("operation not permitted"))
        return 60;
    if (has("busy") || has("in use") || has("ebusy") || has("locked"))
        return 61;
    if (has("no such file") || has("no such device") || has("does not exist") || has("no device is assigned") || has("enoent") || has("enodev") || has("enxio"))
        return 62;
    return 0;
}

} // namespace qvr::ports
