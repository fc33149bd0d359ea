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

/* The --port hint of what answers on the port, as the last comma-separated word. */
struct PortHint {
    const char *word;
    std::int32_t deviceType;
};

constexpr PortHint kPortHints[] = {{"direct", comm::kDeviceTypeDisplay}, {"printer", comm::kDeviceTypePrinter}};

/* Takes a trailing hint off the switch's text; kDeviceTypeUnknown when there is none. */
std::int32_t takeHint(std::string &portSwitch)
{
    const std::size_t comma = portSwitch.rfind(',');
    if (comma == std::string::npos)
        return comm::kDeviceTypeUnknown;
    for (const PortHint &hint : kPortHints) {
        if (portSwitch.compare(comma + 1, std::string::npos, hint.word) == 0) {
            portSwitch.erase(comma);
            return hint.deviceType;
        }
    }
    return comm::kDeviceTypeUnknown;
}

bool knownDeviceType(std::int32_t type)
{
    return type == comm::kDeviceTypeDisplay || type == comm::kDeviceTypePrinter;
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
        expected_ = knownDeviceType(port_.DeviceType) ? port_.DeviceType : comm::kDeviceTypeUnknown;
        port_.DeviceType = comm::kDeviceTypeUnknown;
        return kExitOk;
    }

    std::string portSwitch = options_.port;
    expected_ = takeHint(portSwitch);
    hinted_ = expected_ != comm::kDeviceTypeUnknown;
    shell::CExtCommandLineInfo switches;
    switches.ParseParam(u"-p" + platform::utf8ToUtf16(portSwitch));
    const int type = switches.PortType();
    if (switches.GetLaunchMode() != shell::CExtCommandLineInfo::kLaunchPort || type < 0 ||
        switches.PortName().empty()) {
        error = "--port takes TYPE,NAME[,SPEED,PARITY,DATABITS][,direct|printer] with TYPE one of COM, LPT, USB, "
                "NET, BT";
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
        recall();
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
        recall();
        return kExitOk;
    }
    error = std::string("no ") + portKindName(type) + " port \"" + platform::utf16ToUtf8(name) +
            "\" on this machine (qvrctl ports lists them)";
    return kExitFailed;
}

/* Without a hint, what answered on the port when it was last used is expected there again. */
void DeviceSession::recall()
{
    comm::PortRecord saved = comm::freshPortRecord();
    if (!hinted_ && communicator_.ReloadSavedPort(&port_, &saved) >= 0 && knownDeviceType(saved.DeviceType))
        expected_ = saved.DeviceType;
}

/* One way of reaching the display. Through a printer the port dialog's probe is used; it does not
 * touch the display. The display itself is probed with the dialog's re-initialisation, or, keeping
 * what it shows, by asking its model name alone. */
int DeviceSession::probeAs(std::int32_t deviceType, Screen screen)
{
    port_.DeviceType = deviceType;
    if (deviceType == comm::kDeviceTypePrinter || screen == Screen::Reset)
        return manager_.IdentifyDevice(&port_);
    communicator_.SelectPort(&port_);
    int r = manager_.OpenDevice();
    if (r == app::kResultOk) {
        std::u16string name;
        r = manager_.ReadDeviceModelName(name);
    }
    manager_.CloseDevice();
    return r;
}

/* The expected way first (a hint is the only one tried); a port not known yet as the port dialog
 * tries it: the display itself, then a printer with the display behind it. */
int DeviceSession::probe(Screen screen)
{
    if (hinted_)
        return probeAs(expected_, screen);
    const std::int32_t first = expected_ == comm::kDeviceTypePrinter ? comm::kDeviceTypePrinter : comm::kDeviceTypeDisplay;
    const int r = probeAs(first, screen);
    if (r == app::kResultOk)
        return r;
    return probeAs(first == comm::kDeviceTypeDisplay ? comm::kDeviceTypePrinter : comm::kDeviceTypeDisplay, screen);
}

/* Keeps what answered in the saved-port list, with the model name where the record has no device
 * name yet (as the port dialog fills it), so the next run tries it first. */
void DeviceSession::remember()
{
    // An open that had to switch the USB class left the class that worked on the selected port.
    comm::PortRecord selected = comm::freshPortRecord();
    if (port_.PortType == comm::kPortUsb && communicator_.GetSelectedPort(&selected) == app::kResultOk &&
        comm::portTextView(selected.PortInfo) == comm::portTextView(port_.PortInfo))
        port_.USBClass = selected.USBClass;
    comm::PortRecord saved = comm::freshPortRecord();
    const int index = communicator_.ReloadSavedPort(&port_, &saved);
    // A USB entry is found by its device name, a Bluetooth port's is the device's own.
    const bool namedByDevice = port_.PortType == comm::kPortUsb || port_.PortType == comm::kPortBluetooth;
    if (!namedByDevice && comm::portTextView(port_.DeviceName).empty())
        comm::setPortText(port_.DeviceName, model_);
    if (index < 0)
        communicator_.AddSavedPort(&port_);
    else if (saved.DeviceType != port_.DeviceType || saved.USBClass != port_.USBClass ||
             comm::portTextView(saved.DeviceName) != comm::portTextView(port_.DeviceName))
        communicator_.UpdateSavedPort(index, &port_);
}

int DeviceSession::identify(Screen screen)
{
    int r = probe(screen);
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
    if (r == app::kResultOk)
        remember();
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

void DeviceSession::waitIfRestarting(int result)
{
    // An open port stays open: opening it again would discard what is still on its way out.
    if (result == app::kResultNotImplemented || (!open_ && begin() != app::kResultOk)) {
        end();
        return;
    }
    engine().SetTimeout(app::kDisplayRestartAskTimeoutMs);
    char name[app::kDisplayInformationSize] = {};
    const bool answers = engine().GetDisplayInformation('C', name, sizeof name) == app::kResultOk;
    engine().SetTimeout(-1);
    if (!answers)
        app::waitForDisplayRestart(engine(), app::kDisplayRestartTime, app::RestartWait::UntilAnswered);
    applyTimeout();
    end();
}

int connectSession(DeviceSession &session, const std::string &command, const char *usage,
                   const GlobalOptions &options, DeviceSession::Screen screen)
{
    std::string error;
    const int resolved = session.resolvePort(error);
    if (resolved == kExitUsage)
        return reportUsage(error, usage);
    if (resolved != kExitOk)
        return reportFailure(options, command, app::kResultCommFailed, error);
    const int r = session.identify(screen);
    if (r != app::kResultOk)
        return reportFailure(options, command, r, session.describe(r));
    return kExitOk;
}

std::string DeviceSession::describe(int code)
{
    std::string text = resultMessage(code);
    if (code == app::kResultPortInUse || code == app::kResultCommFailed) {
        const std::string cause =
            openFailureMessage(communicator_.LastOpenErrorNumber(), communicator_.LastOpenError(), portLabel());
        if (!cause.empty())
            text = cause;
    } else if (code == kResultUnknownModel && !model_.empty()) {
        text = "unknown model \"" + model_ + "\": this program has no model information for it";
    }
    return text + " (result " + std::to_string(code) + ")";
}

std::string DeviceSession::describeInterrupted(int code, const std::string &again)
{
    if (code == app::kResultRefused)
        return "the display on the " + portLabel() +
               " refused the data it was sent and keeps what it had: check that the file was made from a display "
               "of this model, then " +
               again + " (result " + std::to_string(code) + ")";
    // The library reports a connection that broke under a read or a write as a failure of its own.
    if (code != app::kResultNotImplemented)
        return describe(code);
    return "the connection to the display on the " + portLabel() +
           " was lost; the display may hold part of the data: check the connection, then " + again + " (result " +
           std::to_string(code) + ")";
}

std::string DeviceSession::portLabel() const
{
    return std::string(portKindName(port_.PortType)) + " port " + platform::utf16ToUtf8(portKey(port_, port_.PortType));
}

} // namespace qvr::cli
