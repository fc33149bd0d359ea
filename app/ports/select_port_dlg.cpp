/*
 * Drives the port selection dialog. exec first drops saved USB displays of known models, then
 * either accepts the preselected record without showing the window or prepares the list. The list
 * joins the saved ports with detected known-model USB displays that have no saved PortInfo match.
 * Each row stores its index into saved_ under Qt::UserRole, so saved_ must not change between
 * FillList and a row's use. Acceptance runs AcceptanceProbe through the probe runner. Success
 * saves the record unless it was preselected and writes the language. Failure passes the pre-probe
 * copy back to UpdateSavedPort and shows a warning.
 */
#include "app/ports/select_port_dlg.h"

#include "app/engine/iqvr_manager.h"
#include "app/engine/result_codes.h"
#include "app/ports/add_port_dlg.h"
#include "app/ports/port_description.h"
#include "app/shell/app_info.h"
#include "app/shell/app_services.h"
#include "app/shell/command_line.h"
#include "app/shell/model_info.h"
#include "app/shell/pos_printers.h"
#include "app/shell/setting_ini.h"
#include "lang/lang_binding.h"
#include "lang/localize_manager.h"
#include "lang/select_language_dlg.h"
#include "lang/text_format.h"
#include "ui_select_port_dlg.h"

#include <QStyle>

#include <algorithm>
#include <cstdio>

namespace qvr::ports {

namespace {

constexpr char kSection[] = "SelectPortDlg";
constexpr int kMinModelColumnWidth = 100;

// The QString takes exactly the view's length, not a length found by searching for a terminator.
QString qtext(const comm::PortText &field)
{
    const std::u16string_view text = comm::portTextView(field);
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

std::optional<comm::PortRecord> PortSwitchRecord(shell::CExtCommandLineInfo &commandLine,
                                                 app::ICommunicator *communicator)
{
    // Gives none unless the launch mode is the port switch and a port type was given.
    if (commandLine.GetLaunchMode() != shell::CExtCommandLineInfo::kLaunchPort || commandLine.PortType() == -1)
        return std::nullopt;
    const int type = commandLine.PortType();
    const std::u16string &name = commandLine.PortName();
    app::PortList ports;
    // Without a communicator the list stays empty, and only the network type can still give a
    // record.
    if (communicator)
        communicator->EnumeratePorts(type, ports);
    std::optional<comm::PortRecord> chosen;
    for (const comm::PortRecord &record : ports) {
        // Chooses the field compared with the switch name; for USB, for example, it is the
        // PortInfo identification, not PortName.
        const comm::PortText &key = type == comm::kPortUsb         ? record.PortInfo
                                    : type == comm::kPortBluetooth ? record.BtAddress
                                                                   : record.PortName;
        if (comm::portTextView(key) != name)
            continue;
        chosen = record;
        // Only serial records take the switch's speed, parity and data length; other types keep
        // the enumerated values.
        if (type == comm::kPortSerial) {
            chosen->SerialSpeed = commandLine.SerialSpeed();
            chosen->SerialParity = commandLine.SerialParity();
            chosen->SerialDataLength = commandLine.SerialDataLength();
        }
        // The first match wins, and later records with the same key are ignored.
        break;
    }
    // A network address is taken as given even when enumeration did not report it; every field but
    // the type name, port name and type stays value-initialized.
    if (!chosen && type == comm::kPortNetwork) {
        chosen = comm::PortRecord{};
        comm::setPortText(chosen->PortTypeName, std::u16string_view(u"NET"));
        comm::setPortText(chosen->PortName, std::u16string_view(name));
        chosen->PortType = comm::kPortNetwork;
    }
    if (chosen)
        chosen->DeviceType = comm::kDeviceTypeNoDevice;
    return chosen;
}

QByteArray CSelectPortDlg::InstancePropertyName(const std::u16string &model)
{
    return "RK_UTILITY_" + QString::fromStdU16String(model).toUtf8();
}

CSelectPortDlg::CSelectPortDlg(shell::IRequestApp *app, QWidget *parent)
    : QDialog(parent), app_(app), ui_(std::make_unique<Ui::CSelectPortDlg>())
{
    ui_->setupUi(this);
    messageBox_ = shell::AppService<shell::IMessageBox>(app, shell::kObjMessageBox);
    appInfo_ = shell::AppService<shell::IAppInfo>(app, shell::kObjAppInfo);
    settings_ = shell::AppService<shell::ISettingIni>(app, shell::kObjSettingIni);
    localizer_ = shell::AppService<lang::ILocalizeManager>(app, shell::kObjLocalize);
    communicator_ = shell::AppService<app::ICommunicator>(app, shell::kObjCommunicator);
    // The services every probe receives, in this order: display manager, communicator and model
    // info.
    services_ = {shell::AppService<app::IQVRManager>(app, shell::kObjDisplayManager), communicator_,
                 shell::AppService<shell::IModelInfoManager>(app, shell::kObjModelInfoManager)};
    if (localizer_)
        localizer_->LoadTexts(kSection, texts_);
    // The utility name becomes the wait window's caption, and the caption is empty without app
    // info.
    runner_ = std::make_unique<CProbeRunner>(this, appInfo_ ? QString::fromStdU16String(appInfo_->GetUtilityName())
                                                            : QString());

    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
    ui_->picture->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(iconSize, iconSize));
    connect(ui_->portList, &QTreeWidget::itemSelectionChanged, this, &CSelectPortDlg::UpdateButtons);
    connect(ui_->portList, &QTreeWidget::itemDoubleClicked, this, [this] { accept(); });
    connect(ui_->addButton, &QPushButton::clicked, this, &CSelectPortDlg::AddPort);
    connect(ui_->deleteButton, &QPushButton::clicked, this, &CSelectPortDlg::DeletePort);
    connect(ui_->languageButton, &QPushButton::clicked, this, &CSelectPortDlg::SelectLanguage);
    connect(ui_->okButton, &QPushButton::clicked, this, &CSelectPortDlg::accept);
    connect(ui_->cancelButton, &QPushButton::clicked, this, &CSelectPortDlg::reject);
}

CSelectPortDlg::~CSelectPortDlg() = default;

QTreeWidget *CSelectPortDlg::portList() const { return ui_->portList; }

void CSelectPortDlg::SetPreselection(const comm::PortRecord &record) { preselection_ = record; }

int CSelectPortDlg::exec()
{
    // Runs before both the preselection check and the list build, so both see the cleaned saved
    // list.
    CleanRememberedPorts();
    if (preselection_) {
        const bool accepted = CheckAndAccept(*preselection_, true) == app::kResultOk;
        preselection_.reset(); // after a failure OK checks the selected row
        if (accepted) {
            acceptedAtStart_ = true;
            // setResult lets callers reading result() see Accepted even though QDialog::exec never
            // ran.
            setResult(QDialog::Accepted);
            return QDialog::Accepted;
        }
    }
    Prepare();
    return QDialog::exec();
}

void CSelectPortDlg::CleanRememberedPorts()
{
    // Only USB displays are found again by enumeration; every other remembered port stays.
    app::PortList remembered;
    // Does nothing without a communicator or model info; a USB display of an unknown model stays
    // saved.
    if (!communicator_ || !services_.models)
        return;
    communicator_->GetSavedPorts(remembered);
    for (const comm::PortRecord &record : remembered) {
        if (record.PortType == comm::kPortUsb && record.DeviceType == comm::kDeviceTypeDisplay &&
            services_.models->IsKnownModel(comm::portTextView(record.DeviceName)))
            communicator_->RemoveSavedPort(&record);
    }
}

void CSelectPortDlg::Prepare()
{
    if (appInfo_) {
        setProperty(InstancePropertyName(appInfo_->GetModelName()).constData(), true);
        setWindowTitle(QString::fromStdU16String(lang::formatText(
            u"%s Ver.%s", {appInfo_->GetUtilityName(), appInfo_->GetUtilityVersion()})));
    }
    // detected_ is rebuilt on every Prepare and holds only USB devices whose DeviceName is a known
    // model.
    detected_.clear();
    app::PortList usb;
    if (communicator_)
        communicator_->EnumeratePorts(comm::kPortUsb, usb);
    for (const comm::PortRecord &record : usb)
        if (services_.models && services_.models->IsKnownModel(comm::portTextView(record.DeviceName)))
            detected_.push_back(record);
    BindTexts();
    FillList();
}

void CSelectPortDlg::BindTexts()
{
    lang::ApplyCaptions(texts_, this);
    lang::ApplyListColumns(texts_, this);
    std::u16string label;
    texts_.FindText(lang::TextTable::Strings, kLanguageText, label);
    lang::CSelectLanguageDlg names(app_);
    // The language line reads "label: current language name", using kLanguageText from the strings
    // table.
    ui_->languageText->setText(QString::fromStdU16String(lang::formatText(u"%s: %s", {label, names.currentLanguageName()})));
}

void CSelectPortDlg::FillList()
{
    // saved_ is fetched again each time, and detected ports not yet saved are appended after it,
    // so they are indexed the same way as saved ones.
    saved_.clear();
    if (communicator_)
        communicator_->GetSavedPorts(saved_);
    for (const comm::PortRecord &found : detected_) {
        const bool remembered = std::any_of(saved_.begin(), saved_.end(), [&found](const comm::PortRecord &r) {
            return comm::portTextView(r.PortInfo) == comm::portTextView(found.PortInfo);
        });
        if (!remembered)
            saved_.push_back(found);
    }

    ui_->portList->clear();
    const std::filesystem::path printers = shell::PosPrinterFile();
    const QFontMetrics metrics(ui_->portList->font());
    int modelWidth = kMinModelColumnWidth;
    for (std::size_t i = 0; i < saved_.size(); ++i) {
        const comm::PortRecord &record = saved_[i];
        std::u16string type;
        // A port type with no text in the strings table gets no row but keeps its slot in saved_,
        // so row numbers and saved_ indexes can differ.
        if (!texts_.FindText(lang::TextTable::Strings, record.PortType, type))
            continue;
        auto *row = new QTreeWidgetItem(ui_->portList);
        row->setText(0, qtext(record.DeviceName));
        row->setText(1, QString::fromStdU16String(type));
        row->setText(2, qtext(record.PortName));
        row->setText(3, QString::fromStdU16String(PortDescription(record, printers)));
        row->setData(0, Qt::UserRole, static_cast<int>(i));
        // Row height is 1.2 times the font height plus 4 in integer arithmetic; a 14-pixel font
        // gives 16 + 4 = 20.
        row->setSizeHint(0, QSize(0, metrics.height() * 12 / 10 + 4));
        modelWidth = std::max(modelWidth, metrics.horizontalAdvance(row->text(0)));
    }
    // Column 0 is 1.2 times the widest model name, starting from at least 100; a widest name of
    // 150 gives 180.
    ui_->portList->setColumnWidth(0, modelWidth * 12 / 10);
    if (ui_->portList->topLevelItemCount() > 0)
        ui_->portList->setCurrentItem(ui_->portList->topLevelItem(0));
    // Also covers an empty list, where OK and Delete end up disabled.
    UpdateButtons();
}

void CSelectPortDlg::UpdateButtons()
{
    const bool selected = !ui_->portList->selectedItems().isEmpty();
    ui_->okButton->setEnabled(selected);
    ui_->deleteButton->setEnabled(selected);
}

void CSelectPortDlg::accept()
{
    const QList<QTreeWidgetItem *> rows = ui_->portList->selectedItems();
    if (rows.isEmpty())
        return;
    // The record is picked by the stored index rather than the row position, and the index is
    // range-checked against saved_.
    const std::size_t index = static_cast<std::size_t>(rows.front()->data(0, Qt::UserRole).toInt());
    // QDialog::accept runs only after the check passes, so a failed check leaves the dialog open
    // for another choice.
    if (index < saved_.size() && CheckAndAccept(saved_[index], false) == app::kResultOk)
        QDialog::accept();
}

int CSelectPortDlg::CheckAndAccept(comm::PortRecord record, bool preselected)
{
    comm::PortRecord remembered{};
    // The index is -1 without a communicator, and remembered is filled before the probe can change
    // record.
    const int index = communicator_ ? communicator_->ReloadSavedPort(&record, &remembered) : -1;
    const int code = runner_->Run(&AcceptanceProbe, services_, record);
    if (code == app::kResultOk) {
        // A preselected record is not added to the saved ports; a chosen one is added with
        // whatever the probe wrote into it.
        if (!preselected && communicator_)
            communicator_->AddSavedPort(&record);
        accepted_ = record;
        SaveLanguage();
        return code;
    }
    if (communicator_)
        communicator_->UpdateSavedPort(index, &remembered);
    if (messageBox_) {
        // Text 50 follows the message for every failure code except -1103.
        const bool hint = code != -1103;
        // The preselection's warning gets no parent, because the dialog is not shown at that
        // point.
        messageBox_->ShowMessage(preselected ? nullptr : this, shell::kMsgWarning,
                                 FailureText(texts_, code, hint, communicator_ ? communicator_->LastOpenError() : ""));
    }
    return code;
}

void CSelectPortDlg::reject()
{
    SaveLanguage();
    QDialog::reject();
}

void CSelectPortDlg::SaveLanguage()
{
    if (!settings_ || !localizer_)
        return;
    char buffer[16];
    // Written as lower-case hex without a prefix; for example, language 1033 becomes "409", and
    // the 16-byte buffer holds any 32-bit value.
    std::snprintf(buffer, sizeof buffer, "%x", static_cast<unsigned>(localizer_->GetLanguage()));
    const std::u16string value(buffer, buffer + std::char_traits<char>::length(buffer));
    // The length passed counts the terminating null, so "409" is passed as 4.
    settings_->WriteString(u"LANGUAGE", u"LANGID", value.c_str(), value.size() + 1);
}

void CSelectPortDlg::DeletePort()
{
    const QList<QTreeWidgetItem *> rows = ui_->portList->selectedItems();
    if (rows.isEmpty())
        return;
    const std::size_t index = static_cast<std::size_t>(rows.front()->data(0, Qt::UserRole).toInt());
    if (index >= saved_.size())
        return;
    std::u16string question;
    texts_.FindText(lang::TextTable::Messages, kDeleteQuestion, question);
    // Only Yes deletes: a question closed without an answer keeps the port.
    if (messageBox_ && messageBox_->ShowMessage(this, shell::kMsgQuestionYesNo, question) != shell::kAnswerYes)
        return;
    const comm::PortRecord record = saved_[index];
    // When removal fails or there is no communicator, the port is dropped from detected_ instead,
    // so the rebuilt list no longer shows it if it came from detection.
    if (!communicator_ || communicator_->RemoveSavedPort(&record) != app::kResultOk) {
        const auto found = std::find_if(detected_.begin(), detected_.end(), [&record](const comm::PortRecord &r) {
            return comm::portTextView(r.PortInfo) == comm::portTextView(record.PortInfo);
        });
        if (found != detected_.end())
            detected_.erase(found);
    }
    FillList();
}

void CSelectPortDlg::SelectLanguage()
{
    lang::CSelectLanguageDlg dialog(app_, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (localizer_)
        localizer_->LoadTexts(kSection, texts_);
    BindTexts();
    FillList();
}

void CSelectPortDlg::AddPort()
{
    CAddPortDlg dialog(app_, ui_->addButton->text(), this);
    // Nothing changes when the dialog is cancelled or there is no communicator.
    if (dialog.exec() != QDialog::Accepted || !communicator_)
        return;
    const comm::PortRecord added = dialog.result();
    if (communicator_->AddSavedPort(&added) != app::kResultOk)
        return;
    FillList();
    // After the rebuild, the first row whose record has the added port's type and port name
    // becomes the current row.
    for (int row = 0; row < ui_->portList->topLevelItemCount(); ++row) {
        QTreeWidgetItem *item = ui_->portList->topLevelItem(row);
        const comm::PortRecord &record = saved_[static_cast<std::size_t>(item->data(0, Qt::UserRole).toInt())];
        if (record.PortType == added.PortType && comm::portTextView(record.PortName) == comm::portTextView(added.PortName)) {
            ui_->portList->setCurrentItem(item);
            break;
        }
    }
}

} // namespace qvr::ports
