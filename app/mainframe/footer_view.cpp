/*
 * Runs the footer bar under the main window. It has a save button, which writes every page's
 * settings to the device or, in launch mode 2, to a settings file. Another button opens
 * CCurrentSettingsDlg. Start fetches texts and services and decides which buttons appear by
 * querying the pages in entries_. Save asks the operator and tells the host before and after.
 * runBatchSave wraps each entry in a MenuStepHandler for CBatchSave, running it through saveJob_
 * except in file mode. showResult then reports the outcome and names the page that failed.
 */
#include "app/mainframe/footer_view.h"

#include "app/client/icommunicator.h"
#include "app/engine/batch_save.h"
#include "app/engine/iqvr_manager.h"
#include "app/engine/result_codes.h"
#include "app/mainframe/current_settings_dlg.h"
#include "app/mainframe/main_frame.h"
#include "app/shell/command_line.h"
#include "app/shell/model_info.h"
#include "lang/lang_binding.h"
#include "lang/localize_manager.h"
#include "lang/text_format.h"
#include "ui_footer_view.h"

#include <QApplication>
#include <QPainter>

#include <memory>

namespace qvr::mainframe {

namespace {

constexpr char kTexts[] = "FooterView";
constexpr int kFileSaveCaption = 3301;
constexpr int kBackupNotice = 3002;
constexpr int kNothingToSave = 200;
constexpr int kSaveQuestion = 3300;
constexpr int kFileSaveQuestion = 3320;
constexpr int kSaved = 3310;
constexpr int kUnconfirmed = 100;
constexpr int kNoConnection = 1;
constexpr int kCheckCable = 51;
constexpr int kCheckPort = 52;
constexpr int kSaveFailed = 3330;
/* The page whose step failed, named after the failure. */
constexpr int kFailedPage = 3340;
constexpr int kSettingsFileArgument = 101;
const QColor kLineColor(0x10, 0x21, 0x8B);
constexpr int kLineWidth = 3;

/* A page of the menu as a participant of the batch save. */
class MenuStepHandler final : public app::IBatchStepHandler {
public:
    explicit MenuStepHandler(IMenuItem *entry) : entry_(entry)
    {
        // Only CMenuItem entries get a name; any other IMenuItem leaves it empty, so no failed
        // page is named for it.
        if (auto *item = dynamic_cast<CMenuItem *>(entry))
            name_ = item->displayText();
    }
    int AnswerBatchStep(int step, int) override
    {
        // Entries without a usable, loaded page answer kResultUnsupported instead of being
        // queried.
        if (!entry_->IsUsable() || !entry_->IsPageLoaded())
            return app::kResultUnsupported;
        // The second value of the step query is not read by the pages.
        return entry_->QueryPage(step, nullptr);
    }
    /* The page's text in the menu. */
    const std::u16string &name() const { return name_; }

private:
    IMenuItem *entry_;
    std::u16string name_;
};

/* What the save job's worker needs. */
struct SaveJob {
    // Passed to batchSaveJob as its void* parameter; run calls the CBatchSave living in
    // runBatchSave's frame.
    CFooterView *footer;
    std::function<int()> run;
};

} // namespace

CFooterView::CFooterView(CMainFrame *frame, QWidget *parent)
    : QWidget(parent), frame_(frame), ui_(std::make_unique<Ui::CFooterView>())
{
    ui_->setupUi(this);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    connect(ui_->saveButton, &QPushButton::clicked, this, [this] { Save(); });
    connect(ui_->currentSettingsButton, &QPushButton::clicked, this, &CFooterView::ShowCurrentSettings);
}

CFooterView::~CFooterView() = default;

QPushButton *CFooterView::saveButton() const { return ui_->saveButton; }

QPushButton *CFooterView::currentSettingsButton() const { return ui_->currentSettingsButton; }

void CFooterView::Start()
{
    shell::IRequestApp *app = frame_->app();
    // Missing footer texts do not stop the start; captions and messages then stay unloaded.
    if (auto *localizer = shell::AppService<lang::ILocalizeManager>(app, shell::kObjLocalize))
        localizer->LoadTexts(kTexts, texts_);
    manager_ = shell::AppService<app::IQVRManager>(app, shell::kObjDisplayManager);
    messageBox_ = shell::AppService<shell::IMessageBox>(app, shell::kObjMessageBox);
    lang::ApplyCaptions(texts_, this);
    char value[64] = {};
    char option[64] = {};
    auto *modelInfo = shell::AppService<shell::IModelInfoManager>(app, shell::kObjModelInfoManager);
    // The current-settings button shows only when the model info has a value for
    // footer/CurrentSettings.
    ui_->currentSettingsButton->setVisible(modelInfo && modelInfo->GetValueText("footer/CurrentSettings", value, sizeof value, option,
                                                              sizeof option));
    // The save button shows only when some loaded page answers 1 to kQueryTakesPartInSave, so
    // entries_ must be set before Start.
    ui_->saveButton->setVisible(someEntryAnswers(pages::kQueryTakesPartInSave));
    commandLine_ = shell::AppService<shell::ICommandLineInfo>(app, shell::kObjCommandLine);
    // In file mode the save button writes a file and the current-settings button is hidden
    // whatever the model says.
    if (commandLine_ && commandLine_->GetLaunchMode() == 2) {
        ui_->saveButton->setText(lang::findQText(texts_, lang::TextTable::Strings, kFileSaveCaption));
        ui_->currentSettingsButton->hide();
    }
    changeMask_ = 0;
}

bool CFooterView::someEntryAnswers(unsigned what) const
{
    if (!entries_)
        return false;
    for (IMenuItem *entry : *entries_)
        if (entry && entry->IsUsable() && entry->IsPageLoaded() && entry->QueryPage(static_cast<int>(what), nullptr) == 1)
            return true;
    return false;
}

int CFooterView::Save()
{
    // Returns 0 without a message box, with nothing to save, or when the operator declines.
    if (!messageBox_)
        return 0;
    std::u16string text;
    if (!someEntryAnswers(pages::kQueryHasDataToSave)) {
        texts_.GetMessageLines(kNothingToSave, text);
        messageBox_->ShowMessage(frame_, shell::kMsgInformation2, text);
        return 0;
    }
    const bool fileMode = commandLine_ && commandLine_->GetLaunchMode() == 2;
    texts_.GetMessageLines(fileMode ? kFileSaveQuestion : kSaveQuestion, text);
    // The backup notice goes above the question only in device mode.
    if (!fileMode && someEntryAnswers(pages::kQuerySaveNotice))
        text = lang::findQText(texts_, lang::TextTable::Strings, kBackupNotice).toStdU16String() + u"\n" + text;
    if (messageBox_->ShowMessage(frame_, shell::kMsgQuestionYesNo, text) != shell::kAnswerYes)
        return 0;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The host may stop the save; kResultUnsupported lets it go on as if the host had agreed.
    const int prepared = static_cast<int>(shell::SendHostMessage(frame_, shell::kHostBeforeBatchSave));
    if (prepared != app::kResultOk && prepared != app::kResultUnsupported) {
        showResult(prepared);
        QApplication::restoreOverrideCursor();
        return prepared;
    }
    const int result = runBatchSave();
    // A successful file-mode save closes the window through the event queue, with no message and
    // no after-save notice.
    if (fileMode && result == app::kResultOk) {
        QApplication::restoreOverrideCursor();
        QMetaObject::invokeMethod(frame_, &QWidget::close, Qt::QueuedConnection);
        return result;
    }
    if (result == app::kResultOk)
        ClearChanged();
    showResult(result);
    shell::SendHostMessage(frame_, shell::kHostAfterBatchSave);
    QApplication::restoreOverrideCursor();
    return result;
}

int CFooterView::runBatchSave()
{
    failedPage_.clear();
    auto *communicator = shell::AppService<app::ICommunicator>(frame_->app(), shell::kObjCommunicator);
    if (!manager_ || !communicator || !entries_)
        return app::kResultInvalid;
    // owned keeps the handlers alive for the whole run, while CBatchSave gets plain pointers in
    // menu order.
    std::vector<std::unique_ptr<MenuStepHandler>> owned;
    std::vector<app::IBatchStepHandler *> handlers;
    for (IMenuItem *entry : *entries_) {
        if (!entry)
            continue;
        owned.push_back(std::make_unique<MenuStepHandler>(entry));
        handlers.push_back(owned.back().get());
    }
    const bool fileMode = commandLine_ && commandLine_->GetLaunchMode() == 2;
    app::BatchSaveOptions options;
    options.fileMode = fileMode;
    if (fileMode) {
        // The file argument may be as long as a path can be: its length is asked for first.
        std::size_t length = 0;
        // The first call asks only for the length, which counts the terminator. A five-character
        // path gives 6, and the string is cut to 5 after the second call.
        commandLine_->GetArgument(kSettingsFileArgument, nullptr, &length);
        std::u16string path(length, u'\0');
        if (length > 0 && commandLine_->GetArgument(kSettingsFileArgument, path.data(), &length)) {
            path.resize(length - 1);
            options.settingsFile = std::filesystem::path(path);
        }
        // One byte more than CopyModelName may write keeps a terminating zero; without the service
        // the name stays empty.
        char model[257] = {};
        if (auto *models = shell::AppService<shell::IModelInfoManager>(frame_->app(), shell::kObjModelInfoManager))
            models->CopyModelName(model, 256);
        options.modelName = model;
        // File mode runs the save directly on this thread, without progress or refresh callbacks.
        app::CBatchSave save(*manager_, *communicator, handlers, std::move(options));
        const int result = save.RunBatchSave();
        if (const auto *failed = static_cast<const MenuStepHandler *>(save.failedParticipant()))
            failedPage_ = failed->name();
        return result;
    }
    // In device mode, progress goes through saveJob_'s callback, and each save asks the host to
    // refresh its header.
    options.progress = [this](int percent) { saveJob_.progressCallback()(percent, this); };
    options.saved = [this] { shell::SendHostMessage(frame_, shell::kHostRefreshHeader, 1); };
    app::CBatchSave save(*manager_, *communicator, handlers, std::move(options));
    // job and save live in this frame, so RunEngineJob must finish the job before it returns.
    SaveJob job{this, [&save] { return save.RunBatchSave(); }};
    saveJob_.SetHostWindow(frame_);
    saveJob_.SetJob(&CFooterView::batchSaveJob, &job);
    const int result = saveJob_.RunEngineJob(1);
    // The cast holds because every handler given to CBatchSave is a MenuStepHandler; with no
    // failed participant, the name is cleared.
    const auto *failed = static_cast<const MenuStepHandler *>(save.failedParticipant());
    failedPage_ = failed ? failed->name() : std::u16string();
    return result;
}

int CFooterView::batchSaveJob(void *param) { return static_cast<SaveJob *>(param)->run(); }

void CFooterView::showResult(int result)
{
    std::u16string text;
    unsigned kind = shell::kMsgWarning;
    switch (result) {
    case app::kResultOk:
        texts_.GetMessageLines(kSaved, text);
        kind = shell::kMsgInformation2;
        break;
    case app::kBatchSavedWithoutSwitches:
        // kBatchSavedWithoutSwitches shows only the kSaved text from the Messages table, not its
        // message lines, still as information.
        texts_.FindText(lang::TextTable::Messages, kSaved, text);
        kind = shell::kMsgInformation2;
        break;
    case app::kResultInvalid:
        texts_.GetMessageLines(kUnconfirmed, text);
        break;
    case app::kResultCommFailed:
    case app::kResultTimeout:
    case -66: {
        std::u16string advice;
        // Connection failures add advice: check the cable on a direct connection, otherwise check
        // the port.
        texts_.FindText(lang::TextTable::Messages, kNoConnection, text);
        texts_.FindText(lang::TextTable::Messages, manager_ && manager_->IsDirectConnection() ? kCheckCable : kCheckPort,
                        advice);
        text += u"\r\n" + advice;
        break;
    }
    default:
        texts_.FindText(lang::TextTable::Messages, kSaveFailed, text);
        break;
    }
    // Any failure also names the failed page, when there is one, through the kFailedPage format.
    if (result != app::kResultOk && result != app::kBatchSavedWithoutSwitches && !failedPage_.empty()) {
        std::u16string format;
        texts_.FindText(lang::TextTable::Messages, kFailedPage, format);
        text += u"\r\n" + lang::formatText(format, {failedPage_});
    }
    messageBox_->ShowMessage(frame_, kind, text);
}

void CFooterView::ShowCurrentSettings()
{
    // The dialog borrows the footer's texts and manager; it opens the device itself in exec and
    // closes it when destroyed at the end of this call.
    CCurrentSettingsDlg dialog(texts_, manager_, shell::AppService<shell::IMessageBox>(frame_->app(), shell::kObjMessageBox),
                               frame_);
    dialog.exec();
}

void CFooterView::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    QPainter p(this);
    // A 3-pixel line from y 3 to y 5 across the whole width, drawn over the base painting.
    p.fillRect(QRect(0, kLineWidth, width(), kLineWidth), kLineColor);
}

} // namespace qvr::mainframe
