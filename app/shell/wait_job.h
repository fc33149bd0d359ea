// What the communication-wait window watches while an engine job runs: the job's worker thread and
// its progress event. Both live in the object that runs the job; the window only reads them.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace qvr::shell {

/* A manual-reset event: stays signalled until reset. */
class JobEvent {
public:
    void set() { signalled_.store(true, std::memory_order_release); }
    void reset() { signalled_.store(false, std::memory_order_release); }
    bool isSet() const { return signalled_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> signalled_{false};
};

/* One worker thread running a job procedure; its end can be seen without waiting. */
class JobThread {
public:
    using Procedure = int (*)(void *param);

    JobThread() = default;
    JobThread(const JobThread &) = delete;
    JobThread &operator=(const JobThread &) = delete;
    ~JobThread();

    /* Starts the procedure on a thread one step below normal priority; false when the thread
     * cannot be created. */
    bool start(Procedure procedure, void *param);
    bool hasEnded() const { return ended_.load(std::memory_order_acquire); }
    /* Waits for the end and returns the procedure's result; -24 when nothing ran. */
    int join();

private:
    std::thread worker_;
    std::atomic<bool> ended_{false};
    int exitCode_ = -24;
};

/* The job descriptor of the run-wait-window message: the thread, the event, the job kind (2 selects
 * the second animation) and the delay before the window shows. */
struct WaitJobDescriptor {
    const JobThread *thread = nullptr;
    JobEvent *event = nullptr;
    std::int32_t kind = 0;
    std::int32_t showDelayMs = 0;
};

} // namespace qvr::shell
