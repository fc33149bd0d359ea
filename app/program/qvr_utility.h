// CQVRUtility: the program's application object. It owns every service of the shell, runs the
// start-up sequence that decides whether the program may run (required files, one instance per
// model, administrator rights, a port), creates the main window, and puts the display back at exit.
#pragma once

#include "app/client/communicator.h"
#include "app/engine/qvr_manager.h"
#include "app/program/port_service_stopper.h"
#include "app/program/single_instance.h"
#include "app/shell/app_info.h"
#include "app/shell/app_services.h"
#include "app/shell/command_line.h"
#include "app/shell/message_box.h"
#include "app/shell/model_info.h"
#include "app/shell/setting_ini.h"
#include "lang/lang_res_mgr.h"
#include "lang/localize_manager.h"

#include <filesystem>
#include <memory>

namespace qvr::mainframe {
class CMainFrame;
}

namespace qvr::program {

class CQVRUtility final : public shell::IRequestApp {
public:
    /* The command line as main receives it; the program folder is the running executable's unless
     * one is given. Needs the application's QApplication. */
    CQVRUtility(int argc, const char *const *argv);
    CQVRUtility(int argc, const char *const *argv, const std::filesystem::path &programFolder);
    ~CQVRUtility() override;
    CQVRUtility(const CQVRUtility &) = delete;
    CQVRUtility &operator=(const CQVRUtility &) = delete;

    /* The start-up sequence: true when the main window is up and the event loop is to run, false
     * when the program is to end (after the message of the step that failed, if it has one). */
    bool InitInstance();
    /* Destroys the main window, puts the display back, tells the stopper to finish and removes the
     * empty temporary folder; the process exit code, always 1. Runs once, after either outcome of
     * InitInstance. */
    int ExitInstance();

    int QueryAppObject(unsigned kind, void **out) override;
    int SetAppObject(unsigned kind, void *object) override;
    int GetAppObject(unsigned kind, void **out) override;

    mainframe::CMainFrame *mainWindow() const { return mainWindow_.get(); }
    const PortServiceStopper &stopper() const { return stopper_; }
    const shell::CExtCommandLineInfo &commandLine() const { return commandLine_; }

    /* The start-up messages that come before any language is loaded. */
    static constexpr char16_t kMissingFilesText[] = u"Could not find the required files.\nPlease reinstall.";
    static constexpr char16_t kNotAdministratorText[] = u"You must have Administrator rights to run this software.";

private:
    bool runPortDialog();
    bool createMainWindow();
    bool fileMode() { return commandLine_.GetLaunchMode() == shell::CExtCommandLineInfo::kLaunchFile; }

    lang::CLangResMgr texts_;
    CSingleInstance instance_;
    shell::CExtCommandLineInfo commandLine_;
    shell::CMessageBox messageBox_;
    shell::CAppInfo appInfo_;
    shell::CModelInfoManager models_;
    lang::CLocalizeManager localizer_;
    app::CCommunicator communicator_;
    app::CQVRManager manager_;
    shell::CSettingIni settings_;
    PortServiceStopper stopper_;
    std::unique_ptr<mainframe::CMainFrame> mainWindow_;
};

} // namespace qvr::program
