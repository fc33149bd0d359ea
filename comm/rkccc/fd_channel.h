// A connection through one non-blocking file descriptor, polled together with the waker.
#pragma once

#include "comm/rkccc/channel.h"

namespace qvr::rkccc {

class FdChannel : public Channel {
public:
    enum class Kind {
        Terminal, // a tty: a read of 0 bytes means the line hung up
        Socket,   // a stream socket: 0 bytes means the peer closed; writes never raise SIGPIPE
        Printer,  // an lp or usblp node: may poll ready without data, 0 bytes means nothing yet
    };

    /* Takes ownership of fd, which must be non-blocking. */
    FdChannel(int fd, Kind kind, std::string name);
    ~FdChannel() override;
    FdChannel(const FdChannel &) = delete;
    FdChannel &operator=(const FdChannel &) = delete;

    IoResult read(std::uint8_t *buffer, std::size_t size, const platform::Deadline &deadline,
                  const Waker &waker) override;
    IoResult write(const std::uint8_t *bytes, std::size_t length, std::chrono::milliseconds stall) override;
    const std::string &name() const override { return name_; }

protected:
    int fd() const { return fd_; }
    /* The descriptor has not hung up or failed. */
    bool healthy() const;

private:
    IoResult readReady(std::uint8_t *buffer, std::size_t size, bool &nothing);

    int fd_;
    Kind kind_;
    std::string name_;
};

} // namespace qvr::rkccc
