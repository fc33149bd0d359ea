// The virtual display's request handling: a run of datagrams from up to four senders fed to one
// interface model, so sessions, staging and faults are reached as well as the decoder.
//
// Input: one byte choosing the interface's kind and an optional fault, then records of
// [sender (1)] [length (2, big-endian)] [datagram].
#include "sim/network/nwc_interface.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace qvr::sim;

namespace {

/* A whole reply (one no fault touched): header with the magic, a lower-case kind, the payload
 * length it carries, no longer than the longest layout. */
void checkReply(const std::vector<std::uint8_t> &d)
{
    if (d.empty())
        return;
    if (d.size() < nwc::kHeaderSize || d.size() > nwc::kHeaderSize + 2 + kNwcDnsNamesSize ||
        std::memcmp(d.data(), "KAVEL", 5) != 0 || d[5] < 'a' || d[5] > 'z' ||
        static_cast<std::size_t>(d[12] << 8 | d[13]) != d.size() - nwc::kHeaderSize)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    std::uint8_t setup = data[0];
    NwcInterfaceConfig config = NwcInterfaceConfig::defaults({127, 0, 0, 2});
    config.password = "fuzz";
    config.state.identity.wireless = setup & 0x01;
    config.state.identity.extended = setup & 0x02;
    NwcInterface model(config);
    bool faulty = setup & 0x04;
    if (faulty) {
        NwcFault fault;
        fault.command = (setup & 0x08) ? nwc::kSession : nwc::kTcpIp;
        fault.action = static_cast<NwcFaultAction>((setup >> 4) % 5);
        fault.extra = static_cast<NwcExtraReply>((setup >> 4) % 6);
        fault.length = setup >> 2;
        fault.times = setup >> 7;
        model.addFault(fault);
    }

    std::size_t at = 1;
    while (at + 3 <= size) {
        Ipv4 sender{127, 0, 1, static_cast<std::uint8_t>(data[at] & 0x03)};
        std::size_t length = static_cast<std::size_t>(data[at + 1] << 8 | data[at + 2]);
        at += 3;
        length = std::min(length, size - at);
        NwcOutcome outcome = model.handle({data + at, length}, sender);
        at += length;
        if (!faulty)
            checkReply(outcome.reply);
        if (!outcome.extra.empty() && outcome.reply.empty())
            std::abort(); // an extra reply only ever precedes a genuine one
    }
    return 0;
}
