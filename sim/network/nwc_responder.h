// The virtual display's answer to the network configuration protocol: one UDP socket per played
// interface, bound to the interface's loopback address, plus a listen socket that stands for the
// broadcast address. Every interface hears what reaches the listen socket; each answers from its
// own socket, so a reply's source is the address of the interface it plays.
//
// Only loopback is ever bound or answered. Runs on a thread of its own (start/stop) or on the
// caller's (serve); the state accessors are safe from any thread.
#pragma once

#include "platform/deadline.h"
#include "sim/network/addresses.h"
#include "sim/network/nwc_interface.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qvr::sim {

struct NwcResponderConfig {
    /* Where broadcast and by-MAC requests arrive (the clients' broadcast address); its port is
     * the port of every interface too. */
    Endpoint listen{{127, 0, 0, 1}, nwc::kDefaultPort};
    /* Empty: one default interface at the listen address. An interface may share the listen
     * address only when it is the only one. */
    std::vector<NwcInterfaceConfig> interfaces;
};

struct NwcResponderCounters {
    std::uint64_t datagrams = 0;           // received and handled
    std::uint64_t oversize = 0;            // longer than any request; skipped
    std::uint64_t sent = 0;                // replies and extra replies sent
    std::uint64_t blockedDestinations = 0; // not sent: destination outside loopback
    std::uint64_t sendFailures = 0;
};

class NwcResponder {
public:
    /* Checks the configuration and binds every socket. Null, with the reason in `error`, when the
     * configuration is unsound, names an address outside loopback, or a socket cannot be bound. */
    static std::unique_ptr<NwcResponder> open(NwcResponderConfig config, std::string &error);
    ~NwcResponder();
    NwcResponder(const NwcResponder &) = delete;
    NwcResponder &operator=(const NwcResponder &) = delete;

    /* Serves on a thread of its own until stop(). False when the thread cannot start or when it
     * already runs. */
    bool start();
    /* Ends serving, on the thread or in serve(), and joins the thread. Final: serving does not
     * resume. */
    void stop();
    /* Serves on the calling thread until stop() or the deadline. */
    void serve(const platform::Deadline &until);

    std::size_t interfaceCount() const { return interfaces_.size(); }
    Endpoint interfaceEndpoint(std::size_t index) const;
    Endpoint listenEndpoint() const { return listen_; }
    /* The address extra replies come from. */
    Endpoint decoyEndpoint() const { return decoyEndpoint_; }

    NwcInterfaceState state(std::size_t index) const;
    void updateState(std::size_t index, const std::function<void(NwcInterfaceState &)> &change);
    bool passwordMatches(std::size_t index, std::string_view candidate) const;
    bool sessionOpen(std::size_t index) const;
    void addFault(std::size_t index, const NwcFault &fault);
    void clearFaults(std::size_t index);
    NwcInterfaceCounters interfaceCounters(std::size_t index) const;
    NwcResponderCounters counters() const;

private:
    struct Socket {
        int fd = -1;
        Endpoint endpoint;
        int interface = -1;  // the interface whose socket it is; -1 for none
        bool listen = false; // hears for every interface
    };

    NwcResponder() = default;
    bool bindSockets(std::string &error);
    void serveLoop(const platform::Deadline *until);
    void receiveFrom(const Socket &socket);
    void sendFrom(int fd, const std::vector<std::uint8_t> &datagram, const Endpoint &to);

    Endpoint listen_;
    Endpoint decoyEndpoint_;
    std::vector<std::unique_ptr<NwcInterface>> interfaces_;
    std::vector<Socket> sockets_;  // receiving sockets
    std::vector<int> replyFds_;    // per interface, the socket it answers from
    int decoyFd_ = -1;
    int wakeFd_ = -1;

    mutable std::mutex mutex_;
    NwcResponderCounters counters_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace qvr::sim
