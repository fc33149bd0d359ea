/*
 * Applies network-setting changes to a device at an IP address. Each public function first checks
 * its arguments and passwords locally, returning before any traffic on a bad value, then opens an
 * Exchange, logs a Session in with the password, sends one or more Set requests and finishes with
 * a commit or close whose result it returns. Negative lengths from Exchange::run are passed
 * through as errors.
 */
#include "comm/nwc/nwc_changes.h"

#include "comm/nwc/nwc_exchange.h"
#include "comm/nwc/nwc_requests.h"
#include "comm/nwc/nwc_session.h"

#include <cstring>

namespace qvr::comm::nwc {
namespace {

bool validTcpIp(const TcpIpSettings &settings)
{
    const auto *address = reinterpret_cast<const std::uint8_t *>(&settings.ip);
    const auto *mask = reinterpret_cast<const std::uint8_t *>(&settings.mask);
    static constexpr std::uint8_t kLoopback[4] = {127, 0, 0, 1};
    static constexpr std::uint8_t kBroadcast[4] = {255, 255, 255, 255};
    if (std::memcmp(address, kLoopback, 4) == 0 || std::memcmp(address, kBroadcast, 4) == 0)
        return false;
    return mask[0] == 255;
}

bool validWireless(const WirelessSettings &settings)
{
    // Accepted values: mode 1 to 11, authentication 0, 1, 4 or 5, encryption and key index at most
    // 3, key length 0, 5 or 13.
    bool authentication = settings.authentication == 0 || settings.authentication == 1 ||
                          settings.authentication == 4 || settings.authentication == 5;
    bool keyLength = settings.keyLength == 0 || settings.keyLength == 5 || settings.keyLength == 13;
    return settings.mode >= 1 && settings.mode <= 11 && authentication && settings.encryption <= 3 &&
           settings.keyIndex <= 3 && keyLength;
}

/* The result of a settings request: 0x1000 rejects the values, 0x2000 refuses the step. */
int settingsResult(std::uint16_t result)
{
    switch (result) {
    case kResultOk:
        return NWC_OK;
    case kResultDenied:
        return NWC_ERR_ARGUMENT;
    case kResultRefused:
        return NWC_ERR_REFUSED;
    default:
        return NWC_ERR_UNEXPECTED;
    }
}

/* Sends one settings request; minLength is the least a successful reply holds. */
int sendSetting(Exchange &exchange, Bytes request, Secrecy secrecy, std::size_t minLength = kHeaderSize)
{
    int length = exchange.run(request, secrecy);
    if (length < 0)
        return length;
    // The result code is judged before the length, so a denied request reports NWC_ERR_ARGUMENT
    // even when its reply is short; a TCP/IP reply with result 0 but fewer than 37 bytes gives
    // NWC_ERR_REPLY.
    if (int result = settingsResult(replyResult(exchange.reply())); result != NWC_OK)
        return result;
    return static_cast<std::size_t>(length) < minLength ? NWC_ERR_REPLY : NWC_OK;
}

/* Sends a request whose reply must carry result 0 (else NWC_ERR_REPLY). */
int sendChange(Exchange &exchange, Bytes request)
{
    int length = exchange.run(request);
    if (length < 0)
        return length;
    // Unlike sendSetting, any nonzero result, a denial included, maps to NWC_ERR_REPLY.
    return replyResult(exchange.reply()) == kResultOk ? NWC_OK : NWC_ERR_REPLY;
}

/* Opens the session with the identity exchange and authenticates with the password. */
int logIn(Session &session, std::string_view password)
{
    if (int begun = session.begin(); begun != NWC_OK)
        return begun;
    return session.authenticate(password);
}

/* Opens the exchange, logs in with the password and hands both to the change, which ends the session. */
template <class Change>
int inSession(ModuleState &state, std::uint32_t ip, std::string_view password, Change change)
{
    Exchange exchange(state, ip);
    if (int opened = exchange.open(); opened != NWC_OK)
        return opened;
    Session session(exchange);
    // A failed open or login returns its code before change runs.
    if (int loggedIn = logIn(session, password); loggedIn != NWC_OK)
        return loggedIn;
    return change(exchange, session);
}

/* One pass of a settings change; commitFailed tells whether it got as far as a failed commit. */
int applySettings(Exchange &exchange, const TcpIpSettings *tcp, const WirelessSettings *wl, std::string_view password,
                  bool &commitFailed)
{
    commitFailed = false;
    Session session(exchange);
    if (int loggedIn = logIn(session, password); loggedIn != NWC_OK)
        return loggedIn;
    char set = exchange.letter(Kind::Set);
    // The TCP/IP request goes first, then the wireless security request, then the keys request
    // only when encryption is nonzero; only the keys go with Secrecy::SecretPayload.
    if (tcp) {
        constexpr std::size_t kTcpIpReplyLength = 37;
        Bytes request = buildTcpIpRequest(exchange.sendBuffer(), set, session.mac(), *tcp);
        if (int sent = sendSetting(exchange, request, Secrecy::Open, kTcpIpReplyLength); sent != NWC_OK)
            return sent;
    }
    if (wl) {
        Bytes request = buildWirelessSecurityRequest(exchange.sendBuffer(), set, session.mac(), *wl);
        if (int sent = sendSetting(exchange, request, Secrecy::Open); sent != NWC_OK)
            return sent;
        if (wl->encryption != 0) {
            request = buildWirelessKeysRequest(exchange.sendBuffer(), set, session.mac(), *wl);
            if (int sent = sendSetting(exchange, request, Secrecy::SecretPayload); sent != NWC_OK)
                return sent;
        }
    }
    // commitFailed is set only here, so a failure earlier in the pass leaves it false and the
    // caller does not retry.
    int committed = session.commit(password);
    commitFailed = committed != NWC_OK;
    return committed;
}

} // namespace

int setSettings(ModuleState &state, std::uint32_t ip, const Mac *mac, const TcpIpSettings *tcp,
                const WirelessSettings *wl, const char *password)
{
    if (!tcp && !wl)
        return NWC_ERR_ARGUMENT;
    if ((tcp && !validTcpIp(*tcp)) || (wl && !validWireless(*wl)))
        return NWC_ERR_ARGUMENT;
    std::string_view secret;
    if (int checked = checkPassword(password, secret); checked != NWC_OK)
        return checked;

    Exchange exchange(state, ip, mac);
    if (int opened = exchange.open(); opened != NWC_OK)
        return opened;
    bool commitFailed = false;
    int result = applySettings(exchange, tcp, wl, secret, commitFailed);
    // Only a failed commit earns a second pass, and only one: the same exchange logs in afresh and
    // resends every request, and the second pass's result is returned whatever it is.
    if (commitFailed)
        result = applySettings(exchange, tcp, wl, secret, commitFailed);
    return result;
}

int setText(ModuleState &state, std::uint32_t ip, std::uint16_t command, const char *text, const char *password)
{
    constexpr std::size_t kMaxText = 255;
    // strnlen stops at 256 bytes, so a 255-byte text is accepted and any longer one is refused
    // without reading past 256 bytes.
    if (!text || ::strnlen(text, kMaxText + 1) > kMaxText)
        return NWC_ERR_ARGUMENT;
    std::string_view secret;
    if (int checked = checkPassword(password, secret); checked != NWC_OK)
        return checked;

    return inSession(state, ip, secret, [&](Exchange &exchange, Session &session) {
        Bytes request = buildTextRequest(exchange.sendBuffer(), exchange.letter(Kind::Set), command, text);
        if (int sent = sendChange(exchange, request); sent != NWC_OK)
            return sent;
        // This change ends with close, not commit, and returns close's result.
        return session.close(secret);
    });
}

int setDns(ModuleState &state, std::uint32_t ip, const std::uint8_t *record, const char *password)
{
    if (!record)
        return NWC_ERR_ARGUMENT;
    ConstDnsRecord dns(record, NWC_DNS_RECORD_SIZE);
    // A server count above NWC_DNS_MAX_SERVERS is rejected as NWC_ERR_UNEXPECTED, before the
    // password is checked.
    if (dns[NWC_DNS_OFF_COUNT] > NWC_DNS_MAX_SERVERS)
        return NWC_ERR_UNEXPECTED;
    std::string_view secret;
    if (int checked = checkPassword(password, secret); checked != NWC_OK)
        return checked;

    return inSession(state, ip, secret, [&](Exchange &exchange, Session &session) {
        char set = exchange.letter(Kind::Set);
        // The names request must succeed before the servers request is sent; both go before the
        // commit.
        if (int sent = sendChange(exchange, buildDnsNamesRequest(exchange.sendBuffer(), set, dns)); sent != NWC_OK)
            return sent;
        if (int sent = sendChange(exchange, buildDnsServersRequest(exchange.sendBuffer(), set, dns)); sent != NWC_OK)
            return sent;
        return session.commit(secret);
    });
}

int changePassword(ModuleState &state, std::uint32_t ip, const char *oldPassword, const char *newPassword)
{
    std::string_view oldSecret;
    std::string_view newSecret;
    if (int checked = checkPassword(oldPassword, oldSecret); checked != NWC_OK)
        return checked;
    if (int checked = checkPassword(newPassword, newSecret); checked != NWC_OK)
        return checked;

    // Both passwords are checked before connecting; the session logs in with the old one and
    // commit is given the new one.
    return inSession(state, ip, oldSecret,
                     [&](Exchange &, Session &session) { return session.commit(newSecret); });
}

} // namespace qvr::comm::nwc
