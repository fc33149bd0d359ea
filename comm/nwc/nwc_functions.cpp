// The exported network configuration functions: each takes the module lock for its exchanges and
// hands over to the unit that does the work; the wait for a device's restart after a commit runs
// without the lock.
#include "comm/public/nwc.h"

#include "comm/nwc/nwc_changes.h"
#include "comm/nwc/nwc_device_class.h"
#include "comm/nwc/nwc_queries.h"
#include "comm/nwc/nwc_search.h"
#include "comm/nwc/nwc_selftest.h"
#include "comm/nwc/nwc_session.h"
#include "comm/nwc/nwc_state.h"

#include <cstring>

using namespace qvr::comm::nwc;

namespace {

// Copies exactly six bytes, so the caller's pointer must reach six bytes. The work under the lock
// then uses its own copy.
Mac macOf(const uint8_t *mac)
{
    Mac copy;
    std::memcpy(copy.data(), mac, copy.size());
    return copy;
}

} // namespace

extern "C" {

/* The socket layer needs no start or stop here. */
int NWCWSAStartup(void)
{
    return NWC_OK;
}

int NWCWSACleanup(void)
{
    return NWC_OK;
}

int NWCGetVersion(void)
{
    return NWC_VERSION;
}

int NWCGetLastError(void)
{
    // Read without taking the module lock.
    return lastError();
}

int NWCGetMaxTimeout(void)
{
    ModuleLock lock;
    return lock.state().timeoutSeconds;
}

int NWCSetMaxTimeout(int seconds)
{
    ModuleLock lock;
    // Zero or a negative value restores the default instead of being refused; the value in force
    // is returned, so -5 returns kDefaultTimeoutSeconds.
    lock.state().timeoutSeconds = seconds > 0 ? seconds : kDefaultTimeoutSeconds;
    return lock.state().timeoutSeconds;
}

int NWCGetMaxRetry(void)
{
    ModuleLock lock;
    return lock.state().tries;
}

int NWCSetMaxRetry(int tries)
{
    ModuleLock lock;
    // Same rule as the time-out: a count of 0 or less gives kDefaultTries.
    lock.state().tries = tries > 0 ? tries : kDefaultTries;
    return lock.state().tries;
}

int NWCListUp(uint32_t ip, int seconds)
{
    ModuleLock lock;
    return listUp(lock.state(), ip, seconds);
}

int NWCGetNIC(int index, NicInfo *out)
{
    ModuleLock lock;
    return getNic(lock.state(), index, out);
}

int NWCGetNICInfo(uint32_t ip, NicInfo *out)
{
    ModuleLock lock;
    return getNicInfo(lock.state(), ip, out);
}

int NWCGetSettingsByIP(uint32_t ip, TcpIpSettings *tcp, WirelessSettings *wl)
{
    ModuleLock lock;
    return getSettings(lock.state(), ip, nullptr, tcp, wl);
}

int NWCGetSettingsByMAC(const uint8_t mac[6], uint32_t ip, TcpIpSettings *tcp, WirelessSettings *wl)
{
    // A null MAC is rejected before the lock is taken.
    if (!mac)
        return NWC_ERR_ARGUMENT;
    Mac device = macOf(mac);
    ModuleLock lock;
    return getSettings(lock.state(), ip, &device, tcp, wl);
}

int NWCSetSettingsByIP(uint32_t ip, const TcpIpSettings *tcp, const WirelessSettings *wl, const char *password)
{
    ModuleLock lock;
    // setSettings runs under the lock. Its result goes to awaitRestart together with the lock.
    return awaitRestart(lock, setSettings(lock.state(), ip, nullptr, tcp, wl, password));
}

int NWCSetSettingsByMAC(const uint8_t mac[6], uint32_t ip, const TcpIpSettings *tcp, const WirelessSettings *wl,
                        const char *password)
{
    if (!mac)
        return NWC_ERR_ARGUMENT;
    Mac device = macOf(mac);
    ModuleLock lock;
    return awaitRestart(lock, setSettings(lock.state(), ip, &device, tcp, wl, password));
}

int NWCGetWiFiStatus(uint32_t ip, uint8_t out[45])
{
    ModuleLock lock;
    return getWiFiStatus(lock.state(), ip, out);
}

int NWCGetLocation(uint32_t ip, char out[256])
{
    ModuleLock lock;
    return getText(lock.state(), ip, kCmdLocation, out);
}

int NWCGetAdmin(uint32_t ip, char out[256])
{
    ModuleLock lock;
    return getText(lock.state(), ip, kCmdAdmin, out);
}

int NWCSetLocation(uint32_t ip, const char *text, const char *password)
{
    ModuleLock lock;
    // A location or admin text change returns at once, with no restart wait, unlike the settings
    // and DNS changes.
    return setText(lock.state(), ip, kCmdLocation, text, password);
}

int NWCSetAdmin(uint32_t ip, const char *text, const char *password)
{
    ModuleLock lock;
    return setText(lock.state(), ip, kCmdAdmin, text, password);
}

int NWCGetDNS(uint32_t ip, uint8_t record[354])
{
    ModuleLock lock;
    return getDns(lock.state(), ip, record);
}

int NWCSetDNS(uint32_t ip, const uint8_t record[354], const char *password)
{
    ModuleLock lock;
    return awaitRestart(lock, setDns(lock.state(), ip, record, password));
}

int NWCChangePasswd(uint32_t ip, const char *oldPassword, const char *newPassword)
{
    ModuleLock lock;
    // A password change also returns without a restart wait.
    return changePassword(lock.state(), ip, oldPassword, newPassword);
}

int NWCSelfTest(uint32_t ip, int value)
{
    ModuleLock lock;
    // selfTest is given no module state; the lock only keeps it apart from the other exported
    // functions.
    return selfTest(ip, value);
}

int NWCGetASB(uint32_t ip, uint8_t out[12])
{
    ModuleLock lock;
    return getAsb(lock.state(), ip, out);
}

int NWCGetRxName(uint32_t ip, char out[32])
{
    ModuleLock lock;
    return getRxName(lock.state(), ip, out);
}

int NWCGetOnline(uint32_t ip)
{
    ModuleLock lock;
    return getOnline(lock.state(), ip);
}

int NWCReset(uint32_t ip)
{
    // A reset sends a one-byte payload, while clearing the buffer and the time-out send none.
    static constexpr uint8_t kResetPayload[1] = {0x01};
    ModuleLock lock;
    return control(lock.state(), ip, kCmdReset, kResetPayload);
}

int NWCClearBuffer(uint32_t ip)
{
    ModuleLock lock;
    return control(lock.state(), ip, kCmdClearBuffer);
}

int NWCGetBufferSize(uint32_t ip, uint32_t *a, uint32_t *b)
{
    ModuleLock lock;
    return getBufferSize(lock.state(), ip, a, b);
}

int NWCForceSend(uint32_t ip, int value)
{
    // The value travels as one byte, so anything outside 0..255 is refused rather than truncated.
    // For example, 256 would otherwise go out as 0.
    if (value < 0 || value > 0xFF)
        return NWC_ERR_ARGUMENT;
    const uint8_t payload[1] = {static_cast<uint8_t>(value)};
    ModuleLock lock;
    return control(lock.state(), ip, kCmdForceSend, payload);
}

int NWCClearTimeout(uint32_t ip)
{
    ModuleLock lock;
    return control(lock.state(), ip, kCmdClearTimeout);
}

int NWCGetConnectionIP(uint32_t ip, uint8_t out[4])
{
    ModuleLock lock;
    return getConnectionIp(lock.state(), ip, out);
}

} // extern "C"
