/*
 * Simulates one network interface answering binary requests: handle decodes a datagram, finds its
 * Route in kRoutes by class, command and kind group, checks the payload length and whether the
 * request is addressed here, then answers queries from state_, carries out sets and controls, and
 * builds the reply. Sets other than the session itself need a session opened with the password by
 * the same sender; they are staged in session_ and reach state_ only at commit, except the
 * location and administrator texts. Faults queued with addFault can silence, refuse, alter or
 * duplicate the reply for matching requests.
 */
#include "sim/network/nwc_interface.h"

#include <algorithm>
#include <string.h>

namespace qvr::sim {
namespace {

using nwc::Request;

// Requests fall into three groups by kind, and the same class and command can have both a query
// route and a set route.
enum class Group { query, set, control };

/* One request the interface understands. */
struct Route {
    std::uint16_t cls;
    std::uint16_t command;
    Group group;
    // Shortest payload handle accepts; the fixed byte reads in carryOutSet, carryOutSession,
    // carryOutControl and stepOf rely on it.
    std::size_t minPayload;
    int targetMac;     // payload offset of the target's MAC in a set request; -1 when it has none
    bool wirelessOnly; // only a wireless interface supports it
};

// clang-format off
constexpr Route kRoutes[] = {
    {nwc::kInterfaceClass, nwc::kIdentity,          Group::query,   0,  -1, false},
    {nwc::kInterfaceClass, nwc::kSession,           Group::query,   0,  -1, false},
    {nwc::kInterfaceClass, nwc::kTcpIp,             Group::query,   0,  -1, false},
    {nwc::kInterfaceClass, nwc::kWirelessNetwork,   Group::query,   0,  -1, true},
    {nwc::kInterfaceClass, nwc::kWirelessSecurity,  Group::query,   0,  -1, true},
    {nwc::kInterfaceClass, nwc::kWifiStatus,        Group::query,   0,  -1, true},
    {nwc::kInterfaceClass, nwc::kDnsNames,          Group::query,   0,  -1, false},
    {nwc::kInterfaceClass, nwc::kDnsServers,        Group::query,   0,  -1, false},
    {nwc::kInterfaceClass, nwc::kLocation,          Group::query,   0,  -1, false},
    {nwc::kInterfaceClass, nwc::kAdministrator,     Group::query,   0,  -1, false},
    {nwc::kDeviceClass,    nwc::kRxName,            Group::query,   0,  -1, false},
    {nwc::kDeviceClass,    nwc::kAsb,               Group::query,   0,  -1, false},
    {nwc::kDeviceClass,    nwc::kOnline,            Group::query,   0,  -1, false},
    {nwc::kDeviceClass,    nwc::kBufferSize,        Group::query,   0,  -1, false},
    {nwc::kDeviceClass,    nwc::kConnectionIp,      Group::query,   0,  -1, false},
    // Session: MAC (6), step (3), password length (2), password.
    {nwc::kInterfaceClass, nwc::kSession,           Group::set,     11,  0, false},
    // TCP/IP: 0x01, MAC (6), mode (2), address, mask, gateway (4 each).
    {nwc::kInterfaceClass, nwc::kTcpIp,             Group::set,     21,  1, false},
    // Wireless security: MAC (6), authentication, encryption, key index.
    {nwc::kInterfaceClass, nwc::kWirelessSecurity,  Group::set,     9,   0, true},
    {nwc::kInterfaceClass, nwc::kWirelessKeys,      Group::set,     0,  -1, true},
    {nwc::kInterfaceClass, nwc::kLocation,          Group::set,     1,  -1, false},
    {nwc::kInterfaceClass, nwc::kAdministrator,     Group::set,     1,  -1, false},
    // DNS names: head (2), host and domain texts.
    {nwc::kInterfaceClass, nwc::kDnsNames,          Group::set,     2,  -1, false},
    // DNS servers: flags (2), count (1), count addresses.
    {nwc::kInterfaceClass, nwc::kDnsServers,        Group::set,     3,  -1, false},
    {nwc::kDeviceClass,    nwc::kReset,             Group::control, 1,  -1, false},
    {nwc::kDeviceClass,    nwc::kClearBuffer,       Group::control, 0,  -1, false},
    {nwc::kDeviceClass,    nwc::kForceSend,         Group::control, 1,  -1, false},
    {nwc::kDeviceClass,    nwc::kClearTimeout,      Group::control, 0,  -1, false},
};
// clang-format on

Group groupOf(char kind)
{
    // Any kind other than the four query and set kinds is treated as a control request.
    if (kind == nwc::kQuery || kind == nwc::kQueryByMac)
        return Group::query;
    if (kind == nwc::kSet || kind == nwc::kSetByMac)
        return Group::set;
    return Group::control;
}

const Route *findRoute(const Request &request)
{
    // The first route matching class, command and group wins; nullptr leaves the request
    // unanswered as bad input.
    Group group = groupOf(request.kind);
    for (const Route &route : kRoutes)
        if (route.cls == request.cls && route.command == request.command && route.group == group)
            return &route;
    return nullptr;
}

/* The three step bytes of a session request. */
using Step = std::array<std::uint8_t, 3>;
// Only these three step values are acted on; any other step in a session set is refused.
constexpr Step kAuthenticate{0xF0, 0x00, 0x0A};
constexpr Step kClose{0x00, 0x00, 0x00};
constexpr Step kCommit{0x01, 0x00, 0x12};

bool isSessionSet(const Request &request)
{
    return groupOf(request.kind) == Group::set && request.cls == nwc::kInterfaceClass &&
           request.command == nwc::kSession;
}

Step stepOf(const Request &request)
{
    // Bytes 6 to 8 follow the six-byte MAC; callers make sure the payload is that long.
    return {request.payload[6], request.payload[7], request.payload[8]};
}

NwcSessionStep sessionStepOf(const Request &request)
{
    // Non-session requests and payloads too short for a step report any, so faults tied to a
    // specific step never match them.
    if (!isSessionSet(request) || request.payload.size() < 9)
        return NwcSessionStep::any;
    Step step = stepOf(request);
    if (step == kAuthenticate)
        return NwcSessionStep::authenticate;
    if (step == kClose)
        return NwcSessionStep::close;
    if (step == kCommit)
        return NwcSessionStep::commit;
    return NwcSessionStep::any;
}

/* Where the replying interface's MAC address sits in the reply to a request. */
std::size_t replyMacOffset(const Request &request)
{
    // Offsets follow the layouts built in answerQuery and setReply: identity replies keep the MAC
    // at 54, and TCP/IP replies and the wireless network and security queries put a record number
    // first, so it sits at 15. Any other reply gets the offset just past the header. extraReply
    // uses this to spoil exactly those six bytes.
    if (request.cls != nwc::kInterfaceClass)
        return nwc::kHeaderSize;
    if (request.command == nwc::kIdentity)
        return 54;
    bool query = groupOf(request.kind) == Group::query;
    if (request.command == nwc::kTcpIp || (query && (request.command == nwc::kWirelessNetwork ||
                                                     request.command == nwc::kWirelessSecurity)))
        return 15;
    return nwc::kHeaderSize;
}

Ipv4 ipv4At(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    // Reads the four bytes at the offset as they stand, in network order; the caller checks the
    // length.
    return {bytes[offset], bytes[offset + 1], bytes[offset + 2], bytes[offset + 3]};
}

void setResult(std::vector<std::uint8_t> &reply, std::uint16_t result)
{
    // The 16-bit result goes big-endian into bytes 10 and 11, overwriting whatever the reply was
    // built with.
    reply[10] = static_cast<std::uint8_t>(result >> 8);
    reply[11] = static_cast<std::uint8_t>(result);
}

} // namespace

NwcInterfaceConfig NwcInterfaceConfig::defaults(const Ipv4 &address)
{
    NwcInterfaceConfig config;
    config.address = address;
    config.state.identity.mac = {0x02, 0x00, address[0], address[1], address[2], address[3]};
    config.state.tcpIp.address = address;
    return config;
}

std::string validateInterfaceConfig(const NwcInterfaceConfig &config)
{
    const NwcInterfaceState &s = config.state;
    // Checks run in order and the first failure's message is returned; an empty string means the
    // configuration passes.
    if (!isLoopback(config.address))
        return "address " + formatIpv4(config.address) + " is not a loopback address";
    if (s.identity.name.size() > kNwcNameSize)
        return "interface name longer than 32 bytes";
    if (s.wireless.ssid.size() > kNwcNameSize)
        return "network name longer than 32 bytes";
    if (s.wireless.mode < 1 || s.wireless.mode > 11)
        return "wireless mode outside 1..11";
    if (s.wireless.keyMaterial.size() > kNwcMaxKeyMaterial)
        return "key material longer than 68 bytes";
    if (s.device.rxName.size() > kNwcNameSize)
        return "rx name longer than 32 bytes";
    if (s.location.size() > kNwcMaxText || s.administrator.size() > kNwcMaxText)
        return "location or administrator text longer than 255 bytes";
    if (s.dns.servers.size() > kNwcMaxDnsServers)
        return "more than 16 DNS servers";
    if (config.password.size() > kNwcMaxPassword)
        return "password longer than 16 characters";
    return {};
}

NwcInterface::NwcInterface(NwcInterfaceConfig config)
    : address_(config.address), state_(std::move(config.state))
{
    // Room for the longest password up front, so a new one never leaves a copy in a freed buffer.
    password_.reserve(kNwcMaxPassword);
    setPassword(config.password);
    // Wipes the parameter's copy of the password once it has been stored.
    explicit_bzero(config.password.data(), config.password.size());
}

NwcInterface::~NwcInterface()
{
    explicit_bzero(password_.data(), password_.size());
}

void NwcInterface::setPassword(std::string_view password)
{
    // The old password is zeroed before assign writes over it; input longer than kNwcMaxPassword
    // is cut.
    explicit_bzero(password_.data(), password_.size());
    password_.assign(password.substr(0, kNwcMaxPassword));
}

bool NwcInterface::passwordMatches(std::string_view candidate) const
{
    // The loop always runs kNwcMaxPassword steps and ORs every byte difference, so the time does
    // not depend on where the first mismatch is. A length difference alone also fails, so a
    // candidate longer than the limit never matches.
    unsigned difference = candidate.size() != password_.size();
    for (std::size_t i = 0; i < kNwcMaxPassword; ++i) {
        unsigned a = i < candidate.size() ? static_cast<unsigned char>(candidate[i]) : 0;
        unsigned b = i < password_.size() ? static_cast<unsigned char>(password_[i]) : 0;
        difference |= a ^ b;
    }
    return difference == 0;
}

void NwcInterface::addFault(const NwcFault &fault)
{
    faults_.push_back(fault);
}

void NwcInterface::clearFaults()
{
    faults_.clear();
}

bool NwcInterface::holdsSession(const Ipv4 &requester) const
{
    // The requester's address must equal the holder recorded at authentication.
    return session_ && session_->holder == requester;
}

bool NwcInterface::macMatches(std::span<const std::uint8_t> payload, std::size_t offset) const
{
    const MacAddress &mac = state_.identity.mac;
    // A payload too short to hold six bytes at the offset never matches.
    return payload.size() >= offset + mac.size() && std::equal(mac.begin(), mac.end(), payload.begin() + offset);
}

NwcOutcome NwcInterface::handle(std::span<const std::uint8_t> datagram, const Ipv4 &requester)
{
    auto request = nwc::decodeRequest(datagram);
    const Route *route = request ? findRoute(*request) : nullptr;
    // Undecodable datagrams, unknown routes and short payloads are all counted as bad input and
    // get no reply.
    if (!route || request->payload.size() < route->minPayload) {
        ++counters_.badInput;
        return {};
    }
    // Requests meant for another interface are counted separately and also get no reply.
    if (!addressedHere(*request, requester)) {
        ++counters_.notAddressed;
        return {};
    }
    ++counters_.requests;

    NwcOutcome outcome;
    // takeFault returns a pointer to a copy in firedFault_, which stays valid until the next call.
    const NwcFault *fault = takeFault(*request);
    if (fault) {
        ++counters_.faults;
        if (fault->action == NwcFaultAction::silence)
            return outcome;
        if (fault->action == NwcFaultAction::refuse) {
            // The usual layout, nothing carried out.
            outcome.reply = route->group == Group::query ? answerQuery(*request, requester)
                                                         : setReply(*request, fault->result);
            // Needed for queries, whose reply was built with the real result; for sets it repeats
            // the value already there.
            setResult(outcome.reply, fault->result);
            return outcome;
        }
    }

    // Exactly one group runs; set and control results go into the matching reply layout through
    // setReply.
    switch (route->group) {
    case Group::query:
        outcome.reply = answerQuery(*request, requester);
        break;
    case Group::set:
        outcome.reply = setReply(*request, carryOutSet(*request, requester));
        break;
    case Group::control:
        outcome.reply = setReply(*request, carryOutControl(*request));
        break;
    }

    if (fault && fault->action == NwcFaultAction::wrongKind)
        outcome.reply[5] = static_cast<std::uint8_t>(fault->replyKind ? fault->replyKind : request->kind);
    else if (fault && fault->action == NwcFaultAction::truncate)
        outcome.reply.resize(std::min(outcome.reply.size(), fault->length));
    else if (fault && fault->action == NwcFaultAction::extraReply) {
        // extraReply works on a copy, so outcome.reply itself is sent unchanged.
        outcome.extra = extraReply(*request, outcome.reply, fault->extra);
        outcome.extraFromInterface = fault->extraFromInterface;
    }
    return outcome;
}

bool NwcInterface::addressedHere(const Request &request, const Ipv4 &requester) const
{
    // findRoute succeeds here because handle calls this only after finding a route.
    const Route *route = findRoute(request);
    // Every interface hears a by-MAC query; those that cannot answer it keep quiet.
    if (request.kind == nwc::kQueryByMac)
        return !route->wirelessOnly || state_.identity.wireless;
    // Plain queries, plain sets and control requests reach every interface.
    if (request.kind != nwc::kSetByMac)
        return true;
    // A by-MAC set names its target, or else belongs to the session its sender holds.
    if (route->targetMac >= 0)
        return macMatches(request.payload, static_cast<std::size_t>(route->targetMac));
    // A by-MAC set with no target MAC, such as the key or DNS sets, goes to the interface where
    // the sender holds the session; with no session it is ignored rather than refused.
    return holdsSession(requester);
}

const NwcFault *NwcInterface::takeFault(const Request &request)
{
    NwcSessionStep step = sessionStepOf(request);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        // A fault with kind zero matches any kind; class and command must match exactly.
        if ((it->kind && it->kind != request.kind) || it->cls != request.cls || it->command != request.command)
            continue;
        // A step-specific fault fires only on a session set carrying that step.
        if (it->step != NwcSessionStep::any && it->step != step)
            continue;
        // The fault is copied before a possible erase, which would invalidate it. A times above
        // zero counts down and the last use removes the fault, while zero leaves it to fire on
        // every match.
        firedFault_ = *it;
        if (it->times > 0 && --it->times == 0)
            faults_.erase(it);
        return &firedFault_;
    }
    return nullptr;
}

std::vector<std::uint8_t> NwcInterface::answerQuery(const Request &request, const Ipv4 &requester) const
{
    const NwcIdentity &id = state_.identity;
    // A wireless-only query on a wired interface keeps its normal layout but reports refused.
    std::uint16_t supported = !findRoute(request)->wirelessOnly || id.wireless ? nwc::kOk : nwc::kRefused;

    if (request.cls == nwc::kDeviceClass) {
        const NwcDeviceData &d = state_.device;
        switch (request.command) {
        case nwc::kRxName: {
            nwc::Reply r(request, nwc::kOk, 184);
            r.putBytes(14, id.mac);
            r.putText(20, kNwcNameSize, d.rxName);
            return r.take();
        }
        case nwc::kAsb: {
            nwc::Reply r(request, nwc::kOk, 27);
            r.put8(14, 1); // one status record follows
            r.putBytes(15, d.asb);
            return r.take();
        }
        case nwc::kOnline: {
            nwc::Reply r(request, nwc::kOk, 15);
            r.put8(14, d.online);
            return r.take();
        }
        case nwc::kBufferSize: {
            nwc::Reply r(request, nwc::kOk, 22);
            r.put32(14, d.bufferTotal);
            r.put32(18, d.bufferFree);
            return r.take();
        }
        default: { // connection address
            nwc::Reply r(request, nwc::kOk, 18);
            r.putBytes(14, d.connectionIp);
            return r.take();
        }
        }
    }

    switch (request.command) {
    case nwc::kIdentity: {
        // The extended form uses its own result code and eight more bytes, adding a byte at 69
        // that is 2 for wireless and 1 otherwise, plus the capabilities word.
        nwc::Reply r(request, id.extended ? nwc::kExtendedIdentity : nwc::kOk, id.extended ? 76 : 68);
        r.putText(14, kNwcNameSize, id.name);
        r.put32(46, id.opaque[0]);
        r.put16(50, id.hardwareVersion);
        r.put16(52, id.softwareVersion);
        r.putBytes(54, id.mac);
        r.put32(60, id.opaque[1]);
        r.put32(64, id.opaque[2]);
        if (id.extended) {
            r.put8(69, id.wireless ? 2 : 1);
            r.put32(72, id.capabilities);
        }
        return r.take();
    }
    case nwc::kSession: {
        nwc::Reply r(request, nwc::kOk, 25);
        r.putBytes(14, id.mac);
        // The step field reports whether this requester holds the session, using the authenticate
        // or close step values.
        r.putBytes(20, holdsSession(requester) ? kAuthenticate : kClose);
        r.put16(23, kNwcMaxPassword);
        return r.take();
    }
    case nwc::kTcpIp: {
        const NwcTcpIp &t = state_.tcpIp;
        nwc::Reply r(request, nwc::kOk, 35);
        r.put8(14, 1); // record number
        r.putBytes(15, id.mac);
        r.put16(21, t.mode);
        r.putBytes(23, t.address);
        r.putBytes(27, t.mask);
        r.putBytes(31, t.gateway);
        return r.take();
    }
    case nwc::kWirelessNetwork: {
        nwc::Reply r(request, supported, 80);
        r.put8(14, 1);
        r.putBytes(15, id.mac);
        r.put8(21, state_.wireless.mode);
        r.putText(22, kNwcNameSize, state_.wireless.ssid);
        return r.take();
    }
    case nwc::kWirelessSecurity: {
        const NwcWireless &w = state_.wireless;
        nwc::Reply r(request, supported, 34);
        r.put8(14, 1);
        r.putBytes(15, id.mac);
        r.put8(31, w.authentication);
        r.put8(32, w.encryption);
        r.put8(33, w.keyIndex);
        return r.take();
    }
    case nwc::kWifiStatus: {
        const NwcWifiStatus &s = state_.wifiStatus;
        const NwcWireless &w = state_.wireless;
        nwc::Reply r(request, supported, 64);
        r.putBytes(14, id.mac);
        r.put8(20, s.link);
        r.put16(21, s.channel);
        r.put8(23, w.mode);
        r.put8(24, w.authentication);
        r.put8(25, w.encryption);
        r.putBytes(26, state_.tcpIp.address);
        r.put16(30, s.txRate);
        r.putText(32, kNwcNameSize, w.ssid);
        return r.take();
    }
    case nwc::kDnsNames: {
        // The names go out as the full fixed-size field, whatever was set.
        nwc::Reply r(request, nwc::kOk, 16 + kNwcDnsNamesSize);
        r.putBytes(14, state_.dns.head);
        r.putBytes(16, state_.dns.names);
        return r.take();
    }
    case nwc::kDnsServers: {
        const NwcDns &dns = state_.dns;
        // The count is capped at kNwcMaxDnsServers; two servers, for example, give 17 + 8 = 25
        // bytes.
        std::size_t count = std::min(dns.servers.size(), kNwcMaxDnsServers);
        nwc::Reply r(request, nwc::kOk, 17 + 4 * count);
        r.putBytes(14, dns.flags);
        r.put8(16, static_cast<std::uint8_t>(count));
        for (std::size_t i = 0; i < count; ++i)
            r.putBytes(17 + 4 * i, dns.servers[i]);
        return r.take();
    }
    default: { // location or administrator: a 256-byte NUL-terminated text
        nwc::Reply r(request, nwc::kOk, 14 + kNwcMaxText + 1);
        r.putText(14, kNwcMaxText, request.command == nwc::kLocation ? state_.location : state_.administrator);
        return r.take();
    }
    }
}

std::uint16_t NwcInterface::carryOutSet(const Request &request, const Ipv4 &requester)
{
    const Route *route = findRoute(request);
    std::span<const std::uint8_t> p = request.payload;
    // For plain sets addressedHere skips the MAC, so a differing target MAC is refused here rather
    // than ignored.
    if (route->targetMac >= 0 && !macMatches(p, static_cast<std::size_t>(route->targetMac)))
        return nwc::kRefused;
    // These checks come before the session check, so a wrong target, or a wireless set on a wired
    // interface, is refused even without a session.
    if (route->wirelessOnly && !state_.identity.wireless)
        return nwc::kRefused;
    if (request.command == nwc::kSession)
        return carryOutSession(request, requester);
    // Every other set needs the requester's open session, so session_ is non-null past this point.
    if (!holdsSession(requester))
        return nwc::kRefused;

    Staged &staged = session_->staged;
    switch (request.command) {
    case nwc::kTcpIp: {
        // The payload starts with record number 1, then mode at 7 and address, mask and gateway at
        // 9, 13 and 17, which minPayload 21 covers.
        if (p[0] != 0x01)
            return nwc::kDenied;
        staged.tcpIp = NwcTcpIp{nwc::read16(p, 7), ipv4At(p, 9), ipv4At(p, 13), ipv4At(p, 17)};
        return nwc::kOk;
    }
    case nwc::kWirelessSecurity: {
        std::uint8_t authentication = p[6], encryption = p[7], keyIndex = p[8];
        // Authentication must be 0, 1, 4 or 5, and encryption and key index 0..3; anything else is
        // denied and nothing is staged.
        bool knownAuthentication = authentication == 0 || authentication == 1 || authentication == 4 ||
                                   authentication == 5;
        if (!knownAuthentication || encryption > 3 || keyIndex > 3)
            return nwc::kDenied;
        staged.security = {authentication, encryption, keyIndex};
        return nwc::kOk;
    }
    case nwc::kWirelessKeys:
        if (p.size() > kNwcMaxKeyMaterial)
            return nwc::kDenied;
        // The whole payload is staged as key material, replacing any earlier staged keys.
        staged.keyMaterial.emplace(p.begin(), p.end());
        return nwc::kOk;
    case nwc::kLocation:
    case nwc::kAdministrator: {
        // Texts take effect at once; they need no restart.
        auto end = std::find(p.begin(), p.end(), 0);
        // The text must end with a NUL inside a payload of at most kNwcMaxText + 1 bytes; bytes
        // after the first NUL are ignored.
        if (end == p.end() || p.size() > kNwcMaxText + 1)
            return nwc::kDenied;
        std::string text(p.begin(), end);
        (request.command == nwc::kLocation ? state_.location : state_.administrator) = std::move(text);
        return nwc::kOk;
    }
    case nwc::kDnsNames: {
        // The size check makes the names bytes fit the fixed field; a shorter payload leaves the
        // rest of the field as a fresh NwcDns has it.
        if (p.size() > 2 + kNwcDnsNamesSize)
            return nwc::kDenied;
        NwcDns names;
        std::copy_n(p.begin(), 2, names.head.begin());
        std::copy(p.begin() + 2, p.end(), names.names.begin());
        staged.dnsNames = names;
        return nwc::kOk;
    }
    default: { // DNS servers
        // Byte 2 is the count, and 3 + 4 × count bytes must be present: a count of 2 needs 11
        // bytes.
        std::size_t count = p[2];
        if (count > kNwcMaxDnsServers || p.size() < 3 + 4 * count)
            return nwc::kDenied;
        NwcDns servers;
        std::copy_n(p.begin(), 2, servers.flags.begin());
        for (std::size_t i = 0; i < count; ++i)
            servers.servers.push_back(ipv4At(p, 3 + 4 * i));
        staged.dnsServers = std::move(servers);
        return nwc::kOk;
    }
    }
}

std::uint16_t NwcInterface::carryOutSession(const Request &request, const Ipv4 &requester)
{
    std::span<const std::uint8_t> p = request.payload;
    // The password length is a 16-bit field at 9; minPayload 11 keeps p.size() - 11 from wrapping,
    // and a length past the payload is denied.
    std::size_t length = nwc::read16(p, 9);
    if (length > p.size() - 11)
        return nwc::kDenied;
    std::string_view password(reinterpret_cast<const char *>(p.data()) + 11, length);
    Step step = stepOf(request);

    // Authentication needs the current password but no prior session.
    if (step == kAuthenticate) {
        if (!passwordMatches(password))
            return nwc::kDenied;
        // One session at a time: a new one replaces whatever another sender had staged.
        session_ = Session{requester, {}};
        return nwc::kOk;
    }
    // Close and commit are accepted only from the session's holder.
    if (!holdsSession(requester))
        return nwc::kRefused;
    if (step == kClose) {
        if (!passwordMatches(password))
            return nwc::kDenied;
        session_.reset();
        return nwc::kOk;
    }
    // At commit the carried password becomes the new one instead of being checked; one longer than
    // kNwcMaxPassword is denied before anything is applied.
    if (step == kCommit) {
        if (length > kNwcMaxPassword)
            return nwc::kDenied;
        // Staged settings go to state_ first, then the new password is set, then the session ends
        // and the restart count grows.
        commit(session_->staged);
        setPassword(password);
        session_.reset();
        ++state_.restarts;
        return nwc::kOk;
    }
    return nwc::kRefused;
}

void NwcInterface::commit(const Staged &staged)
{
    // Only settings staged during the session are applied; DNS names and servers write separate
    // fields of state_.dns, so staging one keeps the other.
    if (staged.tcpIp)
        state_.tcpIp = *staged.tcpIp;
    if (staged.security) {
        state_.wireless.authentication = (*staged.security)[0];
        state_.wireless.encryption = (*staged.security)[1];
        state_.wireless.keyIndex = (*staged.security)[2];
    }
    if (staged.keyMaterial)
        state_.wireless.keyMaterial = *staged.keyMaterial;
    if (staged.dnsNames) {
        state_.dns.head = staged.dnsNames->head;
        state_.dns.names = staged.dnsNames->names;
    }
    if (staged.dnsServers) {
        state_.dns.flags = staged.dnsServers->flags;
        state_.dns.servers = staged.dnsServers->servers;
    }
}

std::uint16_t NwcInterface::carryOutControl(const Request &request)
{
    NwcDeviceData &d = state_.device;
    switch (request.command) {
    case nwc::kReset:
        // The reset byte must be 1; minPayload 1 guarantees it exists.
        if (request.payload[0] != 0x01)
            return nwc::kDenied;
        // The device restarts: a session and what it staged are gone.
        session_.reset();
        d.bufferFree = d.bufferTotal;
        ++d.resets;
        return nwc::kOk;
    case nwc::kClearBuffer:
        d.bufferFree = d.bufferTotal;
        ++d.bufferClears;
        return nwc::kOk;
    case nwc::kForceSend:
        // Stores the first payload byte as given.
        d.lastForceSendValue = request.payload[0];
        ++d.forceSends;
        return nwc::kOk;
    // The only other routed control command is clear time-out, which only counts.
    default: // clear time-out
        ++d.timeoutClears;
        return nwc::kOk;
    }
}

std::vector<std::uint8_t> NwcInterface::setReply(const Request &request, std::uint16_t result) const
{
    std::span<const std::uint8_t> p = request.payload;
    if (request.cls == nwc::kInterfaceClass) {
        switch (request.command) {
        case nwc::kSession: {
            // MAC and step; never the password.
            nwc::Reply r(request, result, 23);
            r.putBytes(14, state_.identity.mac);
            r.putBytes(20, p.subspan(6, 3));
            return r.take();
        }
        case nwc::kTcpIp: {
            // 37 = 14 header bytes + 21 echoed payload bytes (record number, MAC, mode and
            // addresses) + the 2-byte flag.
            nwc::Reply r(request, result, 37);
            r.putBytes(14, p.first(21));
            r.put16(35, result == nwc::kOk ? 1 : 0); // 1: takes effect at commit
            return r.take();
        }
        case nwc::kWirelessSecurity: {
            nwc::Reply r(request, result, 23);
            // Echoes the MAC and the three security bytes: 14 + 9 = 23.
            r.putBytes(14, p.first(9));
            return r.take();
        }
        case nwc::kWirelessKeys: {
            // The keys are never echoed.
            nwc::Reply r(request, result, 20);
            r.putBytes(14, state_.identity.mac);
            return r.take();
        }
        default:
            break;
        }
    }
    // Every other set and every control answers with the header alone.
    return nwc::Reply(request, result, nwc::kHeaderSize).take();
}

std::vector<std::uint8_t> NwcInterface::extraReply(const Request &request, std::vector<std::uint8_t> reply,
                                                   NwcExtraReply variant) const
{
    switch (variant) {
    case NwcExtraReply::duplicate:
        // duplicate sends the copy unchanged.
        break;
    case NwcExtraReply::otherMac: {
        std::size_t at = replyMacOffset(request);
        // The six MAC bytes are inverted, stopping at the reply's end, so a header-only reply
        // passes unchanged.
        for (std::size_t i = at; i < at + 6 && i < reply.size(); ++i)
            reply[i] ^= 0xFF;
        break;
    }
    case NwcExtraReply::wrongKind:
        // Puts the request's own kind into the reply's kind byte.
        reply[5] = static_cast<std::uint8_t>(request.kind);
        break;
    case NwcExtraReply::otherCommand:
        // Inverts both command bytes so the reply names a different command.
        reply[8] ^= 0xFF;
        reply[9] ^= 0xFF;
        break;
    case NwcExtraReply::badMagic:
        reply[0] = 'X';
        break;
    case NwcExtraReply::shortHeader:
        // One byte short of a full header.
        reply.resize(nwc::kHeaderSize - 1);
        break;
    }
    return reply;
}

} // namespace qvr::sim
