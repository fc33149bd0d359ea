/*
 * Runs qvrctl net: it finds network interfaces and reads or changes their TCP/IP settings through
 * the nwc library, with no display session. runNetCommand sets the library's timeout from the
 * global options, then dispatches discover, show or set with the remaining arguments. Each command
 * checks its arguments first, reports usage errors without touching the network, and turns a
 * negative library result into a message through failed and netFailure. Addresses are kept in
 * network byte order, as inet_pton produces and inet_ntop expects.
 */
#include "cli/net_commands.h"

#include "cli/command_output.h"
#include "cli/json_text.h"

#include "comm/public/nwc.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string_view>
#include <termios.h>
#include <unistd.h>

namespace qvr::cli {
namespace {

const char kNetUsage[] =
    "usage: qvrctl net discover [--seconds N]\n"
    "       qvrctl net show ADDRESS\n"
    "       qvrctl net set ADDRESS [--ip A] [--mask M] [--gateway G] [--mode N] [--password-file FILE]\n";

int usage(const std::string &why)
{
    return reportUsage(why, kNetUsage);
}

std::string ipText(uint32_t networkOrder)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = networkOrder;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

bool parseIp(const std::string &text, uint32_t &out)
{
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    out = a.s_addr;
    return true;
}

bool parseInt(const std::string &text, long min, long max, long &out)
{
    char *end = nullptr;
    // Base 0 lets strtol take decimal, 0x hexadecimal or leading-zero octal, so "0x10" gives 16;
    // empty text, trailing characters or a value outside [min, max] fail and leave out unchanged.
    long v = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || v < min || v > max)
        return false;
    out = v;
    return true;
}

std::string macText(const uint8_t mac[6])
{
    // Six two-digit groups plus five colons make 17 characters, and with the terminator they fill
    // the 18 bytes.
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

std::string versionText(uint16_t v)
{
    char text[8];
    // The high byte is printed in hex and the low byte as two hex digits, so 0x0102 becomes "1.02"
    // and 0x1A05 becomes "1A.05".
    std::snprintf(text, sizeof text, "%X.%02X", v >> 8, v & 0xFF);
    return text;
}

/* Printable text of a fixed-size, possibly unterminated device field. */
std::string fieldText(const char *data, std::size_t size)
{
    std::string out;
    // Stops at the first NUL or after size bytes, whichever comes first, and writes '?' for each
    // byte outside printable ASCII.
    for (std::size_t i = 0; i < size && data[i] != '\0'; ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return out;
}

/* The cause of a failed network configuration call, in the operator's words. */
std::string netFailure(int code)
{
    switch (code) {
    case NWC_ERR_ARGUMENT: return "invalid settings (an address, or a mask that does not start with 255)";
    case NWC_ERR_SOCKET: return "no network socket could be opened";
    case NWC_ERR_NO_REPLY: return "the interface did not answer: check the address and that it is switched on";
    case NWC_ERR_SEND: return "the request could not be sent: check the network connection";
    case NWC_ERR_RECEIVE: return "the answer could not be received";
    case NWC_ERR_REPLY: return "the interface gave an answer this program cannot use";
    case NWC_ERR_REFUSED: return "the interface refused the change (another change may be in progress)";
    case NWC_ERR_PASSWORD: return "wrong password (or longer than 16 characters)";
    default: return "the interface answered unexpectedly";
    }
}

int failed(const GlobalOptions &options, const std::string &command, const std::string &what, int code)
{
    return reportFailure(options, command, code, what + ": " + netFailure(code) + " (result " + std::to_string(code) + ")");
}

void applyTimeout(const GlobalOptions &options)
{
    // The library takes whole seconds, so milliseconds round up: 1500 becomes 2 and 1 becomes 1;
    // zero or a negative value leaves the library's timeout unchanged.
    if (options.timeoutMs > 0)
        NWCSetMaxTimeout((options.timeoutMs + 999) / 1000);
}

/* The identity fields of an interface, as JSON. */
JsonObject identityJson(const std::string &address, const NicInfo &nic)
{
    JsonObject json;
    json.add("address", address)
        .add("mac", macText(nic.mac))
        .add("hardware", versionText(nic.hwVersion))
        .add("software", versionText(nic.swVersion))
        .add("wireless", nic.wireless == 1);
    return json;
}

int discover(const std::vector<std::string> &args, const GlobalOptions &options)
{
    long seconds = 3;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Each argument must be --seconds followed by a count from 1 to 60; anything else is a
        // usage error, and a repeated valid --seconds keeps the last count.
        if (args[i] == "--seconds" && i + 1 < args.size() && parseInt(args[i + 1], 1, 60, seconds))
            ++i;
        else
            return usage("net discover takes --seconds 1..60");
    }
    // A negative count is a library error code; otherwise entries 0 to count-1 are read back one
    // at a time.
    const int count = NWCListUp(0xFFFFFFFFu, static_cast<int>(seconds));
    if (count < 0)
        return failed(options, "net discover", "search", count);
    std::string text = "found " + std::to_string(count) + " network interface" + (count == 1 ? "" : "s");
    std::string json = "[";
    for (int i = 0; i < count; ++i) {
        NicInfo nic{};
        // An entry that cannot be read is skipped, so the count in the heading can be higher than
        // the number of lines listed.
        if (NWCGetNIC(i, &nic) != NWC_OK)
            continue;
        // The comma goes before every entry except the first, which is known from json holding
        // more than the opening bracket.
        json += (json.size() > 1 ? "," : "") + identityJson(ipText(nic.ip), nic).text();
        char line[160];
        std::snprintf(line, sizeof line, "\n%-15s  %s  hardware %s  software %s%s", ipText(nic.ip).c_str(),
                      macText(nic.mac).c_str(), versionText(nic.hwVersion).c_str(), versionText(nic.swVersion).c_str(),
                      nic.wireless == 1 ? "  wireless" : "");
        text += line;
    }
    return reportSuccess(options, "net discover", count, text, {{"interfaces", json + "]"}});
}

int show(const std::vector<std::string> &args, const GlobalOptions &options)
{
    uint32_t ip = 0;
    if (args.size() != 1 || !parseIp(args[0], ip))
        return usage("net show takes one IPv4 ADDRESS");
    NicInfo nic{};
    if (int rc = NWCGetNICInfo(ip, &nic); rc < 0)
        return failed(options, "net show", "identity query", rc);
    TcpIpSettings tcp{};
    WirelessSettings wl{};
    if (int rc = NWCGetSettingsByIP(ip, &tcp, &wl); rc < 0)
        return failed(options, "net show", "settings query", rc);
    char location[256] = {}, admin[256] = {};
    // Location and administrator are optional: a failed query leaves them empty instead of failing
    // the command.
    const bool haveLocation = NWCGetLocation(ip, location) >= 0;
    const bool haveAdmin = NWCGetAdmin(ip, admin) >= 0;

    const std::string ssid = fieldText(wl.ssid, sizeof wl.ssid);
    const std::string loc = haveLocation ? fieldText(location, sizeof location) : "";
    const std::string adm = haveAdmin ? fieldText(admin, sizeof admin) : "";
    // Field values are JSON text: numbers and ready-made objects go in as they are, and strings go
    // through jsonString.
    ResultFields fields = {{"interface", identityJson(args[0], nic).text()}};
    fields.push_back({"mode", std::to_string(tcp.mode)});
    fields.push_back({"ip", jsonString(ipText(tcp.ip))});
    fields.push_back({"mask", jsonString(ipText(tcp.mask))});
    fields.push_back({"gateway", jsonString(ipText(tcp.gateway))});
    char text[1024];
    // used counts the characters written so far, so the wireless block and the closing lines are
    // appended after them.
    int used = std::snprintf(text, sizeof text,
                             "address        %s\nMAC            %s\nhardware       %s\nsoftware       %s\n"
                             "mode           0x%04X\nIP address     %s\nsubnet mask    %s\ngateway        %s\n",
                             args[0].c_str(), macText(nic.mac).c_str(), versionText(nic.hwVersion).c_str(),
                             versionText(nic.swVersion).c_str(), tcp.mode, ipText(tcp.ip).c_str(),
                             ipText(tcp.mask).c_str(), ipText(tcp.gateway).c_str());
    if (nic.wireless == 1) {
        fields.push_back({"ssid", jsonString(ssid)});
        fields.push_back({"wireless_mode", std::to_string(wl.mode)});
        fields.push_back({"authentication", std::to_string(wl.authentication)});
        fields.push_back({"encryption", std::to_string(wl.encryption)});
        used += std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used),
                              "network name   %s\nwireless mode  %d\nauthentication %d\nencryption     %d\n",
                              ssid.c_str(), wl.mode, wl.authentication, wl.encryption);
    }
    fields.push_back({"location", jsonString(loc)});
    fields.push_back({"administrator", jsonString(adm)});
    std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used), "location       %s\nadministrator  %s",
                  loc.c_str(), adm.c_str());
    return reportSuccess(options, "net show", NWC_OK, text, fields);
}

/* The password: first line of the file, else typed at the terminal without echo, else one line of
 * standard input. It is never printed. */
bool readPassword(const std::string &file, std::string &password)
{
    if (!file.empty()) {
        std::ifstream in(file);
        if (!in || !std::getline(in, password))
            return false;
        if (!password.empty() && password.back() == '\r') // a file written with CRLF line ends
            password.pop_back();
        return true;
    }
    termios saved{};
    // Echo is turned off only when standard input is a terminal whose settings could be read, and
    // those settings are restored whether or not the line was read; piped input is read as one
    // line with no prompt.
    bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        std::fputs("password: ", stderr);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    bool ok = static_cast<bool>(std::getline(std::cin, password));
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The Enter the operator typed was not echoed, so a newline is printed to keep later
        // output on a fresh line.
        std::fputs("\n", stderr);
    }
    return ok;
}

int set(const std::vector<std::string> &args, const GlobalOptions &options)
{
    uint32_t target = 0;
    if (args.empty() || !parseIp(args[0], target))
        return usage("net set takes an IPv4 ADDRESS first");
    // Start from the interface's current settings, so options left out keep their values.
    TcpIpSettings tcp{};
    // This query runs before any option is checked, so an unreachable address reports the network
    // failure even when an option is also malformed.
    if (int rc = NWCGetSettingsByIP(target, &tcp, nullptr); rc < 0)
        return failed(options, "net set", "settings query", rc);
    std::string passwordFile;
    // Options come as name and value pairs after the address; when an option is repeated, the
    // later value wins.
    for (std::size_t i = 1; i < args.size(); i += 2) {
        if (i + 1 >= args.size())
            return usage("\"" + args[i] + "\" needs a value");
        const std::string &name = args[i], &value = args[i + 1];
        long mode = 0;
        uint32_t address = 0; // the settings record is packed: its fields are assigned, never bound
        bool ok = true;
        // ok stays true for --password-file and is set by the parser for the other names; an
        // unknown name sets it to false.
        if (name == "--ip" && (ok = parseIp(value, address)))
            tcp.ip = address;
        else if (name == "--mask" && (ok = parseIp(value, address)))
            tcp.mask = address;
        else if (name == "--gateway" && (ok = parseIp(value, address)))
            tcp.gateway = address;
        else if (name == "--mode" && (ok = parseInt(value, 0, 0xFFFF, mode)))
            tcp.mode = static_cast<uint16_t>(mode);
        else if (name == "--password-file")
            passwordFile = value;
        else
            ok = false;
        if (!ok)
            return usage("\"" + name + " " + value + "\" is not a valid setting");
    }
    std::string password;
    // The password is read only after every option is checked and the current settings are
    // fetched, so a usage error never prompts for it.
    if (!readPassword(passwordFile, password))
        return usage("no password given (from --password-file FILE or standard input)");
    const int rc = NWCSetSettingsByIP(target, &tcp, nullptr, password.c_str());
    // The password's characters are overwritten as soon as the library call returns, whatever its
    // result.
    std::fill(password.begin(), password.end(), '\0');
    if (rc < 0)
        return failed(options, "net set", "the change", rc);
    return reportSuccess(options, "net set", rc, "settings written; the interface restarts");
}

} // namespace

int runNetCommand(const std::vector<std::string> &args, const GlobalOptions &options)
{
    if (!args.empty() && args[0] == "--help") {
        std::fputs(kNetUsage, stdout);
        return kExitOk;
    }
    if (args.empty())
        return usage("net takes discover, show or set");
    // The timeout is set before dispatch, so every library call of the chosen command uses it.
    applyTimeout(options);
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "discover")
        return discover(rest, options);
    if (args[0] == "show")
        return show(rest, options);
    if (args[0] == "set")
        return set(rest, options);
    return usage("net takes discover, show or set");
}

} // namespace qvr::cli
