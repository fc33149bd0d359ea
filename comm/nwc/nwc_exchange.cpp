/*
 * Carries one conversation with a device over a UDP socket. open resolves the destination, ask
 * writes a bare request into the module's send buffer, and run sends it through exchange. exchange
 * loops over tries, each with a fixed deadline, and skips datagrams from other senders or that do
 * not answer the request. The first accepted reply pins device_ to its sender, so later requests
 * on the same Exchange accept only that sender. reply_ views the module's receive buffer, whose
 * bytes the next receive overwrites.
 */
#include "comm/nwc/nwc_exchange.h"

#include "comm/public/nwc.h"
#include "comm/nwc/nwc_requests.h"

#include <chrono>
#include <string.h>

namespace qvr::comm::nwc {

Exchange::Exchange(ModuleState &state, std::uint32_t ip, const Mac *mac)
    : state_(state), ip_(ip), mac_(mac), socket_(lastError())
{
}

int Exchange::open()
{
    std::optional<sockaddr_in> destination = deviceAddress(ip_, kNwcPort);
    if (!destination)
        return NWC_ERR_SEND;
    destination_ = *destination;
    // For the broadcast address device_ stays empty, so any sender is accepted until the first
    // matching reply pins one.
    if (ip_ != kBroadcastIp)
        device_ = destination_.sin_addr.s_addr;
    return socket_.open();
}

char Exchange::letter(Kind kind) const
{
    if (mac_ && kind == Kind::Query)
        kind = Kind::QueryByMac;
    else if (mac_ && kind == Kind::Set)
        kind = Kind::SetByMac;
    return static_cast<char>(kind);
}

int Exchange::ask(Kind kind, std::uint16_t cls, std::uint16_t command, Bytes payload,
                  std::optional<std::size_t> macOffset)
{
    return run(buildRequest(sendBuffer(), letter(kind), cls, command, payload), Secrecy::Open, macOffset);
}

bool Exchange::fromDevice(const sockaddr_in &sender) const
{
    return !device_ || sender.sin_addr.s_addr == *device_;
}

int Exchange::run(Bytes request, Secrecy secrecy, std::optional<std::size_t> macOffset)
{
    int result = exchange(request, secrecy, macOffset);
    // A secret request wipes the whole send buffer, not only the request's bytes, after success
    // and failure alike.
    if (secrecy != Secrecy::Open)
        ::explicit_bzero(state_.send.data(), state_.send.size());
    return result;
}

int Exchange::exchange(Bytes request, Secrecy secrecy, std::optional<std::size_t> macOffset)
{
    // Cleared first so that a failed run never leaves the previous run's reply visible.
    reply_ = {};
    if (request.empty())
        return NWC_ERR_ARGUMENT;
    // The MAC check applies only when the device is addressed by MAC and the caller names where
    // the reply shows it.
    const Mac *filter = (mac_ && macOffset) ? mac_ : nullptr;
    // Example: tries 3 and timeoutSeconds 2 send the request three times and give up after about
    // six seconds of silence.
    for (int attempt = 0; attempt < state_.tries; ++attempt) {
        if (int sent = socket_.sendTo(destination_, request, secrecy); sent != NWC_OK)
            return sent;
        // Unrelated datagrams do not extend the try: its deadline is fixed when the request goes out.
        auto deadline = platform::Deadline::after(std::chrono::seconds(state_.timeoutSeconds));
        for (;;) {
            UdpSocket::Wait waited = socket_.wait(deadline);
            if (waited == UdpSocket::Wait::Failed)
                return NWC_ERR_RECEIVE;
            if (waited == UdpSocket::Wait::Expired)
                break;
            sockaddr_in sender{};
            int length = socket_.receive(state_.receive, sender);
            // A negative length is an error code from the socket and is returned as it is.
            if (length < 0)
                return length;
            Bytes datagram(state_.receive.data(), static_cast<std::size_t>(length));
            if (!fromDevice(sender) || !answersRequest(request, datagram, filter, macOffset.value_or(0)))
                continue;
            // Rewriting device_ pins a broadcast conversation; for a directly addressed device it
            // keeps the same address.
            device_ = sender.sin_addr.s_addr;
            reply_ = datagram;
            return length;
        }
    }
    return NWC_ERR_NO_REPLY;
}

} // namespace qvr::comm::nwc
