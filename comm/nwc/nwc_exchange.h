// The request/reply exchange with one device: send, wait for an acceptable reply against an
// absolute deadline per try, retry, give up. Datagrams that arrive meanwhile never extend a try.
//
// A reply is accepted only when it answers the request (magic, kind letter, class and command, and
// the MAC address where the request filters on it) and comes from the device: from the address
// asked, or, when the request went to the broadcast address, from the sender of the conversation's
// first accepted reply (by MAC address, the identity reply that showed the MAC), so every later
// step of the conversation talks to that same device.
#pragma once

#include "comm/public/nwc.h"
#include "comm/nwc/nwc_socket.h"
#include "comm/nwc/nwc_state.h"

#include <optional>

namespace qvr::comm::nwc {

class Exchange {
public:
    /* A conversation with the device at ip (kBroadcastIp: the configured broadcast address); mac is
     * the device's MAC address when it is addressed by MAC, else null. */
    Exchange(ModuleState &state, std::uint32_t ip, const Mac *mac = nullptr);

    /* Opens the socket: NWC_OK, NWC_ERR_SOCKET, or NWC_ERR_SEND when the configured broadcast
     * address is not an IPv4 address. */
    int open();

    /* The letter a request kind goes out as: addressed by MAC, Q goes as P and S as I. */
    char letter(Kind kind) const;

    /* The module's send buffer, for writing the next request. */
    Buffer sendBuffer() { return state_.send; }

    /* Sends the request and returns the length of the accepted reply, or NWC_ERR_SEND,
     * NWC_ERR_RECEIVE, NWC_ERR_NO_REPLY (no acceptable reply within the time-out on every try), or
     * NWC_ERR_ARGUMENT for an empty request. With macOffset, a device addressed by MAC must also
     * show its MAC address there. A secret request is wiped from the send buffer afterwards. */
    int run(Bytes request, Secrecy secrecy = Secrecy::Open, std::optional<std::size_t> macOffset = std::nullopt);

    /* Runs a bare request (header and an optional payload) written into the send buffer. */
    int ask(Kind kind, std::uint16_t cls, std::uint16_t command, Bytes payload = {},
            std::optional<std::size_t> macOffset = std::nullopt);

    /* The accepted reply of the last run. */
    Bytes reply() const { return reply_; }

private:
    int exchange(Bytes request, Secrecy secrecy, std::optional<std::size_t> macOffset);
    bool fromDevice(const sockaddr_in &sender) const;

    ModuleState &state_;
    std::uint32_t ip_;
    const Mac *mac_;
    UdpSocket socket_;
    sockaddr_in destination_{};
    std::optional<in_addr_t> device_;
    Bytes reply_;
};

/* One bare request to the device at ip and its reply handed to parse, whose result is returned;
 * an exchange failure is returned as it is. */
template <class Parse>
int askDevice(ModuleState &state, std::uint32_t ip, Kind kind, std::uint16_t cls, std::uint16_t command, Bytes payload,
              Parse parse)
{
    Exchange exchange(state, ip);
    if (int opened = exchange.open(); opened != NWC_OK)
        return opened;
    if (int length = exchange.ask(kind, cls, command, payload); length < 0)
        return length;
    return parse(exchange.reply());
}

} // namespace qvr::comm::nwc
