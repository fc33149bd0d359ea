/*
 * The Bluetooth port page lists enumerated Bluetooth ports and can run an external connector tool.
 * The tool is looked for next to the program. Its button is enabled only when the file exists.
 * Running it shows a modal wait window, then asks the dialog to search again. It then selects the
 * virtual serial port that the tool wrote to its settings file. Records taken from this page are
 * tagged with the type name "BT".
 */
#include "app/ports/port_settings_bluetooth.h"

#include "app/ports/waite_dlg.h"
#include "lang/lang_binding.h"
#include "lang/text_format.h"
#include "pages/common/ex_combo_box.h"
#include "platform/folders.h"
#include "platform/private_profile.h"
#include "ui_port_settings_bluetooth.h"

namespace qvr::ports {

namespace {
constexpr char16_t kConnectorTitle[] = u"BluetoothConnecter";
constexpr std::int32_t kCaptionText = 100;
constexpr std::int32_t kMessageText = 101;
} // namespace

CPortSettingsBluetooth::CPortSettingsBluetooth(const lang::CLangResMgr &texts, app::ICommunicator *communicator,
                                               QWidget *parent)
    : CPortSettingsBase(2500, 2502, comm::kPortBluetooth, 5, texts, communicator, parent),
      ui_(std::make_unique<Ui::CPortSettingsBluetooth>())
{
    // The form must exist before AttachPortCombo, which looks up combo 2502 among its controls.
    ui_->setupUi(this);
    AttachPortCombo();
    const std::filesystem::path tool = platform::programDir() / kConnectorName;
    std::error_code error;
    // The error_code overload reports a missing or unreadable path as false instead of throwing.
    if (std::filesystem::is_regular_file(tool, error))
        connector_ = QString::fromStdString(tool.string());
    // Without the tool the button stays disabled, so RunConnector is reached only with a non-empty
    // connector_ path.
    ui_->connectorButton->setEnabled(!connector_.isEmpty());
    connect(ui_->connectorButton, &QPushButton::clicked, this, &CPortSettingsBluetooth::RunConnector);
}

CPortSettingsBluetooth::~CPortSettingsBluetooth() = default;

QPushButton *CPortSettingsBluetooth::connectorButton() const { return ui_->connectorButton; }

std::filesystem::path CPortSettingsBluetooth::ConnectorSettingsFile()
{
    return platform::allUsersDataDir() / "KAVEL" / "RKBTConnector" / "RKBTSetting.ini";
}

void CPortSettingsBluetooth::RunConnector()
{
    std::u16string caption;
    std::u16string message;
    // The tool's title is substituted into both the caption and the message before they are shown.
    texts_.FindText(lang::TextTable::Strings, kCaptionText, caption);
    texts_.FindText(lang::TextTable::Messages, kMessageText, message);
    CWaiteDlg wait(connector_, QString::fromStdU16String(lang::formatText(caption, {kConnectorTitle})),
                   QString::fromStdU16String(lang::formatText(message, {kConnectorTitle})), this);
    // This blocks until the wait window closes.
    wait.exec();

    // The search refills the combo, so it runs before the connector's port is chosen in it.
    emit searchRequested();
    // If the file or key is missing, port is empty and the selection left by the search stays.
    const platform::ProfileFile settings = platform::ProfileFile::load(ConnectorSettingsFile());
    const QString port = QString::fromStdString(settings.string("Setting", "VirtualComPort", ""));
    if (port.isEmpty())
        return;
    // The combo entry must equal the stored port name exactly. If no entry matches, the current
    // row is kept.
    const int entry = portCombo()->findText(port, Qt::MatchExactly);
    if (entry >= 0)
        portCombo()->setCurrentIndex(entry);
}

void CPortSettingsBluetooth::GetSelectedPortRecord(comm::PortRecord &out)
{
    CPortSettingsBase::GetSelectedPortRecord(out);
    // This is applied after the base copy, so the type name is set even when no port is selected.
    comm::setPortText(out.PortTypeName, std::u16string_view(u"BT"));
}

} // namespace qvr::ports
