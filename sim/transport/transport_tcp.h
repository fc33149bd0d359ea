// The network path of the virtual display: the device's TCP data port on a loopback address
// (--tcp ADDRESS:PORT), one host connection at a time (later ones wait in the listen queue). The
// host asks a network device for its identity before every read and write; unless told otherwise
// the transport answers that query on its address through a network configuration responder.
#pragma once

#include "sim/network/addresses.h"
#include "sim/network/nwc_responder.h"
#include "sim/transport/transport_stream.h"

#include <memory>
#include <optional>
#include <string>

namespace qvr::sim {

class TcpTransport final : public StreamTransport {
public:
    /* Listens on `endpoint` (loopback only). With `identity`, a responder plays that interface at
     * the endpoint's address and the protocol's port. Null, with the reason in `error`, when the
     * address is not loopback or a socket cannot be bound. */
    static std::unique_ptr<TcpTransport> open(const Endpoint &endpoint, StreamSettings settings,
                                              std::optional<NwcInterfaceConfig> identity, std::string &error);
    ~TcpTransport() override;

    std::string describe() const override;
    picojson::object stateKeys() const override;

    const Endpoint &endpoint() const { return endpoint_; }
    /* The identity responder, or null. */
    NwcResponder *identityResponder() const { return identity_.get(); }

private:
    TcpTransport(const Endpoint &endpoint, StreamSettings settings);
    void closeConnection();

    int waitFd() const override { return listener_; }
    void onWaitReady(SimClock::time_point now) override;
    void onHostGone() override;
    void onDropFault() override;

    Endpoint endpoint_;
    int listener_ = -1;
    int connection_ = -1;
    std::unique_ptr<NwcResponder> identity_;
};

} // namespace qvr::sim
