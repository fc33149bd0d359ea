/*
 * Runs the application's start-up and shut-down around the event loop, and hands out its services
 * by number. InitInstance checks the model files, claims the per-model instance lock and requires
 * administrator rights. It then starts the stopper unless launched in file mode, prepares the data
 * folders and loads the texts, and outside file mode asks for a port before creating the main
 * window. ExitInstance works roughly in reverse: window first, then display and communicator,
 * stopper, temporary folder and lock. GetAppObject casts each owned member to the interface its
 * kind names, so callers receive pointers into this object.
 */
#include "app/program/qvr_utility.h"

#include "app/mainframe/main_frame.h"
#include "app/ports/select_port_dlg.h"
#include "platform/administrator.h"
#include "platform/folders.h"
#include "platform/utf.h"

#include <QApplication>

#include <unistd.h>

namespace qvr::program {

namespace {

constexpr char kTexts[] = "MainApp";
constexpr char16_t kLanguageFolder[] = u"LANG";
constexpr int kExitCode = 1;

} // namespace

CQVRUtility::CQVRUtility(int argc, const char *const *argv) : CQVRUtility(argc, argv, platform::programDir()) {}

CQVRUtility::CQVRUtility(int argc, const char *const *argv, const std::filesystem::path &programFolder)
    : appInfo_(programFolder), settings_(shell::CSettingIni::defaultPath(programFolder))
{
    commandLine_.ParseCommandLine(argc, argv);
}

CQVRUtility::~CQVRUtility() = default;

bool CQVRUtility::InitInstance()
{
    messageBox_.SetCaption(appInfo_.GetUtilityName());

    models_.SetModelFolder(appInfo_.GetFolder(0));
    if (!models_.SelectModel(appInfo_.GetModelName())) {
        messageBox_.ShowMessage(nullptr, shell::kMsgWarning, kMissingFilesText);
        return false;
    }
    manager_.AttachCommunicator(&communicator_);

    std::string model;
    models_.GetModelNameString(model);
    // A false claim means another instance of this model already runs and has been asked to raise
    // its window, or the lock could not be made; neither case shows a message here.
    if (!instance_.Claim(model, ports::CSelectPortDlg::InstancePropertyName(appInfo_.GetModelName())))
        return false;

    if (!platform::isAdministrator()) {
        messageBox_.ShowMessage(nullptr, shell::kMsgWarning, kNotAdministratorText);
        return false;
    }
    // File mode skips the stopper here, the port dialog below, and the display reset at exit.
    if (!fileMode()) {
        stopper_.SetFolder(std::filesystem::path(appInfo_.GetFolder(0)));
        stopper_.Start();
    }
    appInfo_.PrepareFolders();

    localizer_.SetFolder(std::filesystem::path(appInfo_.GetFolder(0)) / kLanguageFolder);
    localizer_.SetLanguage(settings_.ReadLanguageId());
    messageBox_.SetLocalizer(&localizer_);
    if (!localizer_.LoadTexts(kTexts, texts_)) {
        messageBox_.ShowMessage(nullptr, shell::kMsgWarning, kMissingFilesText);
        return false;
    }
    if (!fileMode() && !runPortDialog())
        return false;
    communicator_.DrainInput();
    return createMainWindow();
}

bool CQVRUtility::runPortDialog()
{
    ports::CSelectPortDlg dialog(this);
    // Only a port launch preselects a port, and only when PortSwitchRecord yields a record;
    // otherwise the dialog keeps its own default.
    if (commandLine_.GetLaunchMode() == shell::CExtCommandLineInfo::kLaunchPort)
        if (const auto record = ports::PortSwitchRecord(commandLine_, &communicator_))
            dialog.SetPreselection(*record);
    return dialog.exec() == QDialog::Accepted;
}

bool CQVRUtility::createMainWindow()
{
    mainWindow_ = std::make_unique<mainframe::CMainFrame>(this);
    // A later start of the same model finds the program by this property.
    mainWindow_->setProperty(ports::CSelectPortDlg::InstancePropertyName(appInfo_.GetModelName()).constData(), true);
    mainWindow_->Initialize();
    mainWindow_->showNormal();
    mainWindow_->raise();
    mainWindow_->activateWindow();
    return true;
}

int CQVRUtility::ExitInstance()
{
    // The views and the pages go first, as the window's closing destroys them.
    mainWindow_.reset();
    if (!fileMode()) {
        // The display is reset only when the device opens with result 1, with routing switched to
        // the display around the reset and back off afterwards.
        if (manager_.OpenDevice() == 1) {
            manager_.RouteToDisplay(true);
            manager_.GetDisplayEngine()->InitializeDisplay();
            manager_.RouteToDisplay(false);
        }
        communicator_.Close();
    }
    stopper_.Stop();
    // Only an empty folder goes: work folders still in use keep it.
    if (const std::u16string temp = appInfo_.GetFolder(2); !temp.empty())
        ::rmdir(platform::utf16ToUtf8(temp).c_str());
    instance_.Release();
    return kExitCode;
}

int CQVRUtility::QueryAppObject(unsigned kind, void **out) { return GetAppObject(kind, out); }

int CQVRUtility::SetAppObject(unsigned, void *) { return 0; }

int CQVRUtility::GetAppObject(unsigned kind, void **out)
{
    // The stop request is a side effect of asking for this kind; it happens even when out is null,
    // and out itself is never set for it.
    if (kind == shell::kObjStopService)
        stopper_.Stop();
    if (!out)
        return 0;
    switch (kind) {
    case shell::kObjCommandLine: *out = static_cast<shell::ICommandLineInfo *>(&commandLine_); break;
    case shell::kObjMessageBox: *out = static_cast<shell::IMessageBox *>(&messageBox_); break;
    case shell::kObjAppInfo: *out = static_cast<shell::IAppInfo *>(&appInfo_); break;
    case shell::kObjModelInfo:
    // Kinds 4 and 5 both give the same model manager.
    case shell::kObjModelInfoManager: *out = static_cast<shell::IModelInfoManager *>(&models_); break;
    case shell::kObjLocalize: *out = static_cast<lang::ILocalizeManager *>(&localizer_); break;
    case shell::kObjRequestApp: *out = static_cast<shell::IRequestApp *>(this); break;
    case shell::kObjCommunicator: *out = static_cast<app::ICommunicator *>(&communicator_); break;
    case shell::kObjDisplayManager: *out = static_cast<app::IQVRManager *>(&manager_); break;
    case shell::kObjSettingIni: *out = static_cast<shell::ISettingIni *>(&settings_); break;
    default: break;
    }
    return 0;
}

} // namespace qvr::program
