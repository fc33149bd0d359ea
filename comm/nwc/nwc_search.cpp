/*
 * Runs one broadcast or unicast identity search and keeps the answering devices in state.devices,
 * which getNic later reads by index. listUp sends a single by-MAC identity request. It then
 * alternates waiting and receiving until the idle period passes without a datagram, the overall
 * cap expires or the list is full.
 */
#include "comm/nwc/nwc_search.h"

#include "comm/nwc/nwc_requests.h"
#include "comm/nwc/nwc_socket.h"

#include <algorithm>
#include <chrono>

namespace qvr::comm::nwc {
namespace {

bool listed(const std::vector<DeviceRecord> &devices, const Mac &mac)
{
    return std::any_of(devices.begin(), devices.end(),
                       [&mac](const DeviceRecord &device) { return device.identity.mac == mac; });
}

} // namespace

int listUp(ModuleState &state, std::uint32_t ip, int seconds)
{
    // Cleared first, so an early error or a search that finds nothing leaves an empty list.
    state.devices.clear();
    std::optional<sockaddr_in> destination = deviceAddress(ip, kNwcPort);
    UdpSocket socket(lastError());
    if (int opened = socket.open(); opened != NWC_OK)
        return opened;
    if (!destination)
        return NWC_ERR_SEND;

    Bytes request = buildRequest(state.send, static_cast<char>(Kind::QueryByMac), kClassNic, kCmdIdentity);
    if (int sent = socket.sendTo(*destination, request, Secrecy::Open); sent != NWC_OK)
        return sent;

    // Example: seconds 2 gives a 2 s idle wait and a cap 6 s after the request; seconds 0 or below
    // uses the 5 s default.
    const std::chrono::seconds idle(seconds > 0 ? seconds : kDefaultSearchSeconds);
    const auto cap = platform::Deadline::after(idle * kSearchCapIdlePeriods);
    while (state.devices.size() < kMaxSearchDevices) {
        // Each wait restarts the idle period but never runs past the cap.
        UdpSocket::Wait waited = socket.wait(platform::Deadline::earliest(platform::Deadline::after(idle), cap));
        if (waited == UdpSocket::Wait::Failed) {
            state.devices.clear();
            return NWC_ERR_RECEIVE;
        }
        if (waited == UdpSocket::Wait::Expired)
            break;
        sockaddr_in sender{};
        int length = socket.receive(state.receive, sender);
        if (length < 0) {
            state.devices.clear();
            return length;
        }
        Bytes reply(state.receive.data(), static_cast<std::size_t>(length));
        // A unicast search ignores datagrams from other senders; a broadcast search accepts any
        // sender.
        if (ip != kBroadcastIp && sender.sin_addr.s_addr != destination->sin_addr.s_addr)
            continue;
        if (!answersRequest(request, reply))
            continue;
        DeviceRecord device;
        if (parseSearchReply(reply, sender.sin_addr.s_addr, device) && !listed(state.devices, device.identity.mac))
            state.devices.push_back(device);
    }
    return static_cast<int>(state.devices.size());
}

int getNic(const ModuleState &state, int index, NicInfo *out)
{
    if (!out)
        return NWC_ERR_ARGUMENT;
    // A negative index is rejected before the cast, so it cannot wrap to a large size_t.
    if (index < 0 || static_cast<std::size_t>(index) >= state.devices.size())
        return NWC_ERR_INDEX;
    const DeviceRecord &device = state.devices[static_cast<std::size_t>(index)];
    *out = toNicInfo(device.identity, device.ip);
    return NWC_OK;
}

} // namespace qvr::comm::nwc
