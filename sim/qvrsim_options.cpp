#include "sim/qvrsim_options.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string.h>

namespace qvr::sim {
namespace {

constexpr std::string_view kPasswordField = "password=";

/* A number in decimal or, with "0x", hexadecimal, at most `max`. */
std::optional<std::uint32_t> parseNumber(std::string_view text, std::uint32_t max)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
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
    std::array<char, 64> buffer{};
    in.read(buffer.data(), buffer.size());
    std::string_view text(buffer.data(), static_cast<std::size_t>(in.gcount()));
    std::size_t end = text.find('\n');
    bool complete = end != std::string_view::npos || text.size() < buffer.size();
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    std::optional<std::string> password;
    if (!complete || line.size() > kNwcMaxPassword)
        error = "the password in " + path + " is longer than 16 characters";
    else
        password.emplace(line);
    explicit_bzero(buffer.data(), buffer.size());
    return password;
}

struct DeviceOption {
    NwcInterfaceConfig config;
    bool hasPassword = false;
};

/* IP[,FIELD]... as --help describes it. */
std::optional<DeviceOption> parseDevice(std::string_view text, std::string &error)
{
    std::size_t comma = text.find(',');
    std::string_view addressText = text.substr(0, comma);
    auto address = parseIpv4(addressText);
    if (!address || !isLoopback(*address)) {
        error = "--nwc-device: \"" + std::string(addressText) + "\" is not a loopback IPv4 address";
        return std::nullopt;
    }
    DeviceOption device{NwcInterfaceConfig::defaults(*address), false};
    NwcIdentity &id = device.config.state.identity;
    std::string where = "--nwc-device " + formatIpv4(*address) + ": ";

    while (comma != std::string_view::npos) {
        text.remove_prefix(comma + 1);
        comma = text.find(',');
        std::string_view field = text.substr(0, comma);
        std::size_t equals = field.find('=');
        std::string_view key = field.substr(0, equals);
        std::string_view value = equals == std::string_view::npos ? std::string_view() : field.substr(equals + 1);
        bool hasValue = equals != std::string_view::npos;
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
    std::string problem = validateInterfaceConfig(device.config);
    if (!problem.empty()) {
        error = where + problem;
        return std::nullopt;
    }
    return device;
}

} // namespace

std::optional<QvrsimOptions> parseQvrsimOptions(const std::vector<std::string_view> &args, std::string &error)
{
    QvrsimOptions options;
    std::optional<Endpoint> listen;
    std::vector<DeviceOption> devices;
    std::optional<std::string> sharedPassword;

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        std::optional<std::string_view> value;
        if (std::size_t equals = name.find('='); name.starts_with("--") && equals != std::string_view::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        }
        if (name == "--help" && !value) {
            options.help = true;
            continue;
        }
        if (name != "--nwc" && name != "--nwc-device" && name != "--password-file") {
            error = "unknown option \"" + std::string(name) + "\" (see --help)";
            return std::nullopt;
        }
        if (!value) {
            if (i + 1 == args.size()) {
                error = std::string(name) + " needs a value";
                return std::nullopt;
            }
            value = args[++i];
        }
        if (name == "--nwc") {
            listen = parseEndpoint(*value, nwc::kDefaultPort);
            if (!listen || !isLoopback(listen->address)) {
                error = "--nwc: \"" + std::string(*value) + "\" is not a loopback IPv4 address[:port]";
                return std::nullopt;
            }
        } else if (name == "--nwc-device") {
            auto device = parseDevice(*value, error);
            if (!device)
                return std::nullopt;
            devices.push_back(std::move(*device));
        } else {
            sharedPassword = readPasswordFile(std::string(*value), error);
            if (!sharedPassword) {
                error = "--password-file: " + error;
                return std::nullopt;
            }
        }
    }
    if (options.help)
        return options;
    if (!listen) {
        error = "nothing to play: give --nwc ADDRESS[:PORT] (see --help)";
        return std::nullopt;
    }

    NwcResponderConfig config;
    config.listen = *listen;
    for (DeviceOption &device : devices) {
        if (!device.hasPassword && sharedPassword)
            device.config.password = *sharedPassword;
        config.interfaces.push_back(std::move(device.config));
    }
    if (config.interfaces.empty()) {
        config.interfaces.push_back(NwcInterfaceConfig::defaults(listen->address));
        if (sharedPassword)
            config.interfaces.back().password = *sharedPassword;
    }
    options.nwc = std::move(config);
    return options;
}

std::string qvrsimUsage()
{
    return R"(Usage: qvrsim --nwc ADDRESS[:PORT] [--nwc-device DEVICE]... [--password-file FILE]

The virtual display. It plays network interfaces of customer displays that answer the network
configuration protocol over UDP, on loopback addresses only, and runs until interrupted (SIGINT or
SIGTERM). When ready it prints one line per interface.

Options (also written --option=VALUE):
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
    std::snprintf(versions, sizeof versions, "hw %X.%02X sw %X.%02X", id.hardwareVersion >> 8,
                  id.hardwareVersion & 0xFF, id.softwareVersion >> 8, id.softwareVersion & 0xFF);
    return "nwc interface " + formatEndpoint(endpoint) + " \"" + id.name + "\" mac " + formatMac(id.mac) + ' ' +
           versions + (id.wireless ? ", wireless" : ", wired") +
           (id.extended ? ", extended identity" : ", plain identity") +
           (hasPassword ? ", password set" : ", no password");
}

} // namespace qvr::sim
