// Renders the program's windows offscreen into PNG files, in every shipped language, so they can be
// looked at without a display: screenshots OUTPUT_FOLDER.
#include "app/client/comm_state_dlg.h"
#include "app/mainframe/current_settings_dlg.h"
#include "app/mainframe/expand_menu_view.h"
#include "app/mainframe/footer_view.h"
#include "app/mainframe/header_view.h"
#include "app/mainframe/main_frame.h"
#include "app/shell/app_info.h"
#include "app/shell/command_line.h"
#include "app/shell/model_info.h"
#include "comm/public/port_record.h"
#include "tests/support/idle_communicator.h"
#include "tests/test_page/test_page.h"
#include "app/shell/app_services.h"
#include "lang/select_language_dlg.h"
#include "pages/common/engine_comm_ctrl.h"
#include "platform/clock.h"
#include "platform/folders.h"
#include "tests/support/test_host.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

struct Language {
    std::uint32_t id;
    const char *tag;
};
constexpr Language kLanguages[] = {{0x0409, "en"}, {0x0407, "de"}};

bool save(QWidget *window, const QString &folder, const QString &name)
{
    window->show();
    QApplication::processEvents();
    const QString file = folder + u'/' + name + ".png";
    const bool ok = window->grab().save(file);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
    return ok;
}

struct WaitJob {
    std::atomic<bool> release{false};
};

int waitingJob(void *param)
{
    qvr::pages::CEngineCommCtrl::ReportJobProgress(40, nullptr);
    auto *job = static_cast<WaitJob *>(param);
    while (!job->release)
        qvr::platform::sleepFor(std::chrono::milliseconds(10));
    return 1;
}

/* The wait window of a running job, caught once it shows its progress. */
bool saveWaitWindow(qvr::test::TestHostWindow &host, const QString &folder, const QString &name)
{
    WaitJob job;
    qvr::pages::CEngineCommCtrl engine;
    engine.SetHostWindow(&host);
    engine.SetJob(&waitingJob, &job);
    bool ok = false;
    QTimer watcher;
    watcher.setInterval(50);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        qvr::app::CCommStateDlg *wait = host.waitHost().window();
        if (!job.release && wait && wait->isVisible() && wait->shownProgress() == 40) {
            ok = save(wait, folder, name);
            job.release = true;
        }
    });
    watcher.start();
    engine.RunEngineJob(1);
    return ok;
}

/* The leave question of a page with unsaved changes, as a page asks it. */
bool saveQuestion(qvr::test::TestApp &app, const QString &folder, const QString &name)
{
    qvr::lang::CLangResMgr texts;
    app.localizer.LoadTexts("PLUGIN_COMMON", texts);
    std::u16string question;
    texts.GetMessageLines(100, question);
    bool ok = false;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box) {
            ok = save(box, folder, name);
            box->reject();
        }
    });
    app.messageBox.ShowMessage(nullptr, qvr::shell::kMsgQuestionYesNo, question);
    return ok;
}

/* The services the main window asks for beyond the test host's: the program folder (with the menu
 * item file), the launch mode, the model information and a port to name in the header. */
class ShotAppInfo final : public qvr::shell::IAppInfo {
public:
    std::u16string folder;
    std::u16string GetUtilityName() override { return u"QV-R Utility"; }
    std::u16string GetUtilityVersion() override { return u"1.0"; }
    std::u16string GetModelName() override { return u"QV-R70"; }
    std::u16string GetAutoSaveTLGFile() override { return {}; }
    const char16_t *GetFolder(unsigned kind) override { return kind == 0 ? folder.c_str() : nullptr; }
    bool ReadAppInfo(const char16_t *, const char16_t *, char16_t *, std::size_t) override { return false; }
    std::u16string GetDriverName() override { return {}; }
};

class ShotCommandLine final : public qvr::shell::ICommandLineInfo {
public:
    bool GetArgument(int, char16_t *, std::size_t *) override { return false; }
    int GetLaunchMode() override { return 0; }
};

class ShotCommunicator final : public qvr::test::IdleCommunicator {
public:
    int GetSelectedPort(qvr::comm::PortRecord *out) override
    {
        *out = qvr::comm::freshPortRecord();
        qvr::comm::setPortText(out->PortTypeName, std::string_view("COM"));
        qvr::comm::setPortText(out->PortName, std::string_view("COM9"));
        qvr::comm::setPortText(out->DeviceName, std::string_view("QV-R70"));
        return qvr::app::kResultOk;
    }
    int Send(const std::uint8_t *, std::uint32_t, int) override { return qvr::app::kResultCommFailed; }
    int Receive(std::uint8_t *, std::uint32_t, std::uint32_t *, int) override { return qvr::app::kResultCommFailed; }
    int PurgeReceived() override { return qvr::app::kResultOk; }
};

/* A menu of three groups, each with a copy of the test page, as the real file groups the pages. */
constexpr char kShotMenu[] = R"([SETTINGS]
LEVEL1_INDENT=4
LEVEL2_INDENT=18
FONT_SIZE=6
FONT_COLOR_R=16
FONT_COLOR_G=33
FONT_COLOR_B=80
SELECT_FONT_COLOR_R=255
SELECT_FONT_COLOR_G=255
SELECT_FONT_COLOR_B=255
[MENUITEM_IMAGES]
ITEMID=1
STRING=11
[MENUITEM_PAGE1]
ITEMID=11
PARENTITEMID=1
SELECTING=1
USE_DLL_NAME=page1
[MENUITEM_SETTINGS]
ITEMID=2
STRING=10
[MENUITEM_PAGE2]
ITEMID=21
PARENTITEMID=2
SELECTING=1
USE_DLL_NAME=page2
[MENUITEM_MAINTENANCE]
ITEMID=3
STRING=12
[MENUITEM_PAGE3]
ITEMID=31
PARENTITEMID=3
SELECTING=1
USE_DLL_NAME=page3
)";

/* The language files with the test page's texts added, in a folder of their own. */
std::filesystem::path shotLanguageFolder(const std::filesystem::path &root)
{
    namespace fs = std::filesystem;
    const fs::path folder = root / "LANG";
    fs::create_directories(folder);
    const char *pageTexts[][2] = {
        {"0409.DAT", "[TestPage_CAP]\nNAME_2001=Name:\n[TestPage_CMB]\nONE_2003=One||1\nTWO_2003=Two||2\n"
                     "[TestPage_LSTCTRL]\nFILE_2004=File||0||200||0\n[TestPage_STR]\nTITLE_100=Test page\n"},
        {"0407.DAT", "[TestPage_CAP]\nNAME_2001=Name:\n[TestPage_CMB]\nONE_2003=Eins||1\nTWO_2003=Zwei||2\n"
                     "[TestPage_LSTCTRL]\nFILE_2004=Datei||0||200||0\n[TestPage_STR]\nTITLE_100=Testseite\n"}};
    for (const auto &file : pageTexts) {
        fs::copy_file(qvr::platform::programDir() / "LANG" / file[0], folder / file[0],
                      fs::copy_options::overwrite_existing);
        std::ofstream(folder / file[0], std::ios::app) << "\n" << file[1];
    }
    return folder;
}

/* The main window with the test page loaded, and the current settings dialog. */
bool saveMainWindow(qvr::test::TestApp &app, const QString &folder, const QString &tag)
{
    namespace fs = std::filesystem;
    QTemporaryDir temporary;
    const fs::path root = temporary.path().toStdString();
    std::ofstream(root / "MenuItem.dat") << kShotMenu;
    ShotAppInfo info;
    info.folder = root.u16string();
    ShotCommandLine commandLine;
    ShotCommunicator communicator;
    qvr::shell::CModelInfoManager models;
    models.SetModelFolder(qvr::platform::programDir().u16string());
    models.LoadModel("QV-R70");
    app.others[qvr::shell::kObjAppInfo] = static_cast<qvr::shell::IAppInfo *>(&info);
    app.others[qvr::shell::kObjCommandLine] = static_cast<qvr::shell::ICommandLineInfo *>(&commandLine);
    app.others[qvr::shell::kObjCommunicator] = static_cast<qvr::app::ICommunicator *>(&communicator);
    app.others[qvr::shell::kObjModelInfoManager] = static_cast<qvr::shell::IModelInfoManager *>(&models);
    qvr::test::CTestPageViewCtrl pages[3];
    bool ok = true;
    {
        qvr::mainframe::CMainFrame frame(&app);
        frame.menu()->setPageLoader([&pages](const std::string &name) -> qvr::pages::IPluginMenu * {
            return name.size() == 5 && name.rfind("page", 0) == 0 ? &pages[name[4] - '1'] : nullptr;
        });
        frame.Initialize();
        frame.header()->RefreshHeader();
        ok = save(&frame, folder, "main-window-" + tag);
        qvr::mainframe::CCurrentSettingsDlg dialog(frame.footer()->texts(), nullptr, nullptr, &frame);
        ok = save(&dialog, folder, "current-settings-" + tag) && ok;
        dialog.hide();
    }
    app.others.clear();
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);

    bool ok = true;
    for (const Language &language : kLanguages) {
        qvr::test::TestApp app;
        app.localizer.SetFolder(qvr::platform::programDir() / "LANG");
        app.localizer.SetLanguage(language.id);
        qvr::lang::CLangResMgr utility;
        app.localizer.LoadTexts("MainApp", utility);
        std::u16string name;
        utility.FindText(qvr::lang::TextTable::Strings, 1, name);
        app.messageBox.SetCaption(name);
        const QString tag = QString::fromLatin1(language.tag);

        qvr::lang::CSelectLanguageDlg dialog(&app);
        ok = save(&dialog, folder, "language-dialog-" + tag) && ok;
        dialog.hide();

        qvr::test::TestHostWindow host(&app);
        host.show();
        ok = saveWaitWindow(host, folder, "wait-window-" + tag) && ok;
        ok = saveQuestion(app, folder, "leave-question-" + tag) && ok;
        host.hide();
        QTemporaryDir languages;
        app.localizer.SetFolder(shotLanguageFolder(languages.path().toStdString()));
        ok = saveMainWindow(app, folder, tag) && ok;
    }
    return ok ? 0 : 1;
}
