// The UDP socket of one network configuration call: opened with broadcast allowed (any address a
// caller gives may be a broadcast one), sends whole datagrams, waits against a deadline and
// receives with the sender's address. A failure keeps errno in the caller's last-error slot.
#pragma once

#include "comm/nwc/nwc_datagram.h"
#include "platform/deadline.h"

#include <netinet/in.h>
#include <optional>
#include <string>

namespace qvr::comm::nwc {

/* The ip argument that means broadcast. */
inline constexpr std::uint32_t kBroadcastIp = 0xFFFFFFFF;

/* The socket address of a device: ip in network order, or for kBroadcastIp the configured
 * broadcast address. Nothing when the configured broadcast address is not an IPv4 address. */
std::optional<sockaddr_in> deviceAddress(std::uint32_t ip, std::uint16_t port);

/* "a.b.c.d:port" for the wire trace. */
std::string addressText(const sockaddr_in &address);

/* Whether a datagram carries a secret, and how much of it the wire trace leaves out. */
enum class Secrecy {
    Open,          /* traced whole */
    SecretPayload, /* a password or key in the payload: only the header is traced */
    SecretWhole,   /* a secret anywhere in it: only its length is traced */
};

class UdpSocket {
public:
    explicit UdpSocket(int &lastError) : lastError_(lastError) {}
    ~UdpSocket();
    UdpSocket(const UdpSocket &) = delete;
    UdpSocket &operator=(const UdpSocket &) = delete;

    /* NWC_OK, or NWC_ERR_SOCKET when the socket cannot be created or set to broadcast. */
    int open();

    /* NWC_OK, or NWC_ERR_SEND when the datagram did not go out whole. */
    int sendTo(const sockaddr_in &to, Bytes datagram, Secrecy secrecy);

    enum class Wait { Readable, Expired, Failed };
    /* Waits until a datagram is waiting or the deadline passes. */
    Wait wait(const platform::Deadline &deadline);

    /* Receives one waiting datagram (cut to the buffer's size): its length, 0 when none was waiting
     * after all, or NWC_ERR_RECEIVE. */
    int receive(Buffer buffer, sockaddr_in &from);

private:
    int fail(int code);

    int &lastError_;
    int fd_ = -1;
};

} // namespace qvr::comm::nwc
