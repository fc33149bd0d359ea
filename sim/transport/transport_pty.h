// The serial path of the virtual display: a pseudo-terminal whose slave node the host opens as its
// serial port, reached through a symbolic link (--pty LINK). A host connection lasts from the
// host's open of the slave to its last close; the device's output while no host has it open is
// lost, as on a serial line nobody listens to.
#pragma once

#include "sim/transport/transport_stream.h"

#include <filesystem>
#include <memory>
#include <string>

namespace qvr::sim {

class PtyTransport final : public StreamTransport {
public:
    /* Creates the pseudo-terminal (raw mode) and points `link` at its slave node, replacing an
     * earlier symbolic link but nothing else. Null, with the reason in `error`, on failure. With
     * the refuse-open fault the slave stays locked, so opening it fails. */
    static std::unique_ptr<PtyTransport> open(const std::filesystem::path &link, StreamSettings settings,
                                              std::string &error);
    /* Closes the pseudo-terminal and removes the link when it still points at it. */
    ~PtyTransport() override;

    std::string describe() const override;
    picojson::object stateKeys() const override;

    const std::filesystem::path &link() const { return link_; }
    const std::string &slavePath() const { return slave_; }

private:
    PtyTransport(std::filesystem::path link, StreamSettings settings);
    bool create(std::string &error);
    void closeMaster();

    void onHostGone() override;
    void onDropFault() override;
    void onTick(SimClock::time_point now) override;

    std::filesystem::path link_;
    std::string slave_;
    int master_ = -1;
};

} // namespace qvr::sim
