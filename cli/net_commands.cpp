#include "cli/net_commands.h"

#include "cli/json_text.h"

#include "comm/nwc.h"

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

int usage()
{
    std::fputs(kNetUsage, stderr);
    return kExitUsage;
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
    long v = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || v < min || v > max)
        return false;
    out = v;
    return true;
}

std::string macText(const uint8_t mac[6])
{
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

std::string versionText(uint16_t v)
{
    char text[8];
    std::snprintf(text, sizeof text, "%X.%02X", v >> 8, v & 0xFF);
    return text;
}

/* Printable text of a fixed-size, possibly unterminated device field. */
std::string fieldText(const char *data, std::size_t size)
{
    std::string out;
    for (std::size_t i = 0; i < size && data[i] != '\0'; ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return out;
}

int failed(const char *what, int code)
{
    std::fprintf(stderr, "qvrctl: %s failed (%d)\n", what, code);
    return kExitFailed;
}

void applyTimeout(const GlobalOptions &options)
{
    if (options.timeoutMs > 0)
        NWCSetMaxTimeout((options.timeoutMs + 999) / 1000);
}

int discover(const std::vector<std::string> &args, const GlobalOptions &options)
{
    long seconds = 3;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--seconds" && i + 1 < args.size() && parseInt(args[i + 1], 1, 60, seconds))
            ++i;
        else
            return usage();
    }
    int count = NWCListUp(0xFFFFFFFFu, static_cast<int>(seconds));
    if (count < 0)
        return failed("search", count);
    if (options.json)
        std::cout << "[";
    else
        std::cout << "found " << count << " network interface" << (count == 1 ? "" : "s") << "\n";
    for (int i = 0; i < count; ++i) {
        NicInfo nic{};
        if (NWCGetNIC(i, &nic) != NWC_OK)
            continue;
        if (options.json) {
            std::cout << (i ? "," : "") << "{\"address\":" << jsonString(ipText(nic.ip))
                      << ",\"mac\":" << jsonString(macText(nic.mac))
                      << ",\"hardware\":" << jsonString(versionText(nic.hwVersion))
                      << ",\"software\":" << jsonString(versionText(nic.swVersion))
                      << ",\"wireless\":" << (nic.wireless == 1 ? "true" : "false") << "}";
        } else {
            std::printf("%-15s  %s  hardware %s  software %s%s\n", ipText(nic.ip).c_str(), macText(nic.mac).c_str(),
                        versionText(nic.hwVersion).c_str(), versionText(nic.swVersion).c_str(),
                        nic.wireless == 1 ? "  wireless" : "");
        }
    }
    if (options.json)
        std::cout << "]\n";
    return kExitOk;
}

int show(const std::vector<std::string> &args, const GlobalOptions &options)
{
    uint32_t ip = 0;
    if (args.size() != 1 || !parseIp(args[0], ip))
        return usage();
    NicInfo nic{};
    if (int rc = NWCGetNICInfo(ip, &nic); rc < 0)
        return failed("identity query", rc);
    TcpIpSettings tcp{};
    WirelessSettings wl{};
    if (int rc = NWCGetSettingsByIP(ip, &tcp, &wl); rc < 0)
        return failed("settings query", rc);
    char location[256] = {}, admin[256] = {};
    bool haveLocation = NWCGetLocation(ip, location) >= 0;
    bool haveAdmin = NWCGetAdmin(ip, admin) >= 0;

    std::string ssid = fieldText(wl.ssid, sizeof wl.ssid);
    std::string loc = haveLocation ? fieldText(location, sizeof location) : "";
    std::string adm = haveAdmin ? fieldText(admin, sizeof admin) : "";
    if (options.json) {
        std::cout << "{\"address\":" << jsonString(args[0]) << ",\"mac\":" << jsonString(macText(nic.mac))
                  << ",\"hardware\":" << jsonString(versionText(nic.hwVersion))
                  << ",\"software\":" << jsonString(versionText(nic.swVersion))
                  << ",\"wireless\":" << (nic.wireless == 1 ? "true" : "false") << ",\"mode\":" << tcp.mode
                  << ",\"ip\":" << jsonString(ipText(tcp.ip)) << ",\"mask\":" << jsonString(ipText(tcp.mask))
                  << ",\"gateway\":" << jsonString(ipText(tcp.gateway));
        if (nic.wireless == 1)
            std::cout << ",\"ssid\":" << jsonString(ssid) << ",\"wireless_mode\":" << int(wl.mode)
                      << ",\"authentication\":" << int(wl.authentication) << ",\"encryption\":" << int(wl.encryption);
        std::cout << ",\"location\":" << jsonString(loc) << ",\"administrator\":" << jsonString(adm) << "}\n";
        return kExitOk;
    }
    std::printf("address        %s\nMAC            %s\nhardware       %s\nsoftware       %s\n", args[0].c_str(),
                macText(nic.mac).c_str(), versionText(nic.hwVersion).c_str(), versionText(nic.swVersion).c_str());
    std::printf("mode           0x%04X\nIP address     %s\nsubnet mask    %s\ngateway        %s\n", tcp.mode,
                ipText(tcp.ip).c_str(), ipText(tcp.mask).c_str(), ipText(tcp.gateway).c_str());
    if (nic.wireless == 1)
        std::printf("network name   %s\nwireless mode  %d\nauthentication %d\nencryption     %d\n", ssid.c_str(),
                    wl.mode, wl.authentication, wl.encryption);
    std::printf("location       %s\nadministrator  %s\n", loc.c_str(), adm.c_str());
    return kExitOk;
}

/* The password: first line of the file, else typed at the terminal without echo, else one line of
 * standard input. It is never printed. */
bool readPassword(const std::string &file, std::string &password)
{
    if (!file.empty()) {
        std::ifstream in(file);
        return in && std::getline(in, password);
    }
    termios saved{};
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
        std::fputs("\n", stderr);
    }
    return ok;
}

int set(const std::vector<std::string> &args)
{
    uint32_t target = 0;
    if (args.empty() || !parseIp(args[0], target))
        return usage();
    // Start from the interface's current settings, so options left out keep their values.
    TcpIpSettings tcp{};
    if (int rc = NWCGetSettingsByIP(target, &tcp, nullptr); rc < 0)
        return failed("settings query", rc);
    std::string passwordFile;
    for (std::size_t i = 1; i < args.size(); i += 2) {
        if (i + 1 >= args.size())
            return usage();
        const std::string &name = args[i], &value = args[i + 1];
        long mode = 0;
        bool ok = true;
        if (name == "--ip")
            ok = parseIp(value, tcp.ip);
        else if (name == "--mask")
            ok = parseIp(value, tcp.mask);
        else if (name == "--gateway")
            ok = parseIp(value, tcp.gateway);
        else if (name == "--mode" && (ok = parseInt(value, 0, 0xFFFF, mode)))
            tcp.mode = static_cast<uint16_t>(mode);
        else if (name == "--password-file")
            passwordFile = value;
        else
            ok = false;
        if (!ok)
            return usage();
    }
    std::string password;
    if (!readPassword(passwordFile, password)) {
        std::fputs("qvrctl: no password given\n", stderr);
        return kExitUsage;
    }
    int rc = NWCSetSettingsByIP(target, &tcp, nullptr, password.c_str());
    std::fill(password.begin(), password.end(), '\0');
    if (rc == NWC_ERR_ARGUMENT) {
        std::fputs("qvrctl: invalid settings (address, or a mask not starting with 255)\n", stderr);
        return kExitFailed;
    }
    if (rc < 0)
        return failed(rc == NWC_ERR_PASSWORD ? "set (wrong password)" : "set", rc);
    std::printf("settings written; the interface restarts\n");
    return kExitOk;
}

} // namespace

int runNetCommand(const std::vector<std::string> &args, const GlobalOptions &options)
{
    if (args.empty())
        return usage();
    applyTimeout(options);
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "discover")
        return discover(rest, options);
    if (args[0] == "show")
        return show(rest, options);
    if (args[0] == "set")
        return set(rest);
    return usage();
}

} // namespace qvr::cli
