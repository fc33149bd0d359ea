// The program as a whole, offscreen: start-up through the port switch into the main window against
// qvrsim on a pseudo-terminal reached as COM9 and the exit sequence's bytes, the stopper's pipe when
// a close is refused and when it goes ahead, a second start of the same model (the real executable)
// handing over to the first while one of another model runs beside it, file mode's save played back
// to qvrsim by qvrctl apply, and the messages of missing files.
#include "app/mainframe/expand_menu_view.h"
#include "app/mainframe/footer_view.h"
#include "app/mainframe/header_view.h"
#include "app/mainframe/main_frame.h"
#include "app/mainframe/menu_item.h"
#include "app/program/qvr_utility.h"
#include "app/shell/app_services.h"
#include "app/shell/host_window.h"
#include "pages/dipconfig/setting_list_ctrl.h"
#include "platform/deadline.h"
#include "platform/dosdevices.h"
#include "platform/folders.h"
#include "platform/stop_pipe.h"
#include "tests/qvrctl_runner.h"
#include "tests/support/modal_answer.h"
#include "tests/support/qvrsim_process.h"
#include "tests/support/sim_files.h"
#include "tests/support/test_env.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace qvr::program {
namespace {

namespace fs = std::filesystem;
using platform::Deadline;

/* Runs the event loop until the condition holds or fifteen seconds have passed. */
bool waitFor(const std::function<bool()> &condition)
{
    const Deadline until = Deadline::afterMs(15000);
    while (!condition()) {
        if (until.expired())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

/* The child's exit status once it has ended (-1 when it did not end in time, or not normally). */
int exitStatus(pid_t pid)
{
    int status = 0;
    if (!waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool stillRunning(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

/* A program folder of the test's own: the shipped data files for the model and the stopper program.
 * The libraries still load from the real program folder. */
fs::path makeProgramFolder(const std::string &name, const std::string &model)
{
    const fs::path folder = test::freshDir(name);
    const fs::path shipped = platform::programDir();
    for (const char *file : {"MenuItem.dat", "MenuItem_SaveFile.dat", "ModelInfo_QV-R70.json", "ModelInfo_QV-R30.json"})
        fs::copy_file(shipped / file, folder / file);
    fs::copy(shipped / "LANG", folder / "LANG", fs::copy_options::recursive);
    std::string appInfo = cli::readAll(shipped / "AppInfo.ini");
    const std::string shippedModel = "ModelName=QV-R70";
    appInfo.replace(appInfo.find(shippedModel), shippedModel.size(), "ModelName=" + model);
    std::ofstream(folder / "AppInfo.ini") << appInfo;
    fs::create_symlink(shipped / PortServiceStopper::kProgramName, folder / PortServiceStopper::kProgramName);
    return folder;
}

/* Answers the next message box with the button and keeps its text. */
void answerMessage(QString &text, QMessageBox::StandardButton button)
{
    test::answerNextModal<QMessageBox>([&text, button](QMessageBox *box) {
        text = box->text();
        box->button(button)->click();
    });
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        program_ = makeProgramFolder("program", "QV-R70");
        fs::create_directories(platform::dosDevicesDir());
    }
    void TearDown() override
    {
        if (app_)
            finish();
        for (pid_t pid : stoppers_)
            if (stillRunning(pid)) {
                ::kill(pid, SIGTERM);
                exitStatus(pid);
            }
        sim_.reset();
    }

    /* The application object of the program started with the switches (not yet initialised). */
    CQVRUtility &launch(const std::vector<std::string> &switches, const fs::path &program = {})
    {
        args_ = {"QVRUtility"};
        args_.insert(args_.end(), switches.begin(), switches.end());
        argv_.clear();
        for (const std::string &arg : args_)
            argv_.push_back(arg.c_str());
        app_ = std::make_unique<CQVRUtility>(static_cast<int>(argv_.size()), argv_.data(),
                                             program.empty() ? program_ : program);
        return *app_;
    }
    bool start()
    {
        const bool started = app_->InitInstance();
        if (app_->stopper().processId() > 0)
            stoppers_.push_back(app_->stopper().processId());
        return started;
    }
    int finish()
    {
        const int code = app_->ExitInstance();
        app_.reset();
        return code;
    }

    /* qvrsim as a QV-R70 on a pseudo-terminal reached as COM9, with its command log and snapshot. */
    void startDevice()
    {
        const fs::path dir = test::freshDir("program-sim");
        log_ = dir / "commands.log";
        state_ = dir / "state.json";
        sim_ = std::make_unique<test::QvrsimProcess>(std::vector<std::string>{
            "--pty", (platform::dosDevicesDir() / "com9").string(), "--log", log_.string(), "--state",
            state_.string(), "--restart-ms", "0", "--model", "QV-R70"});
        ASSERT_TRUE(sim_->waitReady(Deadline::afterMs(10000)));
    }
    /* The names of the commands the device logged, in order. */
    std::vector<std::string> commands() const
    {
        std::vector<std::string> names;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);)
            names.push_back(line.substr(0, line.find(':')));
        return names;
    }
    /* Waits until the device logged at least count commands. */
    std::vector<std::string> commandsOnceThere(std::size_t count) const
    {
        std::vector<std::string> names;
        waitFor([&] { return (names = commands()).size() >= count; });
        return names;
    }

    fs::path program_;
    fs::path log_, state_;
    std::vector<std::string> args_;
    std::vector<const char *> argv_;
    std::unique_ptr<CQVRUtility> app_;
    std::unique_ptr<test::QvrsimProcess> sim_;
    std::vector<pid_t> stoppers_;
};

TEST_F(ProgramTest, ThePortSwitchLeadsIntoTheMainWindowAndTheExitPutsTheDisplayBack)
{
    ASSERT_NO_FATAL_FAILURE(startDevice());
    launch({"-pCOM,COM9"});
    ASSERT_TRUE(start());
    mainframe::CMainFrame *frame = app_->mainWindow();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(frame->header()->modelLabel()->text().startsWith("Model: QV-R70")) << frame->header()->modelLabel()->text().toStdString();
    EXPECT_EQ(frame->header()->portLabel()->text().toStdString(), "Port: COM9");
    // The connection job: the display was asked for its information and initialised.
    const std::vector<std::string> connected = commandsOnceThere(2);
    EXPECT_NE(std::find(connected.begin(), connected.end(), "display information"), connected.end());
    EXPECT_NE(std::find(connected.begin(), connected.end(), "initialize"), connected.end());

    const pid_t stopper = app_->stopper().processId();
    ASSERT_GT(stopper, 0);
    ASSERT_TRUE(waitFor(platform::stopPipeHasReader)) << "the stopper serves its pipe";
    const fs::path temp = platform::allUsersDataDir() / "KAVEL" / "ZEVIR" / "TMP";
    EXPECT_TRUE(fs::is_directory(temp));

    EXPECT_TRUE(frame->close()) << "nothing changed: no question";
    EXPECT_EQ(exitStatus(stopper), 0) << "the close told the stopper to finish";
    const std::size_t before = commands().size();
    EXPECT_EQ(finish(), 1);
    // The exit sequence re-initialised the display and closed the port.
    const std::vector<std::string> after = commandsOnceThere(before + 1);
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(after.back(), "initialize");
    EXPECT_FALSE(fs::exists(platform::stopPipePath()));
    EXPECT_FALSE(fs::exists(temp)) << "the empty temporary folder is removed";
}

TEST_F(ProgramTest, ARefusedCloseLeavesTheStopperServingItsPipe)
{
    ASSERT_NO_FATAL_FAILURE(startDevice());
    launch({"-pCOM,COM9"});
    ASSERT_TRUE(start());
    mainframe::CMainFrame *frame = app_->mainWindow();
    const pid_t stopper = app_->stopper().processId();
    ASSERT_TRUE(waitFor(platform::stopPipeHasReader));
    shell::SendHostMessage(frame, shell::kHostSetChanged, 0, 0x4);

    QString question;
    answerMessage(question, QMessageBox::No);
    EXPECT_FALSE(frame->close());
    EXPECT_TRUE(question.contains("have not been saved")) << question.toStdString();
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(stillRunning(stopper));
    EXPECT_TRUE(platform::stopPipeHasReader());
    EXPECT_EQ(app_->stopper().processId(), stopper) << "still recorded as started";

    answerMessage(question, QMessageBox::Yes);
    EXPECT_TRUE(frame->close());
    EXPECT_EQ(exitStatus(stopper), 0);
    EXPECT_EQ(finish(), 1);
}

TEST_F(ProgramTest, FileModeSavesASettingsFileThatQvrctlPlaysToTheDisplay)
{
    ASSERT_NO_FATAL_FAILURE(startDevice());
    // Deep folders: the file's path is far longer than 260 characters.
    fs::path folder = test::freshDir("settings-files");
    for (char c = 'a'; c < 'g'; ++c)
        folder /= std::string(60, c);
    fs::create_directories(folder);
    const fs::path file = folder / "till.BAK";
    ASSERT_GT(file.string().size(), 360u);

    launch({"-mF" + file.string()});
    ASSERT_TRUE(start());
    EXPECT_EQ(app_->stopper().processId(), 0) << "file mode starts no stopper";
    EXPECT_FALSE(fs::exists(platform::stopPipePath()));
    mainframe::CMainFrame *frame = app_->mainWindow();
    ASSERT_NE(frame, nullptr);

    // The memory switch page: its first row set to its last choice.
    const auto &entries = frame->menu()->visibleEntries();
    const auto dipConfig = std::find_if(entries.begin(), entries.end(), [](mainframe::CMenuItem *entry) {
        return entry->libraryName() == "libDipConfigPage.so";
    });
    ASSERT_NE(dipConfig, entries.end());
    ASSERT_TRUE(frame->menu()->SelectEntry(static_cast<int>(dipConfig - entries.begin())));
    auto *list = (*dipConfig)->page()->GetPageWnd()->findChild<QTreeWidget *>();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(waitFor([&] { return list->isVisible() && list->topLevelItemCount() > 0; }));
    const QModelIndex cell = list->model()->index(0, pages::CSettingListCtrl::kValueColumn);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(cell).center());
    QComboBox *box = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QComboBox *candidate : list->findChildren<QComboBox *>())
            if (candidate->isVisible())
                box = candidate;
        return box && box->view()->isVisible();
    }));
    box->view()->setCurrentIndex(box->model()->index(box->count() - 1, 0));
    QTest::keyClick(box->view(), Qt::Key_Return);

    QString question;
    answerMessage(question, QMessageBox::Yes);
    EXPECT_EQ(frame->footer()->Save(), 1);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(waitFor([&] { return !frame->isVisible(); })) << "a saved file ends file mode";
    EXPECT_EQ(finish(), 1);
    EXPECT_TRUE(commands().empty()) << "file mode never touches the port";

    test::SimState before;
    ASSERT_TRUE(test::waitForState(state_, [](const test::SimState &) { return true; }, &before));
    const cli::Outcome applied = cli::qvrctl({"--port", "COM,COM9", "apply", file.string()});
    ASSERT_EQ(applied.status, 0) << applied.out << applied.err;
    const picojson::value switchesBefore = before["memory_switches"];
    EXPECT_TRUE(test::waitForState(state_, [&](const test::SimState &now) {
        auto found = now.find("memory_switches");
        return found != now.end() && found->second != switchesBefore;
    })) << "the display took the saved switch";
    const std::vector<std::string> played = commands();
    EXPECT_NE(std::find(played.begin(), played.end(), "enter user-setting mode"), played.end());
}

TEST_F(ProgramTest, ASecondStartOfTheModelRaisesTheFirstAnotherModelRunsBeside)
{
    launch({"-mF" + (test::root() / "first.BAK").string()});
    ASSERT_TRUE(start());
    mainframe::CMainFrame *first = app_->mainWindow();
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &elsewhere; }));

    // The real program, as installed (its own folder names the same model), started a second time.
    const std::string program = (platform::programDir() / "QVRUtility").string();
    const std::string fileSwitch = "-mF" + (test::root() / "second.BAK").string();
    char *const argv[] = {const_cast<char *>(program.c_str()), const_cast<char *>(fileSwitch.c_str()), nullptr};
    pid_t second = -1;
    ASSERT_EQ(posix_spawn(&second, program.c_str(), nullptr, nullptr, argv, environ), 0);
    // It ends by itself (its code is the program's 1; a sanitizer build may put its own code there).
    EXPECT_GE(exitStatus(second), 0) << "the second start ends at once";
    EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == first; })) << "the first came to the front";

    const fs::path other = makeProgramFolder("program-r30", "QV-R30");
    CQVRUtility beside(static_cast<int>(argv_.size()), argv_.data(), other);
    ASSERT_TRUE(beside.InitInstance());
    ASSERT_NE(beside.mainWindow(), nullptr);
    EXPECT_TRUE(beside.mainWindow()->isVisible());
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(beside.ExitInstance(), 1);
}

TEST_F(ProgramTest, MissingModelInformationOrLanguageFilesEndTheStartWithTheirMessage)
{
    const struct {
        const char *name;
        const char *missing;
        bool stopperStarted;
    } cases[] = {
        {"model information", "ModelInfo_QV-R70.json", false},
        {"language files", "LANG", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = makeProgramFolder(std::string("program-without-") + c.missing, "QV-R70");
        fs::remove_all(folder / c.missing);
        launch({}, folder);
        QString shown;
        answerMessage(shown, QMessageBox::Ok);
        EXPECT_FALSE(start());
        EXPECT_EQ(shown, QString::fromStdU16String(CQVRUtility::kMissingFilesText));
        EXPECT_EQ(app_->mainWindow(), nullptr);
        const pid_t stopper = app_->stopper().processId();
        EXPECT_EQ(stopper > 0, c.stopperStarted);
        if (stopper > 0) {
            ASSERT_TRUE(waitFor(platform::stopPipeHasReader));
        }
        EXPECT_EQ(finish(), 1);
        if (stopper > 0) {
            EXPECT_EQ(exitStatus(stopper), 0) << "the exit tells the stopper to finish";
        }
    }
}

} // namespace
} // namespace qvr::program
