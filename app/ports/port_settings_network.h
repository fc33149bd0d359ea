// The network page: an address typed by the operator or chosen from the devices its own broadcast
// search found on every IPv4 interface of the machine.
#pragma once

#include "app/ports/port_settings.h"

#include <QString>

#include <memory>
#include <vector>

class QLineEdit;
class QListWidget;
class QSocketNotifier;

namespace Ui {
class CPortSettingsNetwork;
}

namespace qvr::ports {

class CPortSettingsNetwork : public CPortSettingsBase {
    Q_OBJECT
public:
    static constexpr std::int32_t kAddressEdit = 2402;
    static constexpr std::int32_t kFoundList = 2405;
    /* At most this many interfaces are searched (one less when the machine has more). */
    static constexpr std::size_t kMaxSockets = 16;
    /* Shown greyed in the empty address box. */
    static constexpr char kAddressPlaceholder[] = "192.168.0.100";

    CPortSettingsNetwork(const lang::CLangResMgr &texts, QWidget *parent);
    ~CPortSettingsNetwork() override;

    void GetSelectedPortRecord(comm::PortRecord &out) override;
    /* Starts a search (later, on the page's thread) and answers true. */
    bool RefreshPortList() override;
    bool HasPortChoice() override;

    QLineEdit *addressEdit() const;
    QListWidget *foundList() const;
    /* The interface addresses searched from, dotted. */
    QStringList searchedInterfaces() const;

signals:
    /* A search request went out on every socket. */
    void searchSent();
    /* A reply was read (accepted or not). */
    void replyRead(bool accepted);

private:
    struct SearchSocket {
        int fd = -1;
        QString local;
        QSocketNotifier *notifier = nullptr;
    };

    void OpenSockets();
    void SendSearch();
    void ReadReply(int fd);
    void AddFound(const QString &address);

    std::unique_ptr<Ui::CPortSettingsNetwork> ui_;
    std::vector<SearchSocket> sockets_;
};

} // namespace qvr::ports
