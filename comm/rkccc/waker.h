// The wake signal of a waiting read: an eventfd that stays set until a read takes it, so a wake that
// comes just before the read starts waiting still ends that read.
#pragma once

namespace qvr::rkccc {

class Waker {
public:
    Waker();
    ~Waker();
    Waker(const Waker &) = delete;
    Waker &operator=(const Waker &) = delete;

    /* False when the eventfd could not be created. */
    bool valid() const { return fd_ >= 0; }
    /* Readable while a wake is pending; for poll() beside a device. */
    int fd() const { return fd_; }

    /* Sets the signal. Safe from any thread. */
    void signal() const;
    /* True when a wake is pending. */
    bool pending() const;
    /* Takes a pending wake, if any. */
    void clear() const;

private:
    int fd_ = -1;
};

} // namespace qvr::rkccc
