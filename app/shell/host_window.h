// The host-message service: windows that answer the program's numbered messages (the main window,
// its stand-ins, the communication-wait window) and the one way to send them one. A message sent
// from the window's own thread runs at once; sent from another thread it runs on the window's
// thread while the sender waits, so no widget is ever touched from a worker.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include <QMetaObject>
#include <QObject>
#include <QThread>

class QWidget;

namespace qvr::shell {

class IHostWindow {
public:
    virtual ~IHostWindow() = default;
    /* Handles one message (HostMessage) on the window's thread; unknown messages answer 0. */
    virtual std::intptr_t OnHostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
    /* The widget whose thread runs the messages. */
    virtual QWidget *HostWidget() = 0;
};

/* Runs the message on the host's thread and returns its answer; 0 without a host. */
std::intptr_t SendHostMessage(IHostWindow *host, unsigned message, std::uintptr_t wParam = 0,
                              std::intptr_t lParam = 0);

/* Queues the message for the host's thread and returns at once. */
void PostHostMessage(IHostWindow *host, unsigned message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);

namespace detail {

/* The caller's side of a call run on another thread: released once the call has run, or once the
 * queued call was dropped because its context went away. */
class Handoff {
public:
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        cv_.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return done_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
};

/* Releases the handoff when the queued call that holds it is destroyed, run or not. */
class HandoffRelease {
public:
    explicit HandoffRelease(Handoff &handoff) : handoff_(handoff) {}
    HandoffRelease(const HandoffRelease &) = delete;
    HandoffRelease &operator=(const HandoffRelease &) = delete;
    ~HandoffRelease() { handoff_.release(); }

private:
    Handoff &handoff_;
};

} // namespace detail

/* Runs fn on the thread of context and returns its result: at once on that thread, else queued to
 * it while the caller waits (a default result when the context is destroyed first). The context's
 * thread must be running its event loop. The wait uses the standard library's own primitives, so
 * the hand-over is visible to thread checkers. */
template <class Fn>
auto callOnThreadOf(QObject *context, Fn &&fn) -> decltype(fn())
{
    using Result = decltype(fn());
    if (QThread::currentThread() == context->thread())
        return fn();
    detail::Handoff handoff;
    auto release = std::make_shared<detail::HandoffRelease>(handoff);
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(context, [&fn, release] { fn(); }, Qt::QueuedConnection);
        release.reset();
        handoff.wait();
    } else {
        Result result{};
        QMetaObject::invokeMethod(context, [&fn, &result, release] { result = fn(); }, Qt::QueuedConnection);
        release.reset();
        handoff.wait();
        return result;
    }
}

} // namespace qvr::shell
