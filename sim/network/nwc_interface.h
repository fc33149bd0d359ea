// The device model of one network interface of the virtual display: its identity, settings and
// password, the authenticated session that stages changes until commit, and the faults a test asks
// for. It turns one request datagram into the datagrams to send back; it owns no socket.
//
// Session rules: one session at a time, held by the sender address that authenticated (a new
// authentication takes it over). Set requests need it. TCP/IP, wireless and DNS changes are staged
// and applied by the commit, which also sets the password it carries and counts as a restart; close
// drops them. Location and administrator texts take effect at once. A set request naming another
// MAC address is refused; a by-MAC set ("I") is carried out only by the interface it names, or,
// when its payload names none, by the interface whose session its sender holds.
#pragma once

#include "sim/network/addresses.h"
#include "sim/network/nwc_wire.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvr::sim {

inline constexpr std::size_t kNwcNameSize = 32;       // interface name, network name, rx name
inline constexpr std::size_t kNwcMaxText = 255;       // location and administrator texts
inline constexpr std::size_t kNwcMaxPassword = 16;
inline constexpr std::size_t kNwcDnsNamesSize = 317;  // host and domain texts
inline constexpr std::size_t kNwcMaxDnsServers = 16;
/* The largest key request: a target MAC, key index and length, and four key slots of 15 bytes. */
inline constexpr std::size_t kNwcMaxKeyMaterial = 6 + 2 + 4 * 15;

struct NwcIdentity {
    std::string name = "NX-KB";
    std::uint16_t hardwareVersion = 0x0200; // high byte major, low byte minor
    std::uint16_t softwareVersion = 0x0105;
    MacAddress mac{};
    bool wireless = false;
    /* Answers identity requests with result 0xE000 and the wireless byte and capability flags. */
    bool extended = false;
    std::uint32_t capabilities = 0x4; // extended identity only; 0x4 = a device a search lists
    /* Values at offsets 46, 60 and 64 of the identity that clients keep without interpreting. */
    std::array<std::uint32_t, 3> opaque{};
};

struct NwcTcpIp {
    std::uint16_t mode = 0;
    Ipv4 address{};
    Ipv4 mask{255, 0, 0, 0};
    Ipv4 gateway{};
};

struct NwcWireless {
    std::uint8_t mode = 1; // 1..11
    std::string ssid;      // at most 32 bytes
    std::uint8_t authentication = 0;
    std::uint8_t encryption = 0;
    std::uint8_t keyIndex = 0;
    /* The last key request's payload as received. A secret: never print it. */
    std::vector<std::uint8_t> keyMaterial;
};

struct NwcWifiStatus {
    std::uint8_t link = 1; // 1 = associated
    std::uint16_t channel = 6;
    std::uint16_t txRate = 54;
};

struct NwcDns {
    std::array<std::uint8_t, 2> head{};
    std::array<std::uint8_t, kNwcDnsNamesSize> names{};
    std::array<std::uint8_t, 2> flags{};
    std::vector<Ipv4> servers; // at most kNwcMaxDnsServers
};

/* The data of the device behind the interface (class 0x0300 requests). */
struct NwcDeviceData {
    std::string rxName = "qvrsim"; // at most 32 bytes
    std::array<std::uint8_t, 12> asb{};
    std::uint8_t online = 1;
    std::uint32_t bufferTotal = 4096;
    std::uint32_t bufferFree = 4096;
    Ipv4 connectionIp{};
    /* What the control requests did. */
    unsigned resets = 0;
    unsigned bufferClears = 0;
    unsigned timeoutClears = 0;
    unsigned forceSends = 0;
    std::uint8_t lastForceSendValue = 0;
};

/* Everything a client can read; changes made through a session show here after commit. */
struct NwcInterfaceState {
    NwcIdentity identity;
    NwcTcpIp tcpIp;
    NwcWireless wireless;
    NwcWifiStatus wifiStatus;
    NwcDns dns;
    std::string location;      // at most 255 bytes
    std::string administrator; // at most 255 bytes
    NwcDeviceData device;
    unsigned restarts = 0; // commits applied
};

struct NwcInterfaceConfig {
    Ipv4 address{}; // the loopback address the interface is played at
    NwcInterfaceState state;
    std::string password; // at most 16 characters; a secret

    /* An interface named "NX-KB" at the address, MAC 02:00 followed by the address bytes, its
     * TCP/IP record holding the address, no password. */
    static NwcInterfaceConfig defaults(const Ipv4 &address);
};

/* Empty when the configuration fits the interface's fields, else what does not. */
std::string validateInterfaceConfig(const NwcInterfaceConfig &config);

/* Which step of a session request (set, command 0x0100) a fault applies to. */
enum class NwcSessionStep { any, authenticate, close, commit };

enum class NwcFaultAction {
    refuse,     // answer with `result` in the usual layout; the request is not carried out
    silence,    // no answer; the request is not carried out
    wrongKind,  // carry out, answer with the kind letter `replyKind`
    truncate,   // carry out, send only the first `length` bytes of the answer
    extraReply, // carry out, and first send a variant of the answer, from another address by default
};

enum class NwcExtraReply {
    duplicate,    // the same answer
    otherMac,     // the MAC address in the answer altered
    wrongKind,    // the request's own (upper-case) kind letter
    otherCommand, // a different command number
    badMagic,     // not starting with the magic
    shortHeader,  // 13 bytes
};

/* A fault an interface plays on the requests it matches, in the order the faults were added. */
struct NwcFault {
    char kind = 0; // request kind letter to match; 0 matches every kind
    std::uint16_t cls = 0;
    std::uint16_t command = 0;
    NwcSessionStep step = NwcSessionStep::any; // session set requests only
    NwcFaultAction action = NwcFaultAction::refuse;
    std::uint16_t result = nwc::kRefused;  // refuse
    char replyKind = 0;                    // wrongKind; 0 = the request's own upper-case letter
    std::size_t length = nwc::kHeaderSize; // truncate
    NwcExtraReply extra = NwcExtraReply::duplicate;
    bool extraFromInterface = false; // extraReply: sent from the interface's own address instead
    unsigned times = 0; // applies to this many matching requests; 0 = to every one
};

struct NwcInterfaceCounters {
    std::uint64_t requests = 0;     // requests this interface carried out or answered
    std::uint64_t badInput = 0;     // skipped: undecodable, unknown command, payload too short
    std::uint64_t notAddressed = 0; // by-MAC requests for another interface, or that it cannot answer
    std::uint64_t faults = 0;       // requests a fault changed
};

/* What to send for one request; an empty datagram is not sent. */
struct NwcOutcome {
    std::vector<std::uint8_t> reply;
    std::vector<std::uint8_t> extra; // sent before the reply
    bool extraFromInterface = false;  // from the interface's own address, else from another one
};

class NwcInterface {
public:
    /* The configuration must pass validateInterfaceConfig. */
    explicit NwcInterface(NwcInterfaceConfig config);
    ~NwcInterface();
    NwcInterface(const NwcInterface &) = delete;
    NwcInterface &operator=(const NwcInterface &) = delete;

    /* Handles one datagram received from `requester`. */
    NwcOutcome handle(std::span<const std::uint8_t> datagram, const Ipv4 &requester);

    const Ipv4 &address() const { return address_; }
    const NwcInterfaceState &state() const { return state_; }
    NwcInterfaceState &state() { return state_; }
    const NwcInterfaceCounters &counters() const { return counters_; }

    /* Compares without revealing through timing how much of the password matched. */
    bool passwordMatches(std::string_view candidate) const;
    bool sessionOpen() const { return session_.has_value(); }

    void addFault(const NwcFault &fault);
    void clearFaults();

private:
    struct Staged {
        std::optional<NwcTcpIp> tcpIp;
        std::optional<std::array<std::uint8_t, 3>> security; // authentication, encryption, key index
        std::optional<std::vector<std::uint8_t>> keyMaterial;
        std::optional<NwcDns> dnsNames;   // head and names
        std::optional<NwcDns> dnsServers; // flags and servers
    };
    struct Session {
        Ipv4 holder{};
        Staged staged;
    };

    bool addressedHere(const nwc::Request &request, const Ipv4 &requester) const;
    const NwcFault *takeFault(const nwc::Request &request);
    std::vector<std::uint8_t> answerQuery(const nwc::Request &request, const Ipv4 &requester) const;
    std::uint16_t carryOutSet(const nwc::Request &request, const Ipv4 &requester);
    std::uint16_t carryOutSession(const nwc::Request &request, const Ipv4 &requester);
    std::uint16_t carryOutControl(const nwc::Request &request);
    std::vector<std::uint8_t> setReply(const nwc::Request &request, std::uint16_t result) const;
    std::vector<std::uint8_t> extraReply(const nwc::Request &request, std::vector<std::uint8_t> reply,
                                         NwcExtraReply variant) const;
    bool holdsSession(const Ipv4 &requester) const;
    bool macMatches(std::span<const std::uint8_t> payload, std::size_t offset) const;
    void commit(const Staged &staged);
    void setPassword(std::string_view password);

    Ipv4 address_;
    NwcInterfaceState state_;
    std::string password_;
    std::optional<Session> session_;
    std::vector<NwcFault> faults_;
    NwcFault firedFault_; // the fault takeFault last returned, kept after a one-time rule is used up
    NwcInterfaceCounters counters_;
};

} // namespace qvr::sim
