#include "cli/device_session.h"

#include "app/engine/display_restart.h"
#include "app/engine/result_codes.h"
#include "app/shell/command_line.h"
#include "cli/command_output.h"
#include "cli/result_messages.h"
#include "platform/folders.h"
#include "platform/utf.h"

namespace qvr::cli {

namespace {

/* Where the model information names the printer's display support key. */
constexpr const char *kSupportKeyPath = "QV/Printer/RTCSupport";

const char *portKindName(int type)
{
    switch (type) {
    case comm::kPortSerial: return "serial";
    case comm::kPortParallel: return "parallel";
    case comm::kPortUsb: return "USB";
    case comm::kPortNetwork: return "network";
    case comm::kPortBluetooth: return "Bluetooth";
    }
    return "?";
}

/* The field a port's NAME is compared with, as in the port dialog. */
std::u16string_view portKey(const comm::PortRecord &record, int type)
{
    if (type == comm::kPortUsb)
        return comm::portTextView(record.PortInfo);
    if (type == comm::kPortBluetooth)
        return comm::portTextView(record.BtAddress);
    return comm::portTextView(record.PortName);
}

} // namespace

DeviceSession::DeviceSession(const GlobalOptions &options) : options_(options)
{
    manager_.AttachCommunicator(&communicator_);
    models_.SetModelFolder(platform::utf8ToUtf16(platform::programDir().string()));
    applyTimeout();
}

DeviceSession::~DeviceSession()
{
    end();
}

void DeviceSession::applyTimeout()
{
    if (options_.timeoutMs > 0)
        manager_.displayEngine().SetTimeout(options_.timeoutMs);
}

int DeviceSession::resolvePort(std::string &error)
{
    if (options_.port.empty()) {
        app::PortList saved;
        if (communicator_.GetSavedPorts(saved) != app::kResultOk || saved.empty()) {
            error = "no port given and no saved port: use --port TYPE,NAME (qvrctl ports lists them)";
            return kExitUsage;
        }
        port_ = saved.front();
        port_.DeviceType = comm::kDeviceTypeUnknown;
        return kExitOk;
    }

    shell::CExtCommandLineInfo switches;
    switches.ParseParam(u"-p" + platform::utf8ToUtf16(options_.port));
    const int type = switches.PortType();
    if (switches.GetLaunchMode() != shell::CExtCommandLineInfo::kLaunchPort || type < 0 ||
        switches.PortName().empty()) {
        error = "--port takes TYPE,NAME[,SPEED,PARITY,DATABITS] with TYPE one of COM, LPT, USB, NET, BT";
        return kExitUsage;
    }
    const std::u16string &name = switches.PortName();

    if (type == comm::kPortNetwork) {
        // The address names the device; a network search would only add its MAC address.
        port_ = comm::freshPortRecord();
        comm::setPortText(port_.PortTypeName, std::u16string_view(u"NET"));
        comm::setPortText(port_.PortName, name);
        port_.PortType = comm::kPortNetwork;
        port_.DeviceType = comm::kDeviceTypeUnknown;
        return kExitOk;
    }

    app::PortList ports;
    communicator_.EnumeratePorts(type, ports);
    for (const comm::PortRecord &record : ports) {
        if (portKey(record, type) != name)
            continue;
        port_ = record;
        if (type == comm::kPortSerial) {
            port_.SerialSpeed = switches.SerialSpeed();
            port_.SerialParity = switches.SerialParity();
            port_.SerialDataLength = switches.SerialDataLength();
        }
        port_.DeviceType = comm::kDeviceTypeUnknown;
        return kExitOk;
    }
    error = std::string("no ") + portKindName(type) + " port \"" + platform::utf16ToUtf8(name) +
            "\" on this machine (qvrctl ports lists them)";
    return kExitFailed;
}

/* The port dialog's probe: a port not known yet is tried as the display itself, then as a printer
 * with the display behind it. */
int DeviceSession::probe()
{
    if (port_.DeviceType == comm::kDeviceTypeUnknown || port_.DeviceType == comm::kDeviceTypeNoDevice) {
        port_.DeviceType = comm::kDeviceTypeDisplay;
        const int r = manager_.IdentifyDevice(&port_);
        if (r == app::kResultOk)
            return r;
        port_.DeviceType = comm::kDeviceTypePrinter;
    }
    return manager_.IdentifyDevice(&port_);
}

int DeviceSession::identify()
{
    int r = probe();
    if (r != app::kResultOk)
        return r;
    r = manager_.OpenDevice();
    if (r != app::kResultOk)
        return r;
    std::u16string name;
    r = manager_.ReadDeviceModelName(name);
    if (r == app::kResultOk) {
        model_ = platform::utf16ToUtf8(name);
        if (!models_.IsKnownModel(name)) {
            r = kResultUnknownModel;
        } else {
            models_.StripVariant(name);
            models_.SelectModel(name);
            char key[256] = {};
            models_.GetValueText(kSupportKeyPath, key, sizeof key, nullptr, 0);
            manager_.SetSupportKey(key);
            if (port_.DeviceType == comm::kDeviceTypePrinter && !manager_.CheckDisplaySupport())
                r = kResultNoDisplaySupport;
        }
    }
    manager_.CloseDevice();
    return r;
}

int DeviceSession::begin()
{
    int r = manager_.OpenDevice();
    if (r != app::kResultOk)
        return r;
    open_ = true;
    return manager_.RouteToDisplay(true);
}

void DeviceSession::end()
{
    if (!open_)
        return;
    manager_.RouteToDisplay(false);
    manager_.CloseDevice();
    open_ = false;
}

int DeviceSession::waitForRestart()
{
    int r = begin();
    if (r == app::kResultOk) {
        r = app::waitForDisplayRestart(engine(), app::kDisplayRestartTime, app::RestartWait::UntilAnswered);
        applyTimeout();
    }
    end();
    return r;
}

int connectSession(DeviceSession &session, const std::string &command, const char *usage,
                   const GlobalOptions &options)
{
    std::string error;
    const int resolved = session.resolvePort(error);
    if (resolved == kExitUsage)
        return reportUsage(error, usage);
    if (resolved != kExitOk)
        return reportFailure(options, command, app::kResultCommFailed, error);
    const int r = session.identify();
    if (r != app::kResultOk)
        return reportFailure(options, command, r, session.describe(r));
    return kExitOk;
}

std::string DeviceSession::describe(int code)
{
    std::string text = resultMessage(code);
    if (code == app::kResultPortInUse || code == app::kResultCommFailed) {
        const std::string cause = openFailureMessage(communicator_.LastOpenError());
        if (!cause.empty())
            text = cause;
    } else if (code == kResultUnknownModel && !model_.empty()) {
        text = "unknown model \"" + model_ + "\": this program has no model information for it";
    }
    return text + " (result " + std::to_string(code) + ")";
}

} // namespace qvr::cli
