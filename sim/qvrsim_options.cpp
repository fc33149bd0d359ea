/*
 * Turns the qvrsim command line into QvrsimOptions in two stages. First, each argument is looked
 * up in the kOptions table, its value is taken from `--name=value` or from the next argument, and
 * the entry's apply function checks it and writes it into a Gathered record. Once every argument
 * is in, the checks that span several options run, fault flags are copied into the display and
 * printer options, and memory switches are loaded from a --state-in snapshot. The network
 * configuration responder's interfaces are then assembled, with the shared password filled in
 * where a device named none. scrubPasswords, the usage text and describeInterface serve main's
 * start-up and printing.
 */
#include "sim/qvrsim_options.h"

#include "platform/settings.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string.h>

namespace qvr::sim {
namespace {

// This view comes from a string literal, so data() is null-terminated and can be handed straight
// to strstr.
constexpr std::string_view kPasswordField = "password=";

/* A number in decimal or, with "0x", hexadecimal, at most `max`. */
std::optional<std::uint32_t> parseNumber(std::string_view text, std::uint32_t max)
{
    // The hexadecimal prefix counts only when digits follow it. "0x" alone stays decimal, parses
    // "0", and then fails on the trailing 'x'.
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Rejects an empty text, a value that overflows 32 bits, trailing characters, and anything
    // above `max`. For example, "0x1F" gives 31, "70000" with max 0xFFFF fails, and "-1" or "+5"
    // fail because from_chars takes no sign here.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > max)
        return std::nullopt;
    return value;
}

/* The first line of a password file, read with a bound. */
std::optional<std::string> readPasswordFile(const std::string &path, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the password file " + path;
        return std::nullopt;
    }
    // At most 64 bytes are ever read, however long the file is.
    std::array<char, 64> buffer{};
    in.read(buffer.data(), buffer.size());
    std::string_view text(buffer.data(), static_cast<std::size_t>(in.gcount()));
    std::size_t end = text.find('\n');
    // The first line is complete when a newline lies within the bytes read, or when the file ended
    // before filling the buffer. A file whose first 64 bytes hold no newline therefore counts as
    // too long.
    bool complete = end != std::string_view::npos || text.size() < buffer.size();
    std::string_view line = text.substr(0, end);
    // A CRLF line ending leaves a carriage return, which is stripped so it is not taken as part of
    // the password.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    std::optional<std::string> password;
    if (!complete || line.size() > kNwcMaxPassword)
        error = "the password in " + path + " is longer than 16 characters";
    else
        password.emplace(line);
    // Wipes the stack copy of the password on both the success and the error path. explicit_bzero
    // is used because a plain store to a buffer that is about to die may be optimised away.
    explicit_bzero(buffer.data(), buffer.size());
    return password;
}

// `hasPassword` records whether this device named its own password. Even "password=" with an empty
// value counts, so the shared --password-file is applied only to devices that named none.
struct DeviceOption {
    NwcInterfaceConfig config;
    bool hasPassword = false;
};

/* IP[,FIELD]... as --help describes it. */
std::optional<DeviceOption> parseDevice(std::string_view text, std::string &error)
{
    // The part before the first comma is the address. With no comma, substr takes the whole text
    // and the field loop below never runs.
    std::size_t comma = text.find(',');
    std::string_view addressText = text.substr(0, comma);
    auto address = parseIpv4(addressText);
    if (!address || !isLoopback(*address)) {
        error = "--nwc-device: \"" + std::string(addressText) + "\" is not a loopback IPv4 address";
        return std::nullopt;
    }
    // Fields start from the interface defaults for this address, and each field given overrides
    // one of them.
    DeviceOption device{NwcInterfaceConfig::defaults(*address), false};
    NwcIdentity &id = device.config.state.identity;
    std::string where = "--nwc-device " + formatIpv4(*address) + ": ";

    // Each pass drops the previous field and its comma. A repeated field overwrites the earlier
    // one: "name=A,name=B" leaves B. An empty field, as in a trailing comma, has key "" and is
    // refused as unknown.
    while (comma != std::string_view::npos) {
        text.remove_prefix(comma + 1);
        comma = text.find(',');
        std::string_view field = text.substr(0, comma);
        std::size_t equals = field.find('=');
        std::string_view key = field.substr(0, equals);
        std::string_view value = equals == std::string_view::npos ? std::string_view() : field.substr(equals + 1);
        bool hasValue = equals != std::string_view::npos;
        // A field without '=' yields no number, so a bare "hw" fails. The wireless and extended
        // flags, on the other hand, must come without a value: "wireless=1" is refused.
        auto number = [&](std::uint32_t max) { return hasValue ? parseNumber(value, max) : std::nullopt; };

        bool ok = true;
        if (key == "wireless" && !hasValue) {
            id.wireless = true;
        } else if (key == "extended" && !hasValue) {
            id.extended = true;
        } else if (key == "name" && hasValue) {
            id.name = value;
        } else if (key == "ssid" && hasValue) {
            device.config.state.wireless.ssid = value;
        } else if (key == "rx-name" && hasValue) {
            device.config.state.device.rxName = value;
        } else if ((key == "hw" || key == "sw") && number(0xFFFF)) {
            (key == "hw" ? id.hardwareVersion : id.softwareVersion) = static_cast<std::uint16_t>(*number(0xFFFF));
        } else if (key == "caps" && number(0xFFFFFFFF)) {
            id.capabilities = *number(0xFFFFFFFF);
        } else if (key == "mac" && hasValue && parseMac(value)) {
            id.mac = *parseMac(value);
        } else if (key == "password" && hasValue) {
            device.config.password = value;
            device.hasPassword = true;
        } else if (key == "password-file" && hasValue) {
            auto password = readPasswordFile(std::string(value), error);
            // readPasswordFile has already written its reason into `error`; it only gains the
            // device prefix here.
            if (!password) {
                error = where + error;
                return std::nullopt;
            }
            device.config.password = *password;
            device.hasPassword = true;
        } else {
            ok = false;
        }
        if (!ok) {
            // Only the field's name: its value may be a mistyped password.
            error = where + "bad or unknown field \"" + std::string(key) + "\"";
            return std::nullopt;
        }
    }
    // Checks the interface as a whole once every field is in. Its message gets the same device
    // prefix.
    std::string problem = validateInterfaceConfig(device.config);
    if (!problem.empty()) {
        error = where + problem;
        return std::nullopt;
    }
    return device;
}

// Upper and lower bounds for option values. kLargestMemory is 2^30 bytes (1 GiB), and
// kLongestRestartMs is ten minutes.
constexpr std::size_t kLongestIdentityText = 64;
constexpr std::uint32_t kLargestMemory = 1u << 30;
constexpr std::uint32_t kLongestRestartMs = 600000;
constexpr std::uint32_t kFastestBaud = 4000000;
constexpr std::uint32_t kSlowestBaud = 50;

/* The whole of a file of at most `limit` bytes. */
std::optional<Bytes> readBoundedFile(const std::string &path, std::size_t limit, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    Bytes data;
    std::array<char, 65536> chunk{};
    // Reads in 64 KiB chunks until end of file. The running total is tested before each chunk is
    // appended, so the data never grows past `limit`, while a file of exactly `limit` bytes is
    // accepted.
    while (in) {
        in.read(chunk.data(), chunk.size());
        auto got = static_cast<std::size_t>(in.gcount());
        if (data.size() + got > limit) {
            error = path + " is larger than " + std::to_string(limit) + " bytes";
            return std::nullopt;
        }
        data.insert(data.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    }
    return data;
}

/* What the options gather before the checks that need all of them. */
struct Gathered {
    QvrsimOptions options;
    std::optional<Endpoint> listen;
    std::vector<DeviceOption> devices;
    std::optional<std::string> sharedPassword;
    std::optional<std::string> stateIn;
    bool streamOptionGiven = false; // an option that only a --pty or --tcp device uses
};

/* One option of the command line: its name, whether a value follows, whether only a --pty or --tcp
 * device uses it, and what it does. `apply` receives the value (empty for a flag) and fills `error`
 * with the whole reason when it refuses it. */
struct OptionSpec {
    std::string_view name;
    bool takesValue;
    bool streamOption;
    bool (*apply)(Gathered &, std::string_view value, std::string &error);
};

// Always returns false, so that an apply function can end with `return refuse(...)` and report the
// reason prefixed with the option's name.
bool refuse(std::string &error, std::string_view name, const std::string &why)
{
    error = std::string(name) + ": " + why;
    return false;
}

// Adds a lower bound to parseNumber's upper one. For example, numberIn("0", 1, ...) is refused.
std::optional<std::uint32_t> numberIn(std::string_view value, std::uint32_t min, std::uint32_t max)
{
    auto n = parseNumber(value, max);
    return n && *n >= min ? n : std::nullopt;
}

// Accepts 1 to kLongestIdentityText bytes and otherwise leaves `field` as it was.
bool identityText(std::string &field, std::string_view value, std::string_view name, std::string &error)
{
    if (value.empty() || value.size() > kLongestIdentityText)
        return refuse(error, name, "a text of 1 to 64 bytes");
    field = value;
    return true;
}

bool outputFile(std::filesystem::path &file, std::string_view value, std::string_view name, std::string &error)
{
    if (value.empty())
        return refuse(error, name, "needs a file");
    file = value;
    return true;
}

// Single-valued options take their last occurrence. --nwc-device, --pty, --tcp and --fault add one
// entry per occurrence. The flag entries assign true and return that same true as their success.
// Only --baud, --fault, --state, --log and --screen are marked as stream options.
constexpr OptionSpec kOptions[] = {
    {"--help", false, false, [](Gathered &g, std::string_view, std::string &) { return g.options.help = true; }},
    {"--nwc", true, false,
     [](Gathered &g, std::string_view value, std::string &error) {
         g.listen = parseEndpoint(value, nwc::kDefaultPort);
         if (!g.listen || !isLoopback(g.listen->address))
             return refuse(error, "--nwc", "\"" + std::string(value) + "\" is not a loopback IPv4 address[:port]");
         return true;
     }},
    {"--nwc-device", true, false,
     [](Gathered &g, std::string_view value, std::string &error) {
         auto device = parseDevice(value, error);
         if (device)
             g.devices.push_back(std::move(*device));
         return device.has_value();
     }},
    {"--password-file", true, false,
     [](Gathered &g, std::string_view value, std::string &error) {
         g.sharedPassword = readPasswordFile(std::string(value), error);
         // On failure, readPasswordFile's reason is prefixed with the option name.
         return g.sharedPassword ? true : refuse(error, "--password-file", error);
     }},
    {"--role", true, false,
     [](Gathered &g, std::string_view value, std::string &error) {
         for (SimRole role : {SimRole::display, SimRole::printer, SimRole::printerWithoutDisplay}) {
             if (value == roleName(role)) {
                 g.options.role = role;
                 return true;
             }
         }
         return refuse(error, "--role", "\"" + std::string(value) + "\" is not display, printer or printer-nodisplay");
     }},
    {"--model", true, false,
     [](Gathered &g, std::string_view value, std::string &error) {
         return identityText(g.options.display.model, value, "--model", error);
     }},
    {"--firmware", true, false,
     [](Gathered &g, std::string_view value, std::string &error) {
         return identityText(g.options.display.firmware, value, "--firmware", error);
     }},
    {"--serial", true, false,
     [](Gathered &g, std::string_view value, std::string &error) {
         return identityText(g.options.display.serial, value, "--serial", error);
     }},
    {"--language", true, false,
     [](Gathered &g, std::string_view value, std::string &error) {
         return identityText(g.options.display.language, value, "--language", error);
     }},
    {"--printer-name", true, false,
     [](Gathered &g, std::string_view value, std::string &error) {
         return identityText(g.options.printer.name, value, "--printer-name", error);
     }},
    {"--old-info", false, false,
     [](Gathered &g, std::string_view, std::string &) { return g.options.printer.oldInfo = true; }},
    {"--info-busy", false, false,
     [](Gathered &g, std::string_view, std::string &) { return g.options.printer.informationBusy = true; }},
    {"--memory", true, false,
     [](Gathered &g, std::string_view value, std::string &error) {
         auto n = numberIn(value, 1, kLargestMemory);
         if (!n)
             return refuse(error, "--memory", "a byte count from 1 to " + std::to_string(kLargestMemory));
         g.options.display.memoryLimit = *n;
         return true;
     }},
    {"--block", true, false,
     [](Gathered &g, std::string_view value, std::string &error) {
         auto n = numberIn(value, 1, kMaxReplyBlockSize);
         if (!n)
             return refuse(error, "--block",
                           "a block size from 1 to " + std::to_string(kMaxReplyBlockSize) + " bytes");
         g.options.display.blockSize = *n;
         // One --block value sets the block size for both the display's user data file and the
         // printer's device information.
         g.options.printer.blockSize = *n;
         return true;
     }},
    {"--userdata", true, false,
     [](Gathered &g, std::string_view value, std::string &error) {
         // The size limit is the display's deviceFileLimit as it stands in the display options.
         auto data = readBoundedFile(std::string(value), g.options.display.deviceFileLimit, error);
         if (!data)
             return refuse(error, "--userdata", error);
         g.options.display.userData = std::move(*data);
         return true;
     }},
    {"--userdata-size", true, false,
     [](Gathered &g, std::string_view value, std::string &error) {
         const auto limit = static_cast<std::uint32_t>(g.options.display.deviceFileLimit);
         auto n = numberIn(value, 0, limit);
         if (!n)
             return refuse(error, "--userdata-size", "a byte count up to " + std::to_string(limit));
         g.options.display.userDataPatternSize = *n;
         return true;
     }},
    {"--restart-ms", true, false,
     [](Gathered &g, std::string_view value, std::string &error) {
         auto n = numberIn(value, 0, kLongestRestartMs);
         if (!n)
             return refuse(error, "--restart-ms", "milliseconds from 0 to " + std::to_string(kLongestRestartMs));
         g.options.display.restartWindow = std::chrono::milliseconds(*n);
         return true;
     }},
    {"--state-in", true, false,
     [](Gathered &g, std::string_view value, std::string &error) {
         if (value.empty())
             return refuse(error, "--state-in", "needs a file");
         g.stateIn = value;
         return true;
     }},
    {"--pty", true, false,
     [](Gathered &g, std::string_view value, std::string &error) {
         if (value.empty())
             return refuse(error, "--pty", "needs a path for the link");
         g.options.ptys.emplace_back(value);
         return true;
     }},
    {"--tcp", true, false,
     [](Gathered &g, std::string_view value, std::string &error) {
         auto endpoint = parseEndpoint(value, platform::netDataPort());
         if (!endpoint || !isLoopback(endpoint->address))
             return refuse(error, "--tcp", "\"" + std::string(value) + "\" is not a loopback IPv4 address[:port]");
         g.options.tcps.push_back(*endpoint);
         return true;
     }},
    {"--no-nwc", false, false, [](Gathered &g, std::string_view, std::string &) { return g.options.noNwc = true; }},
    {"--baud", true, true,
     [](Gathered &g, std::string_view value, std::string &error) {
         // Both bounds are inclusive: 50 and 4000000 are accepted.
         auto n = numberIn(value, kSlowestBaud, kFastestBaud);
         if (!n)
             return refuse(error, "--baud",
                           "a speed from " + std::to_string(kSlowestBaud) + " to " + std::to_string(kFastestBaud));
         g.options.baud = *n;
         return true;
     }},
    {"--fault", true, true,
     [](Gathered &g, std::string_view value, std::string &error) { return addFault(g.options.faults, value, error); }},
    {"--state", true, true,
     [](Gathered &g, std::string_view value, std::string &error) {
         return outputFile(g.options.outputs.state, value, "--state", error);
     }},
    {"--log", true, true,
     [](Gathered &g, std::string_view value, std::string &error) {
         return outputFile(g.options.outputs.log, value, "--log", error);
     }},
    {"--screen", true, true,
     [](Gathered &g, std::string_view value, std::string &error) {
         return outputFile(g.options.outputs.screen, value, "--screen", error);
     }},
};

// A linear search of the table, returning null for an unknown name.
const OptionSpec *findOption(std::string_view name)
{
    for (const OptionSpec &spec : kOptions)
        if (spec.name == name)
            return &spec;
    return nullptr;
}

} // namespace

std::string roleName(SimRole role)
{
    switch (role) {
    case SimRole::printer:
        return "printer";
    case SimRole::printerWithoutDisplay:
        return "printer-nodisplay";
    // Every value other than the two printer roles names "display". --role parsing matches against
    // these same strings, so the spelling of each role is kept in one place.
    default:
        return "display";
    }
}

std::optional<QvrsimOptions> parseQvrsimOptions(const std::vector<std::string_view> &args, std::string &error)
{
    Gathered g;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        std::optional<std::string_view> value;
        // A value is split off only from an argument that starts with "--" and contains '='.
        // "--model=" gives an empty value, which identityText then refuses.
        if (std::size_t equals = name.find('='); name.starts_with("--") && equals != std::string_view::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        }
        const OptionSpec *spec = findOption(name);
        // A flag written with a value, such as "--help=1", and any argument that is not an option
        // both count as unknown.
        if (!spec || (!spec->takesValue && value)) {
            error = "unknown option \"" + std::string(name) + "\" (see --help)";
            return std::nullopt;
        }
        if (spec->takesValue && !value) {
            if (i + 1 == args.size()) {
                error = std::string(name) + " needs a value";
                return std::nullopt;
            }
            // The next argument is taken verbatim as the value, even if it looks like an option.
            // "--model --help" sets the model name to "--help".
            value = args[++i];
        }
        // A flag's apply function receives an empty view.
        if (!spec->apply(g, value.value_or(std::string_view()), error))
            return std::nullopt;
        g.streamOptionGiven = g.streamOptionGiven || spec->streamOption;
    }
    QvrsimOptions &options = g.options;
    // --help returns before any cross-option check and before --state-in is read, so it succeeds
    // alongside any other valid options.
    if (options.help)
        return options;

    bool playsDevice = !options.ptys.empty() || !options.tcps.empty();
    if (!g.listen && !playsDevice) {
        error = "nothing to play: give --pty LINK, --tcp ADDRESS[:PORT] or --nwc ADDRESS[:PORT] (see --help)";
        return std::nullopt;
    }
    if (!g.listen && !g.devices.empty()) {
        error = "--nwc-device needs --nwc ADDRESS[:PORT]";
        return std::nullopt;
    }
    // Stream options are tracked across the whole command line, so "--baud 9600" is refused only
    // when neither --pty nor --tcp appears anywhere.
    if (!playsDevice && g.streamOptionGiven) {
        error = "--baud, --fault, --state, --log and --screen need a device: give --pty or --tcp";
        return std::nullopt;
    }
    if (options.role == SimRole::printerWithoutDisplay && !options.outputs.screen.empty()) {
        error = "--screen needs a display: the role printer-nodisplay has none";
        return std::nullopt;
    }
    // The snapshot is read only after every other check has passed. Its failure reason comes from
    // readSnapshotMemorySwitches.
    if (g.stateIn) {
        auto switches = readSnapshotMemorySwitches(*g.stateIn, error);
        if (!switches)
            return std::nullopt;
        options.display.memorySwitches = std::move(*switches);
    }
    // Copied after parsing, so the order of --fault relative to the other options does not matter.
    options.display.badBlockHeader = options.faults.badBlock;
    options.printer.badBlockHeader = options.faults.badBlock;
    options.display.refuseFileWrite = options.faults.refuseFileWrite;

    if (g.listen) {
        NwcResponderConfig config;
        config.listen = *g.listen;
        for (DeviceOption &device : g.devices) {
            // A device's own password wins over the shared one.
            if (!device.hasPassword && g.sharedPassword)
                device.config.password = *g.sharedPassword;
            config.interfaces.push_back(std::move(device.config));
        }
        if (config.interfaces.empty()) {
            config.interfaces.push_back(NwcInterfaceConfig::defaults(g.listen->address));
            if (g.sharedPassword)
                config.interfaces.back().password = *g.sharedPassword;
        }
        options.nwc = std::move(config);
    }
    return options;
}

std::string qvrsimUsage()
{
    // The text that --help prints, and that follows any command-line error.
    return R"(Usage: qvrsim [--pty LINK]... [--tcp ADDRESS[:PORT]]... [DEVICE OPTIONS]
  or:  qvrsim --nwc ADDRESS[:PORT] [--nwc-device DEVICE]... [--password-file FILE]

The virtual display. It plays a QV-R customer display, or a receipt printer that relays to one,
on a pseudo-terminal (the serial path) and on TCP (the network path), and the network
configuration protocol over UDP; every address is a loopback one. Both forms combine. It runs
until interrupted (SIGINT or SIGTERM). When ready it prints one line per network interface and
per transport, then a line starting "qvrsim ready".

Transports (several at once reach the same device):
  --pty LINK             Creates a pseudo-terminal and a symbolic link LINK to its slave node:
                         the host opens LINK as its serial port. An existing symbolic link is
                         replaced; any other file at LINK is refused. Repeatable.
  --tcp ADDRESS[:PORT]   The device's TCP data port (default PORT: QVR_NET_DATA_PORT, 9100),
                         ADDRESS in 127.0.0.0/8. One connection at a time; later ones wait. It also
                         answers the network identity query (UDP port 3289) on ADDRESS, which the
                         host sends before every read and write. Repeatable.
  --no-nwc               No identity responder beside the --tcp transports.
  --baud N               Paces input and output as a serial line of N baud would (ten bit times
                         a byte), on every transport. N is 50 to 4000000. Default: unpaced.

Device:
  --role ROLE            display (default): a QV-R display on the port.
                         printer: a receipt printer with the display behind it; ESC = 2 routes
                         what follows to the display until ESC = 1.
                         printer-nodisplay: the same printer without a display.
  --model NAME           The display's model name (default QV-R70).
  --firmware TEXT        The display's firmware version (default 1.00).
  --serial TEXT          The display's serial number (default QVR0000001).
  --language TEXT        The display's language (default English).
  --printer-name NAME    The printer's name (default RK-M30). With RK-Q25 or RK-Q45 the host asks
                         for the short device information.
  --old-info             The printer answers the full device information request in the old
                         layout (37 7E ...) instead of the new one (53 24 ...).
  --info-busy            The printer answers the information mode requests with the busy status
                         and never enters the information mode.
  --memory BYTES         The display's picture memory (default 4194304); a registration past it
                         is refused and logged.
  --block N              Data bytes per block of a multi-block reply: the display's user data
                         file and the printer's device information (defaults 4096 and 256).
  --userdata FILE        The content of the display's Display/_USERDATA.dat (at most 16 MiB).
  --userdata-size N      Without --userdata, a generated pattern of N bytes (default 10000).
  --restart-ms MS        How long the display ignores input after leaving the user-setting mode
                         (default 3000).
  --state-in FILE        Starts with the memory switches of a snapshot that --state wrote.
  Identity texts are 1 to 64 bytes. Numbers are decimal or hexadecimal with 0x.

Faults (--fault F, repeatable, for --pty and --tcp):
  silent                 Accepts everything, never answers.
  garbage                Answers with wrong bytes (every byte changed, the length kept).
  drop-after=N           Closes a connection after N received bytes (a pseudo-terminal hangs up
                         and comes back behind the same link).
  bad-block              The first block of a multi-block reply carries a wrong header byte.
  slow=MS                Delays every answer by MS milliseconds.
  refuse-open            A TCP connection is reset at once; a pseudo-terminal cannot be opened.
  refuse-file-write      The display refuses every device file write: it answers with the
                         failure status and stores nothing.

Outputs:
  --state FILE           After every command, an atomic rewrite of a JSON snapshot of the device
                         (model, user_setting_mode, routed_to_display, memory_switches, images,
                         slideshow, frame, text, userdata_size, userdata_sha256, restarts,
                         commands, errors, the printer's and the transports' keys).
  --log FILE             One line per command received: its name and its bytes in hexadecimal;
                         unrecognised bytes too.
  --screen FILE          A PNG of what the display shows: the text screen, or the previewed
                         picture.

Network configuration protocol (options also written --option=VALUE):
  --nwc ADDRESS[:PORT]   Address that stands for the broadcast address: it hears searches and
                         by-MAC requests for every interface (point the client's
                         QVR_BROADCAST_ADDR at it). PORT, default 3289, is every interface's port
                         too. ADDRESS must be in 127.0.0.0/8.
  --nwc-device DEVICE    Plays one interface; repeatable. Without it, one default interface plays
                         at the --nwc address. DEVICE is IP[,FIELD]..., IP in 127.0.0.0/8 and
                         different from the --nwc address, FIELD one of:
                           name=TEXT          interface name, up to 32 bytes (default NX-KB)
                           hw=N               hardware version, 16 bits (default 0x0200)
                           sw=N               software version, 16 bits (default 0x0105)
                           mac=AA:BB:CC:DD:EE:FF
                                              MAC address (default 02:00 and the IP's 4 bytes)
                           wireless           a wireless interface
                           extended           answers identity requests with the extended
                                              identity (result 0xE000, wireless byte, flags)
                           caps=N             capability flags of the extended identity
                                              (default 0x4: listed by a search)
                           ssid=TEXT          wireless network name, up to 32 bytes
                           rx-name=TEXT       name of the device behind the interface
                           password=TEXT      administrator password, up to 16 characters
                                              (default none)
                           password-file=FILE the password from the first line of FILE
                         Numbers are decimal or hexadecimal with 0x.
  --password-file FILE   Password of every interface that names none, from the first line of
                         FILE.
  --help                 Shows this text.

Passwords are never printed. A password given on the command line is blanked from the process list
once read but can be seen until then: prefer the password files.
)";
}

void scrubPasswords(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        for (char *at = std::strstr(argv[i], kPasswordField.data()); at; at = std::strstr(at, kPasswordField.data())) {
            at += kPasswordField.size();
            for (; *at && *at != ','; ++at)
                *at = '*';
        }
    }
}

std::string describeInterface(const NwcInterfaceState &state, const Endpoint &endpoint, bool hasPassword)
{
    const NwcIdentity &id = state.identity;
    char versions[64];
    // Each version prints as its high byte and its low byte in hexadecimal. For example, 0x0105
    // prints "1.05" and 0x0200 prints "2.00", and the longest result, "hw FF.FF sw FF.FF", fits
    // the buffer.
    std::snprintf(versions, sizeof versions, "hw %X.%02X sw %X.%02X", id.hardwareVersion >> 8,
                  id.hardwareVersion & 0xFF, id.softwareVersion >> 8, id.softwareVersion & 0xFF);
    return "nwc interface " + formatEndpoint(endpoint) + " \"" + id.name + "\" mac " + formatMac(id.mac) + ' ' +
           versions + (id.wireless ? ", wireless" : ", wired") +
           (id.extended ? ", extended identity" : ", plain identity") +
           (hasPassword ? ", password set" : ", no password");
}

} // namespace qvr::sim
