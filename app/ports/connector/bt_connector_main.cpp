// The Bluetooth connector: lists the paired Bluetooth devices, binds the chosen one to an rfcomm
// serial node (channel 1), gives that node its COM name and leaves the name as "Setting"/
// "VirtualComPort" in KAVEL/RKBTConnector/RKBTSetting.ini of the all-users data folder, where the
// add-port dialog's Bluetooth page reads it.
//
// Binding needs CAP_NET_ADMIN: the installation grants it to this program alone
// (setcap cap_net_admin+ep qvr-btconnect); without it, or run as root, binding fails with a message
// and the settings file is left as it was. A device already bound is used as it is.
#include "app/shell/setting_ini.h"
#include "comm/discovery/bluetooth_backend.h"
#include "lang/lang_binding.h"
#include "lang/lang_res_mgr.h"
#include "lang/text_format.h"
#include "platform/dosdevices.h"
#include "platform/folders.h"
#include "platform/private_profile.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

namespace fs = std::filesystem;
using qvr::comm::BluetoothDevice;

constexpr char kSection[] = "BtConnector";
constexpr std::int32_t kDeviceList = 100;
constexpr std::int32_t kListLabel = 101;
constexpr std::int32_t kTitle = 100;
enum Message : std::int32_t { kNoAdapter = 1, kNoDevice = 2, kBindFailed = 3, kNoComName = 4, kDone = 5 };

// The kernel's rfcomm device request (<net/bluetooth/rfcomm.h>, exported by no system header).
constexpr int kAfBluetooth = 31;
constexpr int kBtProtoRfcomm = 3;
constexpr unsigned long kRfcommCreateDev = _IOW('R', 200, int);
constexpr std::uint32_t kReuseDlc = 1u << 0;
constexpr std::uint32_t kReleaseOnHangup = 1u << 1;
struct RfcommDevRequest {
    std::int16_t id; // -1: the kernel picks the first free number
    std::uint32_t flags;
    std::uint8_t src[6]; // least significant byte first; zero: any adapter
    std::uint8_t dst[6];
    std::uint8_t channel;
};
static_assert(sizeof(RfcommDevRequest) == 24);

QString text(const qvr::lang::CLangResMgr &texts, std::int32_t id, std::u16string_view argument = {})
{
    std::u16string found;
    texts.FindText(qvr::lang::TextTable::Messages, id, found);
    return QString::fromStdU16String(qvr::lang::formatText(found, {argument}));
}

/* Binds the device to a new /dev/rfcommN on channel 1; its path, or empty with errno set. */
fs::path bindDevice(const BluetoothDevice &device)
{
    const int control = ::socket(kAfBluetooth, SOCK_RAW | SOCK_CLOEXEC, kBtProtoRfcomm);
    if (control < 0)
        return {};
    RfcommDevRequest request{};
    request.id = -1;
    request.flags = kReuseDlc | kReleaseOnHangup;
    for (int i = 0; i < 6; ++i)
        request.dst[i] = device.address[static_cast<std::size_t>(5 - i)];
    request.channel = 1;
    const int id = ::ioctl(control, kRfcommCreateDev, &request);
    const int error = errno;
    ::close(control);
    errno = error;
    return id < 0 ? fs::path() : fs::path("/dev/rfcomm" + std::to_string(id));
}

/* The COM name of a node, giving it the next free number when it has none yet. */
std::string comNameOf(const fs::path &node)
{
    qvr::platform::numberSerialAdapters("/dev/serial/by-id", "/dev");
    std::error_code error;
    const fs::path target = fs::weakly_canonical(node, error);
    for (const qvr::platform::DosDevice &device : qvr::platform::listDosDevices("COM"))
        if (device.target == target || device.target == node)
            return device.name;
    return {};
}

bool writeVirtualComPort(const std::string &name)
{
    const fs::path file = qvr::platform::allUsersDataDir() / "KAVEL" / "RKBTConnector" / "RKBTSetting.ini";
    if (!qvr::platform::ensureDir(file.parent_path()))
        return false;
    qvr::platform::ProfileFile settings = qvr::platform::ProfileFile::load(file);
    settings.set("Setting", "VirtualComPort", name);
    return settings.saveAtomic(file);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const qvr::shell::CSettingIni settingsIni(qvr::shell::CSettingIni::defaultPath());
    qvr::lang::CLangResMgr texts;
    texts.OpenLanguageFile(qvr::lang::languageFolder(), settingsIni.ReadLanguageId(), 0x0409);
    texts.LoadSection(kSection);
    const QString title = qvr::lang::findQText(texts, qvr::lang::TextTable::Strings, kTitle);

    const auto backend = qvr::comm::makeBluezBackend();
    std::vector<BluetoothDevice> devices;
    if (!backend->usable()) {
        QMessageBox::warning(nullptr, title, text(texts, kNoAdapter));
        return 1;
    }
    if (backend->remembered(devices) != qvr::comm::BluetoothBackend::Find::Found || devices.empty()) {
        QMessageBox::warning(nullptr, title, text(texts, kNoDevice));
        return 1;
    }

    QDialog dialog;
    dialog.setWindowTitle(title);
    auto *layout = new QVBoxLayout(&dialog);
    auto *label = new QLabel(&dialog);
    label->setProperty(qvr::lang::kControlIdProperty, kListLabel);
    auto *list = new QListWidget(&dialog);
    list->setProperty(qvr::lang::kControlIdProperty, kDeviceList);
    for (const BluetoothDevice &device : devices) {
        char address[18];
        std::snprintf(address, sizeof address, "%02X:%02X:%02X:%02X:%02X:%02X", device.address[0], device.address[1],
                      device.address[2], device.address[3], device.address[4], device.address[5]);
        list->addItem(QString::fromStdString(device.name) + "  (" + address + ")");
    }
    list->setCurrentRow(0);
    auto *buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(QString::number(1), QDialogButtonBox::AcceptRole)->setProperty(qvr::lang::kControlIdProperty, 1);
    buttons->addButton(QString::number(2), QDialogButtonBox::RejectRole)->setProperty(qvr::lang::kControlIdProperty, 2);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    layout->addWidget(label);
    layout->addWidget(list);
    layout->addWidget(buttons);
    qvr::lang::ApplyCaptions(texts, &dialog);
    if (dialog.exec() != QDialog::Accepted || list->currentRow() < 0)
        return 2;

    const BluetoothDevice &chosen = devices[static_cast<std::size_t>(list->currentRow())];
    fs::path node = chosen.tty;
    if (node.empty()) {
        node = bindDevice(chosen);
        if (node.empty()) {
            const std::string why = std::strerror(errno);
            QMessageBox::warning(&dialog, title, text(texts, kBindFailed, QString::fromStdString(why).toStdU16String()));
            return 1;
        }
    }
    const std::string name = comNameOf(node);
    if (name.empty() || !writeVirtualComPort(name)) {
        QMessageBox::warning(&dialog, title, text(texts, kNoComName, QString::fromStdString(node.string()).toStdU16String()));
        return 1;
    }
    QMessageBox::information(&dialog, title, text(texts, kDone, QString::fromStdString(name).toStdU16String()));
    return 0;
}
