/*
 * Keeps one running instance per model through the platform lock. For the instance that holds the
 * lock, it listens on the lock's socket so a later start can bring its window forward. Claim
 * always releases any earlier claim first, and Release drops the notifier before the lock.
 */
#include "app/program/single_instance.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>

namespace qvr::program {

CSingleInstance::CSingleInstance(QObject *parent) : QObject(parent) {}

CSingleInstance::~CSingleInstance() { Release(); }

bool CSingleInstance::Claim(const std::string &modelName, QByteArray windowProperty)
{
    Release();
    switch (lock_.acquire(modelName)) {
    case platform::InstanceLock::Result::HeldElsewhere:
        // The running instance is told that a new start happened, and this one then ends.
        platform::notifyInstance(modelName);
        return false;
    case platform::InstanceLock::Result::Failed:
        return false;
    case platform::InstanceLock::Result::Acquired:
        break;
    }
    property_ = std::move(windowProperty);
    // Without the socket this instance still runs alone; later starts just cannot raise it.
    if (const int fd = lock_.listen(); fd >= 0) {
        notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &CSingleInstance::onNotification);
    }
    return true;
}

void CSingleInstance::Release()
{
    delete notifier_;
    notifier_ = nullptr;
    lock_.release();
}

QWidget *CSingleInstance::InstanceWindow() const
{
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->property(property_.constData()).toBool())
            return window;
    return nullptr;
}

void CSingleInstance::onNotification()
{
    // A notification that takes nothing leaves the window alone; otherwise only a visible
    // top-level window carrying the stored property is restored and raised.
    if (!lock_.takeNotifications())
        return;
    if (QWidget *window = InstanceWindow()) {
        if (window->isMinimized())
            window->showNormal();
        window->raise();
        window->activateWindow();
    }
}

} // namespace qvr::program
