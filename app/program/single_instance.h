// One instance of the program per display model: the model's lock, and the local socket through
// which a later start of the same model brings this instance's window to the front.
#pragma once

#include "platform/instance_lock.h"

#include <QByteArray>
#include <QObject>

#include <string>

class QSocketNotifier;

namespace qvr::program {

class CSingleInstance : public QObject {
    Q_OBJECT
public:
    explicit CSingleInstance(QObject *parent = nullptr);
    ~CSingleInstance() override;

    /* True when this is the model's first instance, which from now on answers later starts by
     * raising the top-level window that carries windowProperty. False when another instance runs
     * (it has been asked to come to the front) or the lock cannot be made. */
    bool Claim(const std::string &modelName, QByteArray windowProperty);
    void Release();

    /* The model's window: the visible top-level widget that carries the property, else null. */
    QWidget *InstanceWindow() const;

private:
    void onNotification();

    platform::InstanceLock lock_;
    QSocketNotifier *notifier_ = nullptr;
    QByteArray property_;
};

} // namespace qvr::program
