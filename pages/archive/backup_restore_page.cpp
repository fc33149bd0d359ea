/*
 * Runs the backup and restore page's three buttons: each action asks first, then fills a job
 * struct on the stack and hands it to the engine, whose worker calls the static runBackup or
 * runRestore with it and reports back a result. The job functions reach the display manager and
 * progress callback only through that struct. A successful backup moves the file it wrote and read
 * back into loaded_. Browse replaces loaded_ only with a file that loads. Restore sends loaded_.
 * showPath is where the shown path is set, remembered in the settings file and used to enable or
 * disable Restore.
 */
#include "pages/archive/backup_restore_page.h"

#include "app/client/icommunicator.h"
#include "app/engine/iqvr_manager.h"
#include "app/engine/result_codes.h"
#include "app/shell/app_services.h"
#include "app/shell/host_window.h"
#include "app/shell/model_info.h"
#include "app/shell/setting_ini.h"
#include "comm/public/port_record.h"
#include "lang/lang_binding.h"
#include "lang/localize_manager.h"
#include "pages/archive/archive_jobs.h"
#include "pages/archive/backup.h"
#include "pages/common/menu_entry.h"
#include "ui_backup_restore_view.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qvr::pages {

namespace {

/* Longest model name taken from the model information. */
constexpr std::size_t kModelNameSize = 256;

// The dialog appends this suffix when the operator types a name without one.
constexpr const char *kBackupFilter = "Backup File(*.BAK)";
constexpr const char *kBackupSuffix = "BAK";

// QFile::encodeName gives the path in the local 8-bit file-system encoding that std::filesystem
// takes.
std::filesystem::path toPath(const QString &path) { return QFile::encodeName(path).toStdString(); }

/* What each usable page with a loaded page library gives the backup: its answers to the backup
 * data queries, asked through its menu entry. The list ends at its first empty slot. */
std::vector<archive::BackupDataSource> pageBackupSources(const MenuEntryList *entries)
{
    std::vector<archive::BackupDataSource> sources;
    // No entry list gives no sources, so the backup holds no page settings.
    if (!entries)
        return sources;
    for (IMenuItem *entry : *entries) {
        if (!entry)
            break;
        // Pages that are not usable or have no page library loaded give no source, rather than
        // ending the list.
        if (!entry->IsUsable() || !entry->IsPageLoaded())
            continue;
        archive::BackupDataSource source;
        // Both lambdas keep the entry pointer and call it later on the worker, so each entry has
        // to stay alive until the backup job returns.
        source.querySize = [entry](std::uint32_t &size) { return entry->QueryPage(kQueryBackupSize, &size); };
        source.fill = [entry](std::span<std::uint8_t> out) {
            // The page writes straight into the span's memory; the size passed is the span's,
            // which the backup sized from the page's own size answer.
            BackupDataBuffer buffer{out.data(), static_cast<std::uint32_t>(out.size())};
            return entry->QueryPage(kQueryBackupData, &buffer);
        };
        sources.push_back(std::move(source));
    }
    return sources;
}

} // namespace

/* What the backup job works with; the worker writes only `written`. */
struct CBackupRestoreView::BackupJob {
    shell::IHostWindow *host = nullptr;
    app::IQVRManager *manager = nullptr;
    CEngineCommCtrl::ProgressCallback progress = nullptr;
    std::filesystem::path target;
    std::string modelName;
    // Filled by the worker; Backup moves it into loaded_ only when the job succeeds.
    archive::CBakFileV2 written;
};

/* What the restore job works with; file is the page's loaded file, read only. */
struct CBackupRestoreView::RestoreJob {
    app::IQVRManager *manager = nullptr;
    app::ICommunicator *communicator = nullptr;
    CEngineCommCtrl::ProgressCallback progress = nullptr;
    // Points at the page's loaded_, which the job reads while Restore waits for it.
    archive::CBakFileV2 *file = nullptr;
};

CBackupRestoreView::CBackupRestoreView() : ui_(std::make_unique<Ui::CBackupRestoreView>())
{
    ui_->setupUi(this);
    // Hidden until showNote reports a remembered file that could not be used.
    ui_->noteLabel->hide();
    connect(ui_->backupButton, &QPushButton::clicked, this, [this] { Backup(); });
    connect(ui_->browseButton, &QPushButton::clicked, this, [this] { Browse(); });
    connect(ui_->restoreButton, &QPushButton::clicked, this, [this] { Restore(); });
}

CBackupRestoreView::~CBackupRestoreView() = default;

void CBackupRestoreView::OnInitialUpdate()
{
    CCommonFormView::OnInitialUpdate();
    // Without the application object settings_ stays null, and no path is read or remembered.
    if (requestApp()) {
        void *object = nullptr;
        requestApp()->QueryAppObject(shell::kObjSettingIni, &object);
        settings_ = static_cast<shell::ISettingIni *>(object);
    }
    if (localizer())
        localizer()->LoadTexts(kBackupRestoreSection, texts());
    lang::ApplyCaptions(texts(), this);
    ui_->backupText->setText(lang::findQText(texts(), lang::TextTable::Strings, kTextBackupExplanation));

    comm::PortRecord port = comm::freshPortRecord();
    if (communicator() && communicator()->GetSelectedPort(&port) == app::kResultOk &&
        port.DeviceType == comm::kDeviceTypePrinter) {
        ui_->backupText->setEnabled(false);
        ui_->backupButton->setEnabled(false);
    }

    // One unit more than the longest path for the terminator; zeroed, so a missing setting reads
    // as an empty path.
    char16_t remembered[kMaxRememberedPath + 1] = {};
    if (settings_)
        settings_->ReadString(kBackupRestoreSettings, kBackupFileNameKey, remembered, kMaxRememberedPath + 1);
    const QString path = QString::fromStdU16String(remembered);
    // A remembered file that no longer loads is not shown; the note names it so the operator sees
    // why Restore is disabled.
    if (!path.isEmpty() && loaded_.Load(toPath(path)) == archive::kBakOk) {
        showPath(path);
    } else {
        showPath({});
        if (!path.isEmpty())
            showNote(path);
    }
}

void CBackupRestoreView::RefreshPage()
{
    shell::SendHostMessage(mainFrame(), shell::kHostFooter, shell::kFooterEnableSave, 0);
}

int CBackupRestoreView::Backup()
{
    // 0 when the operator answers anything but yes, with nothing written.
    if (ask(kTextBackupQuestion) != shell::kAnswerYes)
        return 0;
    const QString target = chooseFile(true);
    if (target.isEmpty())
        return 0;

    BackupJob job;
    job.host = mainFrame();
    job.manager = displayManager();
    job.progress = engine().progressCallback();
    job.target = toPath(target);
    // Zeroed, so without model information the name is empty.
    char model[kModelNameSize] = {};
    if (modelInfo())
        modelInfo()->CopyModelName(model, sizeof model);
    job.modelName = model;
    // The job lives on this stack frame; RunEngineJob gives the job's result here, so job.written
    // can be read afterwards.
    engine().SetJob(&CBackupRestoreView::runBackup, &job);
    const int result = engine().RunEngineJob(kBackupJobKind);

    if (result == app::kResultOk) {
        // The file was read back after it was written: those checked bytes are what a restore sends.
        loaded_ = std::move(job.written);
        showPath(target);
        // One line: the failure message follows under the next number.
        tell(shell::kMsgInformation, line(kTextBackupSaved));
    } else if (result == archive::kResultBackupFile) {
        // The file itself could not be finished or read back, so no connection hint is added.
        tell(shell::kMsgWarning, message(kTextBackupFileFailed));
    } else {
        // Any other failure adds a second line: which connection to check depends on whether the
        // display is connected directly.
        const bool direct = displayManager() && displayManager()->IsDirectConnection();
        tell(shell::kMsgWarning, line(kTextBackupFailed) + u"\r\n" +
                                     line(direct ? kTextCheckDirectConnection : kTextCheckPrinterConnection));
    }
    return result;
}

void CBackupRestoreView::Browse()
{
    const QString chosen = chooseFile(false);
    if (chosen.isEmpty())
        return;
    // Loaded beside the shown file, so a file that fails leaves the shown one restorable.
    archive::CBakFileV2 candidate;
    // Any status other than kBakOk counts as not a backup file.
    if (candidate.Load(toPath(chosen)) != archive::kBakOk) {
        tell(shell::kMsgWarning, message(kTextNotBackupFile));
        return;
    }
    loaded_ = std::move(candidate);
    showPath(chosen);
}

int CBackupRestoreView::Restore()
{
    if (ask(kTextRestoreQuestion) != shell::kAnswerYes)
        return 0;
    // Restore does not check loaded_ here: the button is enabled only while a path is shown.
    RestoreJob job;
    job.manager = displayManager();
    job.communicator = communicator();
    job.progress = engine().progressCallback();
    job.file = &loaded_;
    engine().SetJob(&CBackupRestoreView::runRestore, &job);
    const int result = engine().RunEngineJob(kRestoreJobKind);
    if (result == app::kResultOk)
        tell(shell::kMsgInformation, message(kTextRestored));
    else
        tell(shell::kMsgWarning, message(kTextRestoreFailed));
    return result;
}

int CBackupRestoreView::runBackup(void *param)
{
    auto &job = *static_cast<BackupJob *>(param);
    // The worker fails the job without a display manager, before asking the host anything.
    if (!job.manager)
        return app::kResultInvalid;
    MenuEntryList *entries = nullptr;
    // The host writes the list pointer into entries; it stays null if the host does not answer.
    shell::SendHostMessage(job.host, shell::kHostVisibleEntries, 0, reinterpret_cast<std::intptr_t>(&entries));
    // The callback is copied into the lambda, which drops the progress callback's second argument.
    const auto progress = job.progress;
    return archive::runBackupJob(*job.manager, job.target, job.modelName, pageBackupSources(entries), job.written,
                                 [progress](int percent) { progress(percent, nullptr); });
}

int CBackupRestoreView::runRestore(void *param)
{
    auto &job = *static_cast<RestoreJob *>(param);
    if (!job.manager)
        return app::kResultInvalid;
    comm::PortRecord port = comm::freshPortRecord();
    // Serial is the port type used when there is no communicator or its selected port cannot be
    // read.
    std::int32_t portType = comm::kPortSerial;
    if (job.communicator && job.communicator->GetSelectedPort(&port) == app::kResultOk)
        portType = port.PortType;
    const auto progress = job.progress;
    return archive::runRestoreJob(*job.manager, *job.file, portType,
                                  [progress](int percent) { progress(percent, nullptr); }, app::RestartWait::Fixed);
}

void CBackupRestoreView::showPath(const QString &path)
{
    currentPath_ = path;
    ui_->pathEdit->setText(path);
    ui_->restoreButton->setEnabled(!path.isEmpty());
    if (path.isEmpty())
        return;
    ui_->noteLabel->hide();
    // Remembered whole: a path longer than the page reads back is not remembered at the next start,
    // rather than remembered cut to another name.
    if (settings_) {
        const std::u16string value = path.toStdU16String();
        // The size passed counts the terminator: a path of 10 units is written as 11.
        settings_->WriteString(kBackupRestoreSettings, kBackupFileNameKey, value.c_str(), value.size() + 1);
    }
}

void CBackupRestoreView::showNote(const QString &unusablePath)
{
    // The note's string takes the unusable path as its argument.
    ui_->noteLabel->setText(
        lang::findQText(texts(), lang::TextTable::Strings, kTextRememberedUnusable).arg(unusablePath));
    ui_->noteLabel->show();
}

QString CBackupRestoreView::chooseFile(bool save)
{
    // The open dialog starts on the shown file; the save dialog always proposes a fresh name.
    const QString name = !save && !currentPath_.isEmpty() ? currentPath_ : newFileName();
    const QString folder = !currentPath_.isEmpty()
                               ? QFileInfo(currentPath_).absolutePath()
                               : QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QFileDialog dialog(this, QString(), folder, QString::fromLatin1(kBackupFilter));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QString::fromLatin1(kBackupSuffix));
    // Only the file name is selected; the folder was given to the dialog's constructor.
    dialog.selectFile(QFileInfo(name).fileName());
    // Cancelling, or accepting with nothing selected, gives an empty path, which the callers treat
    // as stopping.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    // cleanPath removes doubled separators and "." and ".." segments.
    return QDir::cleanPath(dialog.selectedFiles().constFirst());
}

QString CBackupRestoreView::newFileName() const
{
    char model[kModelNameSize] = {};
    if (modelInfo())
        modelInfo()->CopyModelName(model, sizeof model);
    const QDateTime now = QDateTime::currentDateTime();
    // The model name, an underscore, twelve digits of year, month, day, hour and minute, then
    // ".BAK".
    return QString::fromLocal8Bit(model) + QLatin1Char('_') + now.toString(QStringLiteral("yyyyMMddHHmm")) +
           QStringLiteral(".BAK");
}

int CBackupRestoreView::ask(std::int32_t question)
{
    // Without a message box the answer is No, so Backup and Restore stop and return 0.
    return messageBox() ? messageBox()->ShowMessage(this, shell::kMsgQuestionYesNo, message(question))
                        : static_cast<int>(shell::kAnswerNo);
}

void CBackupRestoreView::tell(unsigned kind, const std::u16string &text)
{
    if (messageBox())
        messageBox()->ShowMessage(this, kind, text);
}

std::u16string CBackupRestoreView::line(std::int32_t id)
{
    std::u16string text;
    // The text is left empty when the id is not found.
    texts().FindText(lang::TextTable::Messages, id, text);
    return text;
}

std::u16string CBackupRestoreView::message(std::int32_t id)
{
    std::u16string text;
    texts().GetMessageLines(id, text);
    return text;
}

} // namespace qvr::pages
