/*
 * Sends and posts host messages to a window's thread, returning 0 or doing nothing when the host
 * or its widget is missing.
 */
#include "app/shell/host_window.h"

#include <QPointer>
#include <QWidget>

namespace qvr::shell {

std::intptr_t SendHostMessage(IHostWindow *host, unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
{
    if (!host)
        return 0;
    QWidget *widget = host->HostWidget();
    if (!widget)
        return 0;
    // Blocks until the widget's thread has run the handler, and answers 0 if the widget is
    // destroyed before the queued call runs.
    return callOnThreadOf(widget, [=] { return host->OnHostMessage(message, wParam, lParam); });
}

void PostHostMessage(IHostWindow *host, unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
{
    if (!host || !host->HostWidget())
        return;
    // A host destroyed before the queue reaches it drops the message.
    QPointer<QWidget> widget = host->HostWidget();
    QMetaObject::invokeMethod(
        widget,
        [=] {
            if (widget)
                host->OnHostMessage(message, wParam, lParam);
        },
        Qt::QueuedConnection);
}

} // namespace qvr::shell
