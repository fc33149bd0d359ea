// The backup and restore page (libArchivePage.so): backs the connected display up into a backup
// file and plays a backup file back to it. Both run as engine jobs on a worker thread while the main
// window shows its communication-wait window with the job's progress. The file chosen last is
// remembered in the settings file; the page keeps the bytes it checked when it loaded that file, and
// a restore sends exactly those.
#pragma once

#include "app/backup_format/bak_file.h"
#include "pages/common/common_form_view.h"
#include "pages/common/form_view_ctrl.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace Ui {
class CBackupRestoreView;
}
namespace qvr::shell {
class ISettingIni;
}

namespace qvr::pages {

/* The page's language section and where the file chosen last is remembered. */
inline constexpr const char *kBackupRestoreSection = "MenuBackupRestore";
inline constexpr char16_t kBackupRestoreSettings[] = u"BackupRestore";
inline constexpr char16_t kBackupFileNameKey[] = u"FileName";
/* Longest remembered path, in UTF-16 units. */
inline constexpr std::size_t kMaxRememberedPath = 260;

/* The page's texts: strings (explanation, damaged-file note) and messages. */
enum BackupRestoreText : std::int32_t {
    kTextBackupFailed = 1,
    kTextCheckDirectConnection = 51,
    kTextCheckPrinterConnection = 52,
    kTextNotBackupFile = 110,
    kTextBackupSaved = 1200,
    kTextBackupFileFailed = 1201,
    kTextBackupQuestion = 1250,
    kTextRestoreQuestion = 1300,
    kTextRestored = 1310,
    kTextRestoreFailed = 1320,
    kTextBackupExplanation = 1001, // string, shown in control 1001
    kTextRememberedUnusable = 1009, // string, shown in control 1009: why Restore is unavailable
};

/* The engine job kinds: the backup plays the wait window's second animation. */
inline constexpr int kBackupJobKind = 2;
inline constexpr int kRestoreJobKind = 1;

class CBackupRestoreView : public CCommonFormView {
    Q_OBJECT
public:
    CBackupRestoreView();
    ~CBackupRestoreView() override;

    /* Loads the texts, disables Backup for a display behind a printer, and loads the file
     * remembered last: shown when it is a valid backup file, otherwise an empty path, Restore
     * disabled and a note saying why. */
    void OnInitialUpdate() override;
    /* The page takes no part in the save: asks the main window to disable its Save command. */
    void RefreshPage() override;

    /* The buttons' actions; Backup and Restore give the job's result (0 when the operator stopped
     * at the question or in the dialog), after the message that reports it. */
    int Backup();
    void Browse();
    int Restore();

    /* The path shown, empty when there is no file to restore. */
    const QString &currentPath() const { return currentPath_; }

private:
    struct BackupJob;
    struct RestoreJob;
    static int runBackup(void *param);
    static int runRestore(void *param);

    /* Shows the path; a path is remembered and enables Restore, an empty one disables it. */
    void showPath(const QString &path);
    /* Runs the save or open dialog; the chosen path, or empty when the operator cancelled. */
    QString chooseFile(bool save);
    QString newFileName() const;
    void showNote(const QString &unusablePath);
    int ask(std::int32_t question);
    void tell(unsigned kind, const std::u16string &text);
    /* A message, with the lines that follow it under the next numbers. */
    std::u16string message(std::int32_t id);
    /* One message line alone. */
    std::u16string line(std::int32_t id);

    std::unique_ptr<Ui::CBackupRestoreView> ui_;
    shell::ISettingIni *settings_ = nullptr;
    QString currentPath_;
    /* The file shown, as it was checked when it loaded; a restore sends these bytes. */
    archive::CBakFileV2 loaded_;
};

class CBackupRestoreViewCtrl : public CFormViewCtrl {
public:
    void CreatePageView() override { SetView(new CBackupRestoreView); }
    int GetMenuTitle(char16_t *buffer) override { return GetMenuTitleFromQuery(buffer); }
    /* Asks the view to disable the main window's Save command. The base's queries are the page's:
     * 1 the title, 6 supported with every model, every other code -1102. */
};

} // namespace qvr::pages
