/*
 * Resolves a named setting from the environment, then from the settings file, then from a
 * fallback; the file is read again on every call.
 */
#include "settings.h"

#include "folders.h"
#include "private_profile.h"

#include <cstdlib>

namespace qvr::platform {

std::filesystem::path settingsFile()
{
    return allUsersDataDir() / "KAVEL" / "QVR.ini";
}

std::string setting(const char *name, const std::string &fallback)
{
    // An empty variable counts as unset.
    if (const char *v = std::getenv(name); v && *v)
        return v;
    return ProfileFile::load(settingsFile()).string("Settings", name, fallback);
}

std::string broadcastAddress()
{
    return setting("QVR_BROADCAST_ADDR", "255.255.255.255");
}

std::uint16_t netDataPort()
{
    std::string text = setting("QVR_NET_DATA_PORT", "9100");
    char *end = nullptr;
    long port = std::strtol(text.c_str(), &end, 10);
    // For example, "9100x", an empty value, "0" or "70000" each give the default 9100.
    if (end == text.c_str() || *end != '\0' || port < 1 || port > 65535)
        return 9100;
    return static_cast<std::uint16_t>(port);
}

std::string snmpCommunity()
{
    return setting("QVR_SNMP_COMMUNITY", "dirir");
}

} // namespace qvr::platform
