/*
 * Runs the device commands that each do one short piece of work. runDeviceCommand answers --help
 * from kHelp and sends ports, identify, info and current-settings to their own runners. Every
 * other name goes with its arguments to parseWritingCommand, whose write function runs inside
 * runOnDisplay. Each runner that talks to the display builds a DeviceSession, connects it with
 * connectSession, keeps engine calls between begin and end, and ends through reportSuccess or
 * reportFailure. kHelp both lists the names isDeviceCommand accepts and supplies their usage text.
 */
#include "cli/device_commands.h"

#include "app/engine/result_codes.h"
#include "cli/command_output.h"
#include "cli/device_session.h"
#include "cli/writing_command.h"

#include "platform/terminal_keys.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace qvr::cli {

namespace {

struct CommandHelp {
    const char *name;
    const char *usage;
};

// A command missing here is refused by isDeviceCommand and has an empty usage text, even if
// runDeviceCommand could run it.
constexpr CommandHelp kHelp[] = {
    {"ports", "usage: qvrctl ports [serial|parallel|usb|net|bt]\n"
              "  Lists the machine's ports of one kind (without a kind: serial, parallel and USB) and the\n"
              "  saved ports. A network search broadcasts for a few seconds.\n"},
    {"identify", "usage: qvrctl --port TYPE,NAME identify\n"
                 "  Probes the port as the port dialog does: the display itself first, then a receipt printer\n"
                 "  with the display behind it; prints the model and the connection (direct or printer).\n"},
    {"info", "usage: qvrctl --port TYPE,NAME info\n"
             "  The display's firmware version, model, serial number and language (firmware, serial number\n"
             "  and language only over a direct connection).\n"},
    {"text", "usage: qvrctl --port TYPE,NAME text [--newline] TEXT\n"
             "  Shows TEXT on the display, followed by a line break with --newline.\n"},
    {"selftest", "usage: qvrctl --port TYPE,NAME selftest\n  Starts the display's self-test.\n"},
    {"slideshow", "usage: qvrctl --port TYPE,NAME slideshow run|stop\n  Starts or stops the slideshow.\n"},
    {"current-settings", "usage: qvrctl --port TYPE,NAME current-settings [first|previous|next|last]\n"
                         "  Makes the display show a page of its own current settings: first and last open them,\n"
                         "  previous and next step on from the page shown (in later runs too). Without a step the\n"
                         "  port stays open and the keys f, p, n and l step until q (or the end of the input).\n"},
};

struct PortKind {
    const char *name;
    int type;
};

// The words "ports" accepts, mapped to port types. Without a word only serial, parallel and USB
// are listed, so network and Bluetooth searches happen only when asked for.
constexpr PortKind kPortKinds[] = {
    {"serial", comm::kPortSerial}, {"parallel", comm::kPortParallel}, {"usb", comm::kPortUsb},
    {"net", comm::kPortNetwork},   {"bt", comm::kPortBluetooth},
};

/* A step through the display's settings pages. first and last open them afresh (re-initialising
 * the display as the current settings dialog does on opening); previous and next move on from the
 * page the display shows, so nothing may reset it before them. */
struct SettingsStep {
    const char *name;
    std::uint8_t step;
    bool opens;
};

// The step codes go to ShowCurrentSettings as they stand. stepInteractively matches a key against
// the first letter of each name, so the names must start with different letters, and none with q,
// which quits.
constexpr SettingsStep kSettingsSteps[] = {
    {"first", 0x00, true}, {"previous", 0xFF, false}, {"next", 0x01, false}, {"last", 0x80, true}};

/* What answered on a port when it was last used: "direct", "printer", or empty while not known. */
const char *connectionName(const comm::PortRecord &record)
{
    // Any other device type gives an empty name, which portLine tests by its first character and
    // the JSON shows as an empty string.
    switch (record.DeviceType) {
    case comm::kDeviceTypeDisplay: return "direct";
    case comm::kDeviceTypePrinter: return "printer";
    default: return "";
    }
}

picojson::value portJson(const comm::PortRecord &record)
{
    picojson::object port;
    port["connection"] = picojson::value(connectionName(record));
    port["type"] = picojson::value(comm::portTextUtf8(record.PortTypeName));
    port["name"] = picojson::value(comm::portTextUtf8(record.PortName));
    port["device"] = picojson::value(comm::portTextUtf8(record.DeviceName));
    port["info"] = picojson::value(comm::portTextUtf8(record.PortInfo));
    port["bt_address"] = picojson::value(comm::portTextUtf8(record.BtAddress));
    return picojson::value(port);
}

std::string portLine(const comm::PortRecord &record)
{
    // Fields are joined with two spaces and empty ones are left out. A record with a type, a name
    // and a display behind it prints as "TYPE NAME  (direct)".
    std::string line = comm::portTextUtf8(record.PortTypeName) + " " + comm::portTextUtf8(record.PortName);
    for (const comm::PortText *field : {&record.DeviceName, &record.PortInfo, &record.BtAddress}) {
        const std::string text = comm::portTextUtf8(*field);
        if (!text.empty())
            line += "  " + text;
    }
    if (*connectionName(record) != '\0')
        line += std::string("  (") + connectionName(record) + ")";
    return line;
}

int runPorts(const std::vector<std::string> &args, const GlobalOptions &options)
{
    std::vector<int> types;
    // One word must name a kind. An unknown word, or more than one word, leaves types empty, which
    // is the usage error below.
    if (args.empty()) {
        types = {comm::kPortSerial, comm::kPortParallel, comm::kPortUsb};
    } else if (args.size() == 1) {
        for (const PortKind &kind : kPortKinds)
            if (args[0] == kind.name)
                types.push_back(kind.type);
    }
    if (types.empty())
        return reportUsage("unknown port kind", deviceCommandUsage("ports"));

    DeviceSession session(options);
    app::PortList found;
    for (int type : types) {
        app::PortList ports;
        // Kinds are listed in turn, and the first failure ends the command without printing the
        // ports already found.
        const int r = session.communicator().EnumeratePorts(type, ports);
        if (r != app::kResultOk)
            return reportFailure(options, "ports", r, session.describe(r));
        found.insert(found.end(), ports.begin(), ports.end());
    }
    app::PortList saved;
    // Its result is not checked, so a failure here still ends in success, listing whatever saved
    // holds.
    session.communicator().GetSavedPorts(saved);

    std::string text;
    picojson::array foundJson, savedJson;
    for (const comm::PortRecord &record : found) {
        // Found and saved ports share one text, with saved ones marked "saved: ". The JSON keeps
        // them apart as "ports" and "saved".
        text += (text.empty() ? "" : "\n") + portLine(record);
        foundJson.push_back(portJson(record));
    }
    for (const comm::PortRecord &record : saved) {
        text += (text.empty() ? "" : "\n") + ("saved: " + portLine(record));
        savedJson.push_back(portJson(record));
    }
    return reportSuccess(options, "ports", app::kResultOk, text,
                         {{"ports", picojson::value(foundJson)}, {"saved", picojson::value(savedJson)}});
}

int runIdentify(const GlobalOptions &options)
{
    DeviceSession session(options);
    if (const int status = connectSession(session, "identify", deviceCommandUsage("identify"), options); status != kExitOk)
        return status;
    // connectSession has already probed the port and read the model, so identify needs no begin or
    // end.
    const char *connection = session.direct() ? "direct" : "printer";
    return reportSuccess(options, "identify", app::kResultOk,
                         session.model() + " (" + (session.direct() ? "direct" : "through a printer") + ")",
                         {{"model", picojson::value(session.model())}, {"connection", picojson::value(connection)}});
}

int runInfo(const GlobalOptions &options)
{
    DeviceSession session(options);
    if (const int status = connectSession(session, "info", deviceCommandUsage("info"), options); status != kExitOk)
        return status;
    struct Item {
        const char *name;
        std::uint8_t type;
        std::string value;
    };
    // Fixed order: the text and the JSON read the values by index 0 to 2, so firmware, serial and
    // language must stay in these places.
    Item items[] = {{"firmware", 'A', {}}, {"serial", 'D', {}}, {"language", 'E', {}}};
    // Over a printer no information is asked for, so firmware, serial number and language report
    // empty and only the model is filled.
    if (session.direct()) {
        int r = session.begin();
        if (r != app::kResultOk) {
            // end runs even though begin failed, since begin may have opened the device before
            // routing failed.
            session.end();
            return reportFailure(options, "info", r, session.describe(r));
        }
        for (Item &item : items) {
            char buffer[app::kDisplayInformationSize] = {};
            // A type the display does not answer shows as empty, as in the window's header.
            if (session.engine().GetDisplayInformation(item.type, buffer, sizeof buffer) == app::kResultOk)
                item.value.assign(buffer, strnlen(buffer, sizeof buffer));
        }
        session.end();
    }
    const std::string text = "model: " + session.model() + "\nfirmware: " + items[0].value +
                             "\nserial number: " + items[1].value + "\nlanguage: " + items[2].value;
    return reportSuccess(options, "info", app::kResultOk, text,
                         {{"firmware", picojson::value(items[0].value)},
                          {"model", picojson::value(session.model())},
                          {"serial", picojson::value(items[1].value)},
                          {"language", picojson::value(items[2].value)},
                          {"connection", picojson::value(session.direct() ? "direct" : "printer")}});
}

/* The page pattern around one piece of engine work. */
int runOnDisplay(const std::string &command, const GlobalOptions &options,
                 const std::function<int(app::IQVREngine &)> &work,
                 DeviceSession::Screen screen = DeviceSession::Screen::Reset)
{
    // The screen argument reaches identification: Keep probes without re-initialising the display,
    // so the page it shows survives.
    DeviceSession session(options);
    if (const int status = connectSession(session, command, deviceCommandUsage(command), options, screen);
        status != kExitOk)
        return status;
    int r = session.begin();
    if (r == app::kResultOk)
        r = work(session.engine());
    // end runs whether begin or the work failed, and before the report, so the port is closed
    // first.
    session.end();
    if (r != app::kResultOk)
        return reportFailure(options, command, r, session.describe(r));
    return reportSuccess(options, command, r, {});
}

/* The settings pages with the port held open: the display opens them at the first page, then each
 * key steps (f first, p previous, n next, l last) until q, Ctrl-C, Ctrl-D or the end of the input.
 * A failed step is reported and the stepping goes on, as in the current settings dialog. */
int stepInteractively(const GlobalOptions &options)
{
    const std::string command = "current-settings";
    DeviceSession session(options);
    if (const int status = connectSession(session, command, deviceCommandUsage(command), options); status != kExitOk)
        return status;
    // Opening re-initialises the display and shows the first page. A failure here ends the
    // command, unlike failures of the steps that follow.
    int r = session.begin();
    if (r == app::kResultOk)
        r = session.engine().InitializeDisplay();
    if (r == app::kResultOk)
        r = session.engine().ShowCurrentSettings(kSettingsSteps[0].step);
    if (r != app::kResultOk) {
        session.end();
        return reportFailure(options, command, r, session.describe(r));
    }
    platform::TerminalKeys keys(STDIN_FILENO);
    if (keys.interactive())
        std::fputs("keys: f first, p previous, n next, l last, q quit\n", stderr);
    // The count starts at 1 for the opening page already shown.
    int steps = 1;
    int failures = 0;
    // Any other key matches no step and is neither counted nor reported.
    for (std::optional<char> key = keys.next(); key && *key != 'q' && *key != 0x03 && *key != 0x04; key = keys.next()) {
        for (const SettingsStep &step : kSettingsSteps) {
            if (*key != step.name[0])
                continue;
            ++steps;
            // A failed step is counted and reported on standard error, but the loop goes on.
            if (const int shown = session.engine().ShowCurrentSettings(step.step); shown != app::kResultOk) {
                ++failures;
                std::fprintf(stderr, "qvrctl: %s %s: %s\n", command.c_str(), step.name, session.describe(shown).c_str());
            }
        }
    }
    session.end();
    // The result is always kResultOk, even after failed steps; with --json, steps and failed_steps
    // give the counts.
    return reportSuccess(options, command, app::kResultOk, {},
                         {{"steps", jsonNumber(steps)}, {"failed_steps", jsonNumber(failures)}});
}

int runCurrentSettings(const std::vector<std::string> &args, const GlobalOptions &options)
{
    if (args.empty())
        return stepInteractively(options);
    for (const SettingsStep &step : kSettingsSteps) {
        // A step word must stand alone, so "next" followed by anything is a usage error.
        if (args.size() == 1 && args[0] == step.name) {
            const std::uint8_t code = step.step;
            // previous and next connect with Screen::Keep and skip InitializeDisplay, so they step
            // on from the page left by an earlier run.
            if (!step.opens)
                return runOnDisplay(
                    "current-settings", options, [code](app::IQVREngine &engine) { return engine.ShowCurrentSettings(code); },
                    DeviceSession::Screen::Keep);
            // first and last use the default Reset probe and then re-initialise the display before
            // showing the page.
            return runOnDisplay("current-settings", options, [code](app::IQVREngine &engine) {
                const int r = engine.InitializeDisplay();
                return r == app::kResultOk ? engine.ShowCurrentSettings(code) : r;
            });
        }
    }
    return reportUsage("current-settings takes first, previous, next, last or no step",
                       deviceCommandUsage("current-settings"));
}

} // namespace

bool isDeviceCommand(const std::string &name)
{
    for (const CommandHelp &help : kHelp)
        if (name == help.name)
            return true;
    return false;
}

const char *deviceCommandUsage(const std::string &name)
{
    for (const CommandHelp &help : kHelp)
        if (name == help.name)
            return help.usage;
    // An unknown name gives an empty usage text.
    return "";
}

int runDeviceCommand(const std::string &name, const std::vector<std::string> &args, const GlobalOptions &options)
{
    // --help counts here only as the first argument, where batch commands look for it as the last.
    if (!args.empty() && args[0] == "--help") {
        std::fputs(deviceCommandUsage(name), stdout);
        return kExitOk;
    }
    if (name == "ports")
        return runPorts(args, options);
    if (name == "identify" || name == "info") {
        // identify and info take no words at all; any argument is a usage error.
        if (!args.empty())
            return reportUsage(name + " takes no arguments", deviceCommandUsage(name));
        return name == "identify" ? runIdentify(options) : runInfo(options);
    }
    if (name == "current-settings")
        return runCurrentSettings(args, options);

    // The name is put back in front because parseWritingCommand is given the whole command,
    // starting at its name.
    std::vector<std::string> words = {name};
    words.insert(words.end(), args.begin(), args.end());
    std::string usage;
    const std::optional<WritingCommand> command = parseWritingCommand(words, usage);
    if (!command)
        return reportUsage(usage, deviceCommandUsage(name));
    // Writing commands run with the default Screen::Reset.
    return runOnDisplay(command->name, options, command->write);
}

} // namespace qvr::cli
