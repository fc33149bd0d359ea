// Answering modal windows from a test: the answer runs on the user-interface thread as soon as a
// modal window of the wanted kind is up, so a test never depends on timing.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace qvr::test {

/* Calls answer with the next modal window that is a T (polled from the event loop, at most
 * `attempts` times 10 ms apart). Gives the polling timer: a caller that knows no window can come
 * any more deletes it, so it cannot answer a later test's window. */
template <class T>
QPointer<QTimer> answerNextModal(std::function<void(T *)> answer, int attempts = 1000)
{
    auto *timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, attempts, answer, tries = 0]() mutable {
        auto *modal = qobject_cast<T *>(QApplication::activeModalWidget());
        if (modal && modal->isVisible()) {
            timer->stop();
            timer->deleteLater();
            answer(modal);
        } else if (++tries >= attempts) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
    return timer;
}

} // namespace qvr::test
