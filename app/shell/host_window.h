// The host-message service: windows that answer the program's numbered messages (the main window,
// its stand-ins, the communication-wait window) and the one way to send them one. A message sent
// from the window's own thread runs at once; sent from another thread it runs on the window's
// thread while the sender waits, so no widget is ever touched from a worker.
#pragma once

#include <cstdint>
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

/* Runs fn on the thread of context and returns its result: at once on that thread, else while the
 * caller waits. The context's thread must be running its event loop. */
template <class Fn>
auto callOnThreadOf(QObject *context, Fn &&fn) -> decltype(fn())
{
    using Result = decltype(fn());
    if (QThread::currentThread() == context->thread())
        return fn();
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(context, std::forward<Fn>(fn), Qt::BlockingQueuedConnection);
    } else {
        Result result{};
        QMetaObject::invokeMethod(context, [&] { result = fn(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}

} // namespace qvr::shell
