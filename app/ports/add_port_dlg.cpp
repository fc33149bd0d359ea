/*
 * Builds a port dialog whose pages come from the comma list in the app info's Port/PortList. Each
 * listed index gets one settings page and the next free radio button, so radio position k stands
 * for page index offered_[k]. SelectPage shows one page at a time, and Search refreshes that
 * page's port list. CommunicationTest and OK both go through PortTest, which runs the probe on the
 * chosen record and only on success stores it in result_ and selects it in the communicator.
 * UpdateButtons keeps the buttons in line with the current page's port choice.
 */
#include "app/ports/add_port_dlg.h"

#include "app/client/icommunicator.h"
#include "app/engine/iqvr_manager.h"
#include "app/engine/result_codes.h"
#include "app/ports/port_settings_bluetooth.h"
#include "app/ports/port_settings_network.h"
#include "app/ports/port_settings_pages.h"
#include "app/shell/app_info.h"
#include "app/shell/app_services.h"
#include "app/shell/model_info.h"
#include "lang/lang_binding.h"
#include "lang/localize_manager.h"
#include "ui_add_port_dlg.h"

#include <QButtonGroup>

namespace qvr::ports {

namespace {

constexpr char kSection[] = "AddPortDlg";

QString readAppInfo(shell::IAppInfo *appInfo, const char16_t *section, const char16_t *key)
{
    // Zeroed, so a missing app info service gives an empty string.
    char16_t buffer[260] = {};
    if (appInfo)
        appInfo->ReadAppInfo(section, key, buffer, std::size(buffer));
    return QString::fromUtf16(buffer);
}

} // namespace

CAddPortDlg::CAddPortDlg(shell::IRequestApp *app, const QString &title, QWidget *parent)
    : QDialog(parent), app_(app), ui_(std::make_unique<Ui::CAddPortDlg>())
{
    ui_->setupUi(this);
    setWindowTitle(title);
    communicator_ = shell::AppService<app::ICommunicator>(app, shell::kObjCommunicator);
    messageBox_ = shell::AppService<shell::IMessageBox>(app, shell::kObjMessageBox);
    appInfo_ = shell::AppService<shell::IAppInfo>(app, shell::kObjAppInfo);
    services_ = {shell::AppService<app::IQVRManager>(app, shell::kObjDisplayManager), communicator_,
                 shell::AppService<shell::IModelInfoManager>(app, shell::kObjModelInfoManager)};
    if (auto *localizer = shell::AppService<lang::ILocalizeManager>(app, shell::kObjLocalize))
        localizer->LoadTexts(kSection, texts_);
    // The runner is labelled with the utility name, or with the window title when there is no app
    // info.
    runner_ = std::make_unique<CProbeRunner>(this, appInfo_ ? QString::fromStdU16String(appInfo_->GetUtilityName())
                                                            : title);

    radios_ = {ui_->pageButton0, ui_->pageButton1, ui_->pageButton2, ui_->pageButton3, ui_->pageButton4};
    pageButtons_ = new QButtonGroup(this);
    // All five radios join the group with their position as id, so idClicked hands SelectPage a
    // position, not a page index.
    for (int k = 0; k < kPortPageCount; ++k)
        pageButtons_->addButton(radios_[static_cast<std::size_t>(k)], k);
    connect(pageButtons_, &QButtonGroup::idClicked, this, &CAddPortDlg::SelectPage);
    connect(ui_->searchButton, &QPushButton::clicked, this, &CAddPortDlg::Search);
    connect(ui_->testButton, &QPushButton::clicked, this, &CAddPortDlg::CommunicationTest);
    connect(ui_->okButton, &QPushButton::clicked, this, &CAddPortDlg::accept);
    connect(ui_->cancelButton, &QPushButton::clicked, this, &CAddPortDlg::reject);
    CreatePages();
    OrderTabs();

    lang::ApplyCaptions(texts_, this);
    // Set after ApplyCaptions, so each button finally shows its page's own title.
    for (std::size_t k = 0; k < offered_.size(); ++k)
        radios_[k]->setText(pages_[static_cast<std::size_t>(offered_[k])]->GetPortPageTitle());

    // DefaultPort names a page index, and its position among the offered pages is searched.
    // Example: PortList "3,0" with DefaultPort "0" gives offered_ {3, 0} and start 1. An empty,
    // unparsable or unoffered value falls back to position 0.
    const QString preferred = readAppInfo(appInfo_, u"Port", u"DefaultPort");
    const int defaultIndex = preferred.isEmpty() ? 0 : preferred.toInt();
    int start = -1;
    for (std::size_t k = 0; k < offered_.size(); ++k)
        if (offered_[k] == defaultIndex && start < 0)
            start = static_cast<int>(k);
    // Without an offered page, nothing is selected and UpdateButtons disables search, test and OK.
    if (!offered_.empty())
        SelectPage(start < 0 ? 0 : start);
    else
        UpdateButtons();
}

CAddPortDlg::~CAddPortDlg() = default;

void CAddPortDlg::OrderTabs()
{
    // The pages' fields were added after the dialog's buttons: the buttons move behind the last of
    // them (the last widget created), one after the other.
    QWidget *previous = previousInFocusChain();
    for (QWidget *button : {static_cast<QWidget *>(ui_->searchButton), static_cast<QWidget *>(ui_->testButton),
                            static_cast<QWidget *>(ui_->okButton), static_cast<QWidget *>(ui_->cancelButton)}) {
        // A button already last in the chain is not ordered after itself.
        if (previous != button)
            setTabOrder(previous, button);
        previous = button;
    }
}

void CAddPortDlg::CreatePages()
{
    const QStringList list = readAppInfo(appInfo_, u"Port", u"PortList").split(u',', Qt::SkipEmptyParts);
    for (const QString &part : list) {
        const int index = lang::parseLangNumber(part.toStdU16String());
        // Out-of-range and repeated indexes are skipped, so at most five pages exist and radios_
        // is never indexed past its end.
        if (index < 0 || index >= kPortPageCount || pages_[static_cast<std::size_t>(index)])
            continue;
        CPortSettingsBase *created = nullptr;
        switch (index) {
        case kPageSerial:
            created = new CPortSettingsCOM(texts_, communicator_, appInfo_, ui_->pageFrame);
            break;
        case kPageParallel:
            created = new CPortSettingsParallel(texts_, communicator_, ui_->pageFrame);
            break;
        case kPageUsb:
            created = new CPortSettingsUSB(texts_, communicator_, ui_->pageFrame);
            break;
        case kPageNetwork:
            created = new CPortSettingsNetwork(texts_, ui_->pageFrame);
            break;
        // Any other index still in range gets the Bluetooth page.
        default:
            created = new CPortSettingsBluetooth(texts_, communicator_, ui_->pageFrame);
            break;
        }
        ui_->pageLayout->addWidget(created);
        // Every page has its own port label 2901: each page is bound on its own.
        lang::ApplyCaptions(texts_, created);
        created->ShowSettingsPage(false);
        // Queued, so accept runs after the page's signal has returned.
        connect(created, &CPortSettingsBase::okRequested, this, &CAddPortDlg::accept, Qt::QueuedConnection);
        connect(created, &CPortSettingsBase::searchRequested, this, &CAddPortDlg::Search);
        connect(created, &CPortSettingsBase::choiceChanged, this, &CAddPortDlg::UpdateButtons);
        pages_[static_cast<std::size_t>(index)] = created;
        // The radio at the current count is shown before the index is appended, which keeps radio
        // k paired with offered_[k].
        radios_[offered_.size()]->show();
        offered_.push_back(index);
    }
}

CPortSettingsBase *CAddPortDlg::currentPage() const
{
    if (current_ < 0 || current_ >= static_cast<int>(offered_.size()))
        return nullptr;
    return pages_[static_cast<std::size_t>(offered_[static_cast<std::size_t>(current_)])];
}

void CAddPortDlg::SelectPage(int position)
{
    if (position < 0 || position >= static_cast<int>(offered_.size()))
        return;
    // The old page is hidden before current_ changes; setChecked keeps the radio in step when the
    // call does not come from a click.
    if (CPortSettingsBase *old = currentPage())
        old->ShowSettingsPage(false);
    current_ = position;
    radios_[static_cast<std::size_t>(position)]->setChecked(true);
    CPortSettingsBase *page = currentPage();
    page->ShowSettingsPage(true);
    page->RefreshPortList();
    UpdateButtons();
}

void CAddPortDlg::UpdateButtons()
{
    CPortSettingsBase *page = currentPage();
    const bool choice = page && page->HasPortChoice();
    ui_->testButton->setEnabled(choice);
    ui_->okButton->setEnabled(choice);
    ui_->searchButton->setEnabled(page != nullptr);
}

void CAddPortDlg::Search()
{
    CPortSettingsBase *page = currentPage();
    if (!page)
        return;
    if (!page->RefreshPortList() && messageBox_) {
        std::u16string text;
        texts_.FindText(lang::TextTable::Messages, kNothingFoundText, text);
        messageBox_->ShowMessage(this, shell::kMsgWarning, text);
    }
    UpdateButtons();
}

int CAddPortDlg::PortTest()
{
    CPortSettingsBase *page = currentPage();
    if (!page)
        return app::kResultInvalid;
    // Cleared first, so a failed test leaves an empty result.
    result_ = comm::PortRecord{};
    comm::PortRecord record{};
    page->GetSelectedPortRecord(record);
    comm::PortRecord remembered{};
    // Without a communicator, the saved-port index is -1.
    const int index = communicator_ ? communicator_->ReloadSavedPort(&record, &remembered) : -1;

    const int code = runner_->Run(&PortTestProbe, services_, record);
    if (code == app::kResultOk) {
        // The probe may have changed the record, so it is written back to the page before it is
        // kept.
        page->SetSelectedPortRecord(record);
        result_ = record;
        communicator_->SelectPort(&result_);
        return code;
    }
    // On failure, the record remembered before the test goes back to the communicator at the same
    // index, and then the failure text with the last open error is shown.
    if (communicator_)
        communicator_->UpdateSavedPort(index, &remembered);
    if (messageBox_)
        messageBox_->ShowMessage(this, shell::kMsgWarning,
                                 FailureText(texts_, code, false, communicator_ ? communicator_->LastOpenError() : ""));
    return code;
}

void CAddPortDlg::CommunicationTest()
{
    // PortTest has already warned on failure; only success adds the information message.
    if (PortTest() != app::kResultOk || !messageBox_)
        return;
    std::u16string text;
    texts_.FindText(lang::TextTable::Messages, kTestSucceededText, text);
    messageBox_->ShowMessage(this, shell::kMsgInformation, text);
}

void CAddPortDlg::accept()
{
    // Also reached from a page's queued okRequested, so the OK button's state is checked here too;
    // the dialog closes only after a passing test.
    if (!ui_->okButton->isEnabled())
        return;
    if (PortTest() == app::kResultOk)
        QDialog::accept();
}

} // namespace qvr::ports
