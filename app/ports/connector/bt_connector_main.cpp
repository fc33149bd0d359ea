// The Bluetooth connector: lists the paired Bluetooth devices, binds the chosen one to an rfcomm
// serial node (channel 1), gives that node its COM name and leaves the name as "Setting"/
// "VirtualComPort" in KAVEL/RKBTConnector/RKBTSetting.ini of the all-users data folder, where the
// add-port dialog's Bluetooth page reads it.
//
// Binding needs CAP_NET_ADMIN. The package does not grant it: a capability on a Qt program would be
// open to anyone who can start it (Qt takes plugin folders from the environment). Without it binding
// fails with a message and the settings file is left as it was; a device an administrator has bound
// beforehand (rfcomm bind) is used as it is.
#include "app/shell/setting_ini.h"
#include "comm/discovery/bluetooth_backend.h"
#include "lang/lang_binding.h"
#include "lang/lang_res_mgr.h"
#include "lang/text_format.h"
#include "platform/dosdevices.h"
#include "platform/folders.h"
#include "platform/private_profile.h"
#include "ui_bt_connector_dlg.h"

#include <QApplication>
#include <QMessageBox>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

namespace fs = std::filesystem;
using qvr::comm::BluetoothDevice;

constexpr char kSection[] = "BtConnector";
constexpr std::int32_t kTitle = 100;
enum Message : std::int32_t { kNoAdapter = 1, kNoDevice = 2, kBindFailed = 3, kNoComName = 4, kDone = 5 };

constexpr char kUsage[] =
    "usage: qvr-btconnect [--list | --help]\n"
    "\n"
    "Without arguments: choose a paired device in a window, bind it to a serial port and leave the\n"
    "port's COM name as Setting/VirtualComPort in KAVEL/RKBTConnector/RKBTSetting.ini.\n"
    "\n"
    "  --list    print the paired devices (address, name, bound serial node) and end\n"
    "  --help    print this text and end\n";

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

/* The device's address as the system writes it. */
std::string addressText(const BluetoothDevice &device)
{
    char address[18];
    std::snprintf(address, sizeof address, "%02X:%02X:%02X:%02X:%02X:%02X", device.address[0], device.address[1],
                  device.address[2], device.address[3], device.address[4], device.address[5]);
    return address;
}

/* The paired devices; 0, or the message that says why there are none. */
std::int32_t pairedDevices(std::vector<BluetoothDevice> &devices)
{
    const auto backend = qvr::comm::makeBluezBackend();
    if (!backend->usable())
        return kNoAdapter;
    if (backend->remembered(devices) != qvr::comm::BluetoothBackend::Find::Found || devices.empty())
        return kNoDevice;
    return 0;
}

/* A failure: on the standard error stream, and in a message box when a window is up. */
int fail(QWidget *owner, const QString &title, const QString &message)
{
    std::fprintf(stderr, "qvr-btconnect: %s\n", message.toLocal8Bit().constData());
    if (QApplication::instance())
        QMessageBox::warning(owner, title, message);
    return 1;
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
    bool listOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (argument != "--list") {
            std::fprintf(stderr, "qvr-btconnect: unknown argument \"%s\"\n%s", argv[i], kUsage);
            return 2;
        }
        listOnly = true;
    }
    const qvr::shell::CSettingIni settingsIni(qvr::shell::CSettingIni::defaultPath());
    qvr::lang::CLangResMgr texts;
    texts.OpenLanguageFile(qvr::lang::languageFolder(), settingsIni.ReadLanguageId(), 0x0409);
    texts.LoadSection(kSection);
    const QString title = qvr::lang::findQText(texts, qvr::lang::TextTable::Strings, kTitle);
    std::vector<BluetoothDevice> devices;
    const std::int32_t missing = pairedDevices(devices);

    if (listOnly) {
        if (missing != 0)
            return fail(nullptr, title, text(texts, missing));
        for (const BluetoothDevice &device : devices)
            std::printf("%s\t%s\t%s\n", addressText(device).c_str(), device.name.c_str(), device.tty.c_str());
        return 0;
    }

    QApplication application(argc, argv);
    if (missing != 0)
        return fail(nullptr, title, text(texts, missing));

    QDialog dialog;
    Ui::BtConnectorDlg form;
    form.setupUi(&dialog);
    dialog.setWindowTitle(title);
    QListWidget *list = form.deviceList;
    for (const BluetoothDevice &device : devices)
        list->addItem(QString::fromStdString(device.name) + "  (" + QString::fromStdString(addressText(device)) + ")");
    list->setCurrentRow(0);
    qvr::lang::ApplyCaptions(texts, &dialog);
    if (dialog.exec() != QDialog::Accepted || list->currentRow() < 0)
        return 2;

    const BluetoothDevice &chosen = devices[static_cast<std::size_t>(list->currentRow())];
    fs::path node = chosen.tty;
    if (node.empty()) {
        node = bindDevice(chosen);
        if (node.empty()) {
            const std::string why = std::strerror(errno);
            return fail(&dialog, title, text(texts, kBindFailed, QString::fromStdString(why).toStdU16String()));
        }
    }
    const std::string name = comNameOf(node);
    if (name.empty() || !writeVirtualComPort(name))
        return fail(&dialog, title, text(texts, kNoComName, QString::fromStdString(node.string()).toStdU16String()));
    QMessageBox::information(&dialog, title, text(texts, kDone, QString::fromStdString(name).toStdU16String()));
    return 0;
}
