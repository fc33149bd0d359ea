/*
 * The network page takes a printer address typed by the operator or picked from a list of devices
 * that answered a UDP broadcast search. The page opens one non-blocking datagram socket bound to
 * each IPv4 interface address and watches each socket with a QSocketNotifier. SendSearch clears
 * the list and broadcasts the request from every socket. ReadReply validates each answer and adds
 * the sender once. The page has no port combo and no communicator, so the base list handling goes
 * unused. Refresh and Get/HasPortChoice work from the address box instead.
 */
#include "app/ports/port_settings_network.h"

#include "app/ports/search_reply.h"
#include "platform/settings.h"
#include "ui_port_settings_network.h"

#include <QRegularExpressionValidator>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qvr::ports {

namespace {

QString dotted(const in_addr &address)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    // If inet_ntop fails, the zeroed buffer yields an empty string.
    return QString::fromLatin1(text);
}

/* The machine's IPv4 interface addresses, in the order the system lists them. */
std::vector<in_addr> interfaceAddresses()
{
    std::vector<in_addr> addresses;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return addresses;
    for (ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        // Entries without an address, and every non-IPv4 family, are skipped.
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET)
            addresses.push_back(reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr);
    }
    ::freeifaddrs(list);
    return addresses;
}

} // namespace

CPortSettingsNetwork::CPortSettingsNetwork(const lang::CLangResMgr &texts, QWidget *parent)
    : CPortSettingsBase(2400, 0, comm::kPortNetwork, 4, texts, nullptr, parent),
      ui_(std::make_unique<Ui::CPortSettingsNetwork>())
{
    ui_->setupUi(this);
    QLineEdit *address = ui_->addressEdit;
    address->setPlaceholderText(QString::fromLatin1(kAddressPlaceholder));
    // The pattern also accepts partial input while typing. From zero to four dotted parts are
    // accepted, each 0 to 255, and the last may be empty. For example, "192.168." and "" pass, but
    // "256.1" does not.
    static const QRegularExpression ipv4(
        QStringLiteral("^((25[0-5]|2[0-4]\\d|1?\\d?\\d)\\.){0,3}(25[0-5]|2[0-4]\\d|1?\\d?\\d)?$"));
    address->setValidator(new QRegularExpressionValidator(ipv4, address));
    connect(address, &QLineEdit::textChanged, this, &CPortSettingsBase::choiceChanged);
    // Picking a found device copies its address into the box, which in turn triggers
    // choiceChanged. An empty text (list cleared) leaves the box alone.
    connect(ui_->foundList, &QListWidget::currentTextChanged, this, [address](const QString &text) {
        if (!text.isEmpty())
            address->setText(text);
    });
    OpenSockets();
    // Queued, so the first search runs from the event loop after the constructor returns. Signals
    // connected by the creator therefore see searchSent.
    QMetaObject::invokeMethod(this, &CPortSettingsNetwork::SendSearch, Qt::QueuedConnection);
}

QLineEdit *CPortSettingsNetwork::addressEdit() const { return ui_->addressEdit; }

QListWidget *CPortSettingsNetwork::foundList() const { return ui_->foundList; }

CPortSettingsNetwork::~CPortSettingsNetwork()
{
    for (SearchSocket &socket : sockets_) {
        // The notifier is deleted before its descriptor is closed, so it never watches a closed
        // descriptor.
        delete socket.notifier;
        ::close(socket.fd);
    }
}

void CPortSettingsNetwork::OpenSockets()
{
    std::vector<in_addr> addresses = interfaceAddresses();
    // When there are more than 16 addresses, the first 15 are kept. With 16 or fewer, all are
    // kept.
    if (addresses.size() > kMaxSockets)
        addresses.resize(kMaxSockets - 1);
    for (const in_addr &address : addresses) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr = address;
        // Binding to the interface address with port 0 makes the system pick a free local port.
        // The broadcast then leaves through that interface. A socket that cannot be created or
        // bound is skipped.
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
            ::close(fd);
            continue;
        }
        SearchSocket socket{fd, dotted(address), new QSocketNotifier(fd, QSocketNotifier::Read, this)};
        // The lambda captures the descriptor by value. The SearchSocket copy in sockets_ owns it
        // until the destructor.
        connect(socket.notifier, &QSocketNotifier::activated, this, [this, fd] { ReadReply(fd); });
        sockets_.push_back(socket);
    }
}

QStringList CPortSettingsNetwork::searchedInterfaces() const
{
    QStringList list;
    for (const SearchSocket &socket : sockets_)
        list << socket.local;
    return list;
}

bool CPortSettingsNetwork::RefreshPortList()
{
    // This always answers true, because results arrive later through ReadReply.
    QMetaObject::invokeMethod(this, &CPortSettingsNetwork::SendSearch, Qt::QueuedConnection);
    return true;
}

void CPortSettingsNetwork::SendSearch()
{
    ui_->foundList->clear();
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(kSearchPort);
    // If the broadcast address does not parse, nothing is sent and searchSent is not emitted. The
    // list has already been cleared.
    if (::inet_pton(AF_INET, platform::broadcastAddress().c_str(), &target.sin_addr) != 1)
        return;
    const auto request = SearchRequest();
    for (const SearchSocket &socket : sockets_) {
        // Broadcast is enabled only around each send and switched off again afterwards.
        int on = 1;
        ::setsockopt(socket.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        ::sendto(socket.fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr *>(&target),
                 sizeof target);
        on = 0;
        ::setsockopt(socket.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    }
    emit searchSent();
}

void CPortSettingsNetwork::ReadReply(int fd)
{
    std::uint8_t reply[kSearchReplyMax];
    sockaddr_in sender{};
    socklen_t senderLength = sizeof sender;
    const ssize_t length =
        ::recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr *>(&sender), &senderLength);
    // A failed read, such as a spurious wake-up on the non-blocking socket, emits no signal.
    if (length < 0)
        return;
    // A reply counts only if its content passes IsSearchReply and it came from an IPv4 sender.
    const bool accepted = IsSearchReply(reply, static_cast<std::size_t>(length)) && sender.sin_family == AF_INET;
    if (accepted)
        AddFound(dotted(sender.sin_addr));
    emit replyRead(accepted);
}

void CPortSettingsNetwork::AddFound(const QString &address)
{
    // A device answering on several interfaces, or several times, is listed once.
    if (!ui_->foundList->findItems(address, Qt::MatchExactly).isEmpty())
        return;
    // Blocking stops the added or selected row from firing currentTextChanged, which would rewrite
    // the address box.
    const QSignalBlocker quiet(ui_->foundList);
    ui_->foundList->addItem(address);
    // If the operator already typed this address, its row becomes the current one.
    if (ui_->addressEdit->text() == address)
        ui_->foundList->setCurrentRow(ui_->foundList->count() - 1);
}

void CPortSettingsNetwork::GetSelectedPortRecord(comm::PortRecord &out)
{
    out = comm::PortRecord{};
    // Surrounding blanks are trimmed, and the rest is stored as typed without further checks.
    comm::setPortText(out.PortName, ui_->addressEdit->text().trimmed().toStdU16String());
    comm::setPortText(out.PortTypeName, std::u16string_view(u"NET"));
    out.PortType = comm::kPortNetwork;
    // Every network record is set up as a printer.
    out.DeviceType = comm::kDeviceTypePrinter;
}

bool CPortSettingsNetwork::HasPortChoice() { return !ui_->addressEdit->text().trimmed().isEmpty(); }

} // namespace qvr::ports
