// The backup and restore page in the test host, with qvrsim as the display: the question, the file
// dialog, the job under the communication-wait window and the message that reports it; the blocks
// of the files it writes, what a restore gives a fresh display, the remembered file, and the page
// start behind a printer.
#include "app/client/comm_state_dlg.h"
#include "app/engine/qvr_engine.h"
#include "app/engine/result_codes.h"
#include "app/shell/setting_ini.h"
#include "lang/lang_binding.h"
#include "pages/archive/backup.h"
#include "pages/archive/backup_restore_page.h"
#include "pages/dipconfig/memory_switch_page.h"
#include "platform/clock.h"
#include "tests/device_page_env.h"
#include "tests/qvrctl_runner.h"
#include "tests/support/fast_forward_clock.h"
#include "tests/support/sim_files.h"
#include "tests/support/test_env.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace qvr::pages {
namespace {

namespace fs = std::filesystem;
using archive::CBakFileV2;
using test::DevicePageTest;
using test::SimState;

/* What the operator saw: message texts in order, and where the file dialog started. */
struct Seen {
    // Trimmed text of each message box that a press step answered, in the order the boxes came up.
    std::vector<QString> messages;
    // Folder and first selected file of the file dialog as it opened, read before choose typed its
    // own path, so they show what the page proposed.
    QString dialogFolder;
    QString dialogFile;
};

/* Answers the modal windows that come up, one step each in order; the communication-wait window is
 * left alone. */
class ModalScript {
public:
    using Step = std::function<void(QWidget *)>;

    // A timer keeps firing inside the nested event loop that each modal window runs. So the steps
    // run while the click that opened the window has not yet returned.
    explicit ModalScript(std::vector<Step> steps) : steps_(std::move(steps))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(10);
    }
    // True once every step has run. click checks this after the button's click returns, so a
    // window that never came up fails the test.
    bool done() const { return next_ == steps_.size(); }

private:
    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        // Skips the poll in five cases: nothing modal is up, or it is still hidden, or it is the
        // window the last step already answered (it may still be closing), or it is the
        // communication-wait window, or no steps remain.
        if (!modal || !modal->isVisible() || modal == last_.data() || qobject_cast<app::CCommStateDlg *>(modal) ||
            next_ == steps_.size())
            return;
        // Held in a QPointer, so a window deleted after closing reads as null and can never match
        // a new window at the same address.
        last_ = modal;
        // The index moves on before the step is called, so each step runs at most once even if a
        // later poll fires while it is still running.
        steps_[next_++](modal);
    }

    std::vector<Step> steps_;
    std::size_t next_ = 0;
    QPointer<QWidget> last_;
    QTimer timer_;
};

// Gives a step that fails unless the window is a message box offering this button. The step
// records the box's text, then clicks the button as an operator would.
ModalScript::Step press(QMessageBox::StandardButton button, Seen &seen)
{
    return [button, &seen](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        // A failed ASSERT inside the lambda returns from this step only, not from the test. The
        // failure is still recorded against the test.
        ASSERT_NE(box, nullptr) << "a message box was expected";
        seen.messages.push_back(box->text().trimmed());
        ASSERT_NE(box->button(button), nullptr);
        box->button(button)->click();
    };
}

/* Notes where the dialog starts, then chooses the path; after picks, runs `after` (may be empty). */
ModalScript::Step choose(const fs::path &path, Seen &seen, std::function<void()> after = {})
{
    return [path, &seen, after](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        ASSERT_NE(dialog, nullptr) << "the file dialog was expected";
        // Read before the typed name replaces the selection, so dialogFile is the name the page
        // suggested.
        seen.dialogFolder = dialog->directory().absolutePath();
        seen.dialogFile = dialog->selectedFiles().value(0);
        // Typed into the file name box, as an operator may, with nothing selected in the file list
        // (a selected file would win over the typed name).
        for (QAbstractItemView *list : dialog->findChildren<QAbstractItemView *>())
            if (list->selectionModel())
                list->selectionModel()->clearSelection();
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        // The whole path goes into the name box, so the typed folder wins over the folder the
        // dialog opened in.
        name->setText(QString::fromStdString(path.string()));
        // QFileDialog declares accept protected. Through the QDialog pointer the public slot is
        // reachable, and the virtual call still runs the file dialog's own accept, which takes the
        // typed name.
        static_cast<QDialog *>(dialog)->accept(); // as its Save or Open button does
        // Runs after the dialog is accepted but before the page's code resumes, so a test can
        // change the disk between the choice and the write.
        if (after)
            after();
    };
}

// Group of each entry in file order. A load failure is only an EXPECT, so the test goes on to the
// comparison that uses the list.
std::vector<std::uint8_t> groupsOf(const fs::path &file)
{
    CBakFileV2 loaded;
    EXPECT_EQ(loaded.Load(file), archive::kBakOk) << file;
    std::vector<std::uint8_t> groups;
    for (const CBakFileV2::Entry &e : loaded.entries())
        groups.push_back(e.group);
    return groups;
}

// Whole file as raw bytes. A file that cannot be opened reads as an empty string.
std::string readFile(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Memory switches as serialized text, or empty when the state has none, so two states compare by
// their switch values.
std::string switchesOf(const SimState &state)
{
    auto it = state.find("memory_switches");
    return it == state.end() ? std::string() : it->second.serialize();
}

// Empty unless the key is present and holds a string.
std::string textOf(const SimState &state, const std::string &key)
{
    auto it = state.find(key);
    return it != state.end() && it->second.is<std::string>() ? it->second.get<std::string>() : std::string();
}

/* Switch values a display starts with (the switches the model's rows read); the two differ in the
 * switches 9 to 12. */
constexpr const char *kSourceSwitches =
    R"({"memory_switches": {"5": "00111111", "9": "00000011", "10": "00000101", "11": "00000010", "12": "00000001"}})";
constexpr const char *kFreshSwitches =
    R"({"memory_switches": {"5": "00111111", "9": "00000000", "10": "00000000", "11": "00000001", "12": "00000000"}})";

class BackupRestorePageTest : public DevicePageTest {
protected:
    void SetUp() override
    {
        DevicePageTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(useLanguage(0x0409));
        ASSERT_NO_FATAL_FAILURE(useModel("QV-R70", readFile(fs::path(QVR_DATA_SOURCE_DIR) / "ModelInfo_QV-R70.json")));
        // The fixture's settings file is registered as the host's setting object, so the page
        // reads and writes the remembered path there and remembered() can read it back.
        app_.others[shell::kObjSettingIni] = static_cast<shell::ISettingIni *>(&settings_);
        files_ = test::freshDir("backup-files");
        // The operator's documents folder, where a first backup is offered, inside the test root.
        const fs::path home = test::freshDir("home");
        // HOME points into the test root, so the documents location that the first-backup test
        // compares against lies in a fresh folder of this test.
        fs::create_directories(home / "Documents");
        ::setenv("HOME", home.c_str(), 1);
    }
    void TearDown() override
    {
        // Both pages are destroyed before the base tears down the host they were created in.
        page_.DestroyPage();
        switches_.DestroyPage();
        DevicePageTest::TearDown();
    }

    /* A display of its own folder, starting with these switches. */
    void startDisplay(const std::string &name, const char *switches, std::vector<std::string> options = {},
                      int deviceType = comm::kDeviceTypeDisplay, bool identify = true)
    {
        // The link is closed and the previous simulator dropped first. So one test can move from
        // display to display, each with its own folder and state.
        communicator().Close();
        sim_.reset();
        dir_ = test::freshDir(name);
        const fs::path state = dir_ / "switches-in.json";
        // The switch JSON is written as the simulator's starting state and handed over with
        // --state-in.
        std::ofstream(state) << switches;
        options.insert(options.end(), {"--state-in", state.string()});
        ASSERT_NO_FATAL_FAILURE(startDevice(options, deviceType, identify));
    }
    // Waits until the simulator's state.json satisfies condition. A timeout is an EXPECT, so the
    // caller still gets whatever state was last read.
    SimState stateWhen(const std::function<bool(const SimState &)> &condition)
    {
        SimState state;
        EXPECT_TRUE(test::waitForState(dir_ / "state.json", condition, &state));
        return state;
    }

    /* The memory switch page joins the host's menu before the backup page. */
    void withSwitchPage()
    {
        // With this page in the menu, the backup adds a group 53 block, as the first test checks
        // case by case.
        switches_.CreatePage(&host_, host_.pane());
        host_.entries().push_back({21, "Display Settings", &switches_});
    }
    /* The page (the fixture's unless given) created, in the host's menu and shown. */
    CBackupRestoreView *show(CBackupRestoreViewCtrl *page = nullptr)
    {
        if (!page)
            page = &page_;
        // Created in the host pane, listed as menu entry 31, then switched to shown. The switch is
        // expected to answer 1.
        page->CreatePage(&host_, host_.pane());
        host_.entries().push_back({31, "Backup and Restore", page});
        EXPECT_EQ(page->ChangePageState(kPageShow), 1);
        return static_cast<CBackupRestoreView *>(page->GetPageWnd());
    }
    static QWidget *control(CBackupRestoreView *view, int id) { return lang::findControl(view, id); }
    static QString pathShown(CBackupRestoreView *view)
    {
        // Id 1006 is the box that shows the chosen backup file.
        return static_cast<QLineEdit *>(control(view, 1006))->text();
    }

    /* Clicks a button and answers what comes up. */
    void click(CBackupRestoreView *view, int id, std::vector<ModalScript::Step> steps)
    {
        // Progress of earlier jobs is cleared, so expectProgressUpTo100 sees only the job this
        // click starts.
        host_.waitProgress.clear();
        // The script must exist before the click, because the click returns only after every modal
        // window it opens has closed.
        ModalScript script(std::move(steps));
        auto *button = qobject_cast<QPushButton *>(control(view, id));
        ASSERT_NE(button, nullptr);
        // A disabled button would take the click without opening anything, so this is checked
        // first.
        ASSERT_TRUE(button->isEnabled()) << id;
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(script.done()) << "not every expected window came up";
    }
    void backup(CBackupRestoreView *view, const fs::path &target, Seen &seen)
    {
        // Backup (1002) asks a yes/no question, opens the file dialog, then reports the result in
        // a message box; each step answers one of them.
        click(view, 1002, {press(QMessageBox::Yes, seen), choose(target, seen), press(QMessageBox::Ok, seen)});
    }
    void browse(CBackupRestoreView *view, const fs::path &file, Seen &seen, bool refused = false)
    {
        // Browse (1007) opens only the file dialog. A refused file adds one message box.
        std::vector<ModalScript::Step> steps = {choose(file, seen)};
        if (refused)
            steps.push_back(press(QMessageBox::Ok, seen));
        click(view, 1007, std::move(steps));
    }
    /* The display's restart after the restore costs no time: the clock skips the job's pauses. */
    void restore(CBackupRestoreView *view, Seen &seen)
    {
        // The clock is installed for this scope only, so the restore's pauses pass at once and
        // later waits run on the real clock.
        test::FastForwardClock clock;
        platform::ScopedClock useClock(clock);
        click(view, 1008, {press(QMessageBox::Yes, seen), press(QMessageBox::Ok, seen)});
    }

    /* The wait window's progress: it starts at the job's first step, ends at 100 and never goes
     * back. */
    void expectProgressUpTo100(std::initializer_list<int> passing)
    {
        const std::vector<int> &got = host_.waitProgress;
        ASSERT_FALSE(got.empty()) << "the wait window received no progress";
        // Expects 5 as the job's first step and 100 as its end. Each value in passing must also
        // appear somewhere between them.
        EXPECT_EQ(got.front(), 5);
        EXPECT_EQ(got.back(), 100);
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end())) << ::testing::PrintToString(got);
        for (int value : passing)
            EXPECT_NE(std::find(got.begin(), got.end(), value), got.end()) << value;
    }

    std::u16string remembered()
    {
        // Zeroed, and one wider than the longest path kept, so a path of full length still ends in
        // a terminator.
        char16_t value[kMaxRememberedPath + 1] = {};
        settings_.ReadString(kBackupRestoreSettings, kBackupFileNameKey, value, kMaxRememberedPath + 1);
        return value;
    }

    // A fresh Settings.Ini per fixture, so no remembered path carries over between tests.
    shell::CSettingIni settings_{test::freshDir("settings") / "Settings.Ini"};
    fs::path files_;
    CMemorySwitchViewCtrl switches_;
    CBackupRestoreViewCtrl page_;
};

bool startsWith(const QString &text, const char *head) { return text.startsWith(QString::fromUtf8(head)); }

TEST_F(BackupRestorePageTest, BackupWritesTheSettingsBlockOnlyWhenThePageThatGivesItIsLoaded)
{
    struct Case {
        const char *name;
        bool switchPage;
        std::vector<std::uint8_t> groups;
    };
    // Expected groups in file order: the memory switch page adds 53 right after 50, and the rest
    // of the order is the same.
    const std::vector<Case> cases = {
        {"without the memory switch page", false, {50, 52, 51, 0}},
        {"with the memory switch page", true, {50, 53, 52, 51, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host_.entries().clear();
        // The remembered path is cleared, so each case's dialog starts in the documents folder
        // with a newly made name.
        settings_.WriteString(kBackupRestoreSettings, kBackupFileNameKey, u"", 1);
        ASSERT_NO_FATAL_FAILURE(startDisplay(std::string("backup-") + (c.switchPage ? "with" : "without"), kSourceSwitches));
        if (c.switchPage)
            withSwitchPage();
        // A page of its own per case, created after the menu is set up, so the second case builds
        // its backup with the switch page present.
        CBackupRestoreViewCtrl page;
        CBackupRestoreView *view = show(&page);
        EXPECT_FALSE(host_.saveEnabled) << "the page takes no part in the save";
        EXPECT_FALSE(control(view, 1008)->isEnabled()) << "nothing to restore yet";

        const fs::path target = files_ / (std::string(c.switchPage ? "with" : "without") + ".BAK");
        Seen seen;
        ASSERT_NO_FATAL_FAILURE(backup(view, target, seen));
        // Two messages, the question and the result; the file dialog is not a message box.
        ASSERT_EQ(seen.messages.size(), 2u);
        EXPECT_TRUE(startsWith(seen.messages[0], "The settings and user data of the customer display will be saved"))
            << seen.messages[0].toStdString();
        EXPECT_EQ(seen.messages[1], "The backup file has been saved.");
        // A new name after the model and the time, in the documents folder.
        EXPECT_TRUE(QRegularExpression("^QV-R70_\\d{12}\\.BAK$").match(QFileInfo(seen.dialogFile).fileName()).hasMatch())
            << seen.dialogFile.toStdString();
        EXPECT_EQ(seen.dialogFolder,
                  QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).absolutePath());

        // A successful backup has four effects: the file holds the expected groups, it is shown in
        // the path box, Restore is enabled, and the file becomes the remembered path.
        EXPECT_EQ(groupsOf(target), c.groups);
        EXPECT_EQ(pathShown(view).toStdString(), target.string());
        EXPECT_TRUE(control(view, 1008)->isEnabled());
        EXPECT_EQ(remembered(), QString::fromStdString(target.string()).toStdU16String());
        // Besides starting at 5 and ending at 100, the job must report 9, 10, 80 and 90 on the
        // way.
        expectProgressUpTo100({9, 10, 80, 90});
        EXPECT_EQ(host_.offThread.load(), 0);
        // The menu is cleared and the page destroyed before the next case adds its own.
        host_.entries().clear();
        page.DestroyPage();
    }
}

TEST_F(BackupRestorePageTest, RestoreIntoAFreshDisplayGivesTheSameUserDataAndSwitchesAndSkipsOtherGroups)
{
    // 20000 bytes of user data on the source. Its reported hash is what the restored display must
    // match.
    ASSERT_NO_FATAL_FAILURE(startDisplay("source", kSourceSwitches, {"--userdata-size", "20000"}));
    const SimState source = stateWhen([](const SimState &s) { return s.count("userdata_sha256") > 0; });
    withSwitchPage();
    CBackupRestoreView *view = show();
    const fs::path written = files_ / "source.BAK";
    Seen seen;
    ASSERT_NO_FATAL_FAILURE(backup(view, written, seen));
    ASSERT_EQ(groupsOf(written), (std::vector<std::uint8_t>{50, 53, 52, 51, 0}));

    // The same file with a block of another group between the settings and the user data: it would
    // change switch 9 if it were sent.
    app::CQVREngine recorder;
    recorder.SetCollectMode(true);
    // A record whose first byte is 9 and whose other bytes are the character '1'. In collect mode
    // the engine only gathers the command bytes, which become the foreign block.
    app::MemorySwitchRecord allOn{9};
    std::fill(allOn.begin() + 1, allOn.end(), static_cast<std::uint8_t>('1'));
    recorder.SetMemorySwitches({allOn});
    std::uint32_t size = 0;
    // The first call, with no buffer, only reports the size. The second fills a buffer of that
    // size.
    recorder.GetCollectedCommands(nullptr, 0, &size);
    archive::Bytes foreign(size);
    recorder.GetCollectedCommands(foreign.data(), size, &size);
    CBakFileV2 original;
    ASSERT_EQ(original.Load(written), archive::kBakOk);
    CBakFileV2 withOther("QV-R70");
    // Copies every block in order until ReadBlockAt stops answering ok past the last index. A
    // group 60 block goes in just before the user data block.
    for (int index = 0;; ++index) {
        std::uint8_t group = 0;
        std::uint8_t item = 0;
        archive::Bytes bytes;
        if (original.ReadBlockAt(index, group, item, bytes) != archive::kBakOk)
            break;
        if (group == archive::kGroupUserData)
            withOther.AddBlock(60, 1, foreign);
        withOther.AddBlock(group, item, bytes);
    }
    const fs::path file = files_ / "with-group-60.BAK";
    // Finished before it is saved, as every written archive here is.
    ASSERT_EQ(withOther.Finish(), archive::kBakOk);
    ASSERT_EQ(withOther.Save(file), archive::kBakOk);
    ASSERT_EQ(groupsOf(file), (std::vector<std::uint8_t>{50, 53, 60, 52, 51, 0}));

    ASSERT_NO_FATAL_FAILURE(startDisplay("fresh", kFreshSwitches, {"--userdata-size", "10"}));
    // The fresh display must start with other switches, so switches equal to the source's after
    // the restore prove they were written.
    ASSERT_NE(switchesOf(stateWhen([](const SimState &) { return true; })), switchesOf(source));
    seen = {};
    ASSERT_NO_FATAL_FAILURE(browse(view, file, seen));
    // Browse opens at the folder and file currently shown, which is still the backup just written.
    EXPECT_EQ(seen.dialogFolder.toStdString(), files_.string()) << "the dialog starts at the file shown";
    EXPECT_EQ(seen.dialogFile.toStdString(), written.string());
    EXPECT_EQ(pathShown(view).toStdString(), file.string());
    EXPECT_EQ(remembered(), QString::fromStdString(file.string()).toStdU16String());

    ASSERT_NO_FATAL_FAILURE(restore(view, seen));
    ASSERT_EQ(seen.messages.size(), 2u);
    EXPECT_TRUE(startsWith(seen.messages[0], "The settings and user data of the backup file will be written"));
    EXPECT_EQ(seen.messages[1], "The backup file has been restored.");
    // The restore is taken as finished when the user data hash matches the source and the display
    // has left the user-setting mode.
    const SimState restored = stateWhen([&](const SimState &s) {
        return textOf(s, "userdata_sha256") == textOf(source, "userdata_sha256") && !s.at("user_setting_mode").get<bool>();
    });
    // The group 60 block would have set switch 9 to all ones. Switches equal to the source's show
    // that it was skipped.
    EXPECT_EQ(switchesOf(restored), switchesOf(source));
    // The display counted no errors, so skipping the foreign block did not disturb the blocks sent
    // after it.
    EXPECT_EQ(restored.at("error_count").get<double>(), 0);
    expectProgressUpTo100({9, 10, 80, 90});
}

TEST_F(BackupRestorePageTest, UserDataOverTheFirstBufferIsReadAgainAtItsSize)
{
    // 1000 bytes past the first read buffer, so the whole user data does not fit in the first
    // read.
    const std::uint32_t bytes = archive::kUserDataFirstBuffer + 1000;
    ASSERT_NO_FATAL_FAILURE(startDisplay("large", kSourceSwitches,
                                         {"--userdata-size", std::to_string(bytes), "--block", "65535"}));
    CBackupRestoreView *view = show();
    const fs::path target = files_ / "large.BAK";
    Seen seen;
    ASSERT_NO_FATAL_FAILURE(backup(view, target, seen));
    ASSERT_EQ(seen.messages.size(), 2u);
    EXPECT_EQ(seen.messages[1], "The backup file has been saved.");
    // Waits until the simulator's log holds at least two device file reads, then expects exactly
    // two: the first read and the read at the full size.
    const std::vector<std::string> reads =
        logLines(0, [](const std::vector<std::string> &lines) {
            return std::count_if(lines.begin(), lines.end(),
                                 [](const std::string &l) { return l.starts_with("read device file"); }) >= 2;
        });
    EXPECT_EQ(std::count_if(reads.begin(), reads.end(), [](const std::string &l) { return l.starts_with("read device file"); }),
              2);
    CBakFileV2 loaded;
    ASSERT_EQ(loaded.Load(target), archive::kBakOk);
    archive::Bytes userData;
    ASSERT_EQ(loaded.ReadBlock(archive::kGroupUserData, 1, userData), archive::kBakOk);
    // The stored block is a little larger than the data itself, by fewer than 64 bytes, so all the
    // data was kept after the second read.
    EXPECT_GT(userData.size(), bytes);
    EXPECT_LT(userData.size(), bytes + 64u);
}

TEST_F(BackupRestorePageTest, ChosenFilesThatAreNotVersion2BackupsAreRefusedAndTheShownFileStays)
{
    ASSERT_NO_FATAL_FAILURE(startDisplay("browse", kSourceSwitches));
    CBackupRestoreView *view = show();
    const fs::path good = files_ / "good.BAK";
    Seen seen;
    ASSERT_NO_FATAL_FAILURE(backup(view, good, seen));

    archive::CBakFileV1 version1("QV-R70");
    const archive::Bytes payload = {0x1B, 0x40};
    version1.AddBlock(archive::CBakFileV1::kPayloadGroup, 1, payload);
    ASSERT_EQ(version1.Finish(), archive::kBakOk);
    ASSERT_EQ(version1.Save(files_ / "version1.BAK"), archive::kBakOk);
    std::string damaged = readFile(good);
    // A byte near the end of a valid version 2 file is changed, so its start still looks right and
    // only the later content differs.
    damaged[damaged.size() - 3] ^= 0x5A;
    std::ofstream(files_ / "damaged.BAK", std::ios::binary) << damaged;

    for (const char *name : {"version1.BAK", "damaged.BAK"}) {
        SCOPED_TRACE(name);
        seen = {};
        ASSERT_NO_FATAL_FAILURE(browse(view, files_ / name, seen, true));
        ASSERT_EQ(seen.messages.size(), 1u);
        EXPECT_EQ(seen.messages[0], "This file is not a valid backup file.");
        // A refused file changes neither the shown path nor the remembered path.
        EXPECT_EQ(pathShown(view).toStdString(), good.string());
        EXPECT_EQ(remembered(), QString::fromStdString(good.string()).toStdU16String());
    }
    // The file shown still restores.
    seen = {};
    // The restore uses the shown file, which is still the good backup.
    ASSERT_NO_FATAL_FAILURE(restore(view, seen));
    ASSERT_EQ(seen.messages.size(), 2u);
    EXPECT_EQ(seen.messages[1], "The backup file has been restored.");
}

TEST_F(BackupRestorePageTest, BackupFailuresSayWhatFailed)
{
    ASSERT_NO_FATAL_FAILURE(startDisplay("failures", kSourceSwitches));
    CBackupRestoreView *view = show();

    // The folder is gone by the time the file is written: 1201.
    const fs::path gone = test::freshDir("gone");
    Seen seen;
    // The folder is removed after the dialog is accepted and before the page writes, so the choice
    // itself succeeds.
    ASSERT_NO_FATAL_FAILURE(click(view, 1002,
                                  {press(QMessageBox::Yes, seen), choose(gone / "x.BAK", seen, [gone] { fs::remove_all(gone); }),
                                   press(QMessageBox::Ok, seen)}));
    ASSERT_EQ(seen.messages.size(), 2u);
    EXPECT_EQ(seen.messages[1], "The backup file could not be written or read back.");
    // A failed write leaves no file shown, and Restore stays disabled.
    EXPECT_TRUE(pathShown(view).isEmpty());
    EXPECT_FALSE(control(view, 1008)->isEnabled());

    // The display is gone: the failure and the hint for a direct connection.
    communicator().Close();
    // With the link closed and the simulator dropped, the next backup finds no device to read.
    sim_.reset();
    seen = {};
    ASSERT_NO_FATAL_FAILURE(backup(view, files_ / "never.BAK", seen));
    ASSERT_EQ(seen.messages.size(), 2u);
    EXPECT_EQ(seen.messages[1], "The backup could not be made.\nCheck the connection to the customer display.");
    // A backup that cannot read the device leaves no file behind.
    EXPECT_FALSE(fs::exists(files_ / "never.BAK"));

    // Behind a printer that is gone: the hint names the printer.
    ASSERT_NO_FATAL_FAILURE(startDisplay("failures-printer", kSourceSwitches, {"--role", "printer"},
                                         comm::kDeviceTypePrinter));
    // The device is started as a printer and then removed, so the failure message that follows
    // names the printer.
    communicator().Close();
    sim_.reset();
    seen = {};
    ASSERT_NO_FATAL_FAILURE(backup(view, files_ / "never.BAK", seen));
    ASSERT_EQ(seen.messages.size(), 2u);
    EXPECT_EQ(seen.messages[1], "The backup could not be made.\nCheck the connection to the printer and to the "
                                "customer display behind it.");

    // No at the question: nothing else comes up.
    seen = {};
    // Only the question comes up. The empty progress list shows that no job started.
    ASSERT_NO_FATAL_FAILURE(click(view, 1002, {press(QMessageBox::No, seen)}));
    EXPECT_EQ(seen.messages.size(), 1u);
    EXPECT_TRUE(host_.waitProgress.empty()) << "no job ran";
}

TEST_F(BackupRestorePageTest, RestoreThatFailsHalfwaySaysSo)
{
    ASSERT_NO_FATAL_FAILURE(startDisplay("halfway-source", kSourceSwitches, {"--userdata-size", "60000"}));
    CBackupRestoreView *view = show();
    Seen seen;
    ASSERT_NO_FATAL_FAILURE(backup(view, files_ / "halfway.BAK", seen));
    const SimState source = stateWhen([](const SimState &s) { return s.count("userdata_sha256") > 0; });

    struct Case {
        const char *name;
        std::vector<std::string> options;
        bool leftTheMode; // the display took the command to leave the user-setting mode
    };
    const std::vector<Case> cases = {
        // The display takes the prepare block, then refuses the user data: the restore leaves the
        // user-setting mode, which restarts the display once.
        {"a display that refuses the user data", {"--fault", "refuse-file-write"}, true},
        // The line hangs up in the middle of the user data: nothing more reaches the display.
        {"a line that hangs up in the middle of the user data", {"--fault", "drop-after=30000"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case restores the same backup into a fresh display that has one fault.
        ASSERT_NO_FATAL_FAILURE(startDisplay("halfway", kFreshSwitches, c.options));
        seen = {};
        ASSERT_NO_FATAL_FAILURE(restore(view, seen));
        ASSERT_EQ(seen.messages.size(), 2u);
        EXPECT_EQ(seen.messages[1], "The backup file could not be restored.\nCheck the connection to the customer "
                                    "display and restore the file again.");
        // After a failure, progress still never goes back and still ends at 100.
        const std::vector<int> &got = host_.waitProgress;
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end())) << ::testing::PrintToString(got);
        EXPECT_EQ(got.back(), 100);
        // A line that hung up reports nothing more, so only the refusing display's state is
        // checked.
        if (!c.leftTheMode)
            continue;
        const SimState after = stateWhen([](const SimState &s) { return s.at("restarts").get<double>() >= 1; });
        ASSERT_FALSE(after.empty());
        EXPECT_FALSE(after.at("user_setting_mode").get<bool>());
        // The display left the user-setting mode once, and restarted exactly once.
        EXPECT_EQ(after.at("restarts").get<double>(), 1);
        EXPECT_NE(textOf(after, "userdata_sha256"), textOf(source, "userdata_sha256")) << "the display kept its own";
    }
}

TEST_F(BackupRestorePageTest, PageStart)
{
    // A backup to remember, and a damaged copy of it.
    ASSERT_NO_FATAL_FAILURE(startDisplay("start", kSourceSwitches));
    const fs::path good = files_ / "remembered.BAK";
    {
        CBackupRestoreView *view = show();
        Seen seen;
        ASSERT_NO_FATAL_FAILURE(backup(view, good, seen));
        // Destroyed, so each case below creates its own page, which reads the remembered path when
        // it is created.
        page_.DestroyPage();
    }
    std::string damaged = readFile(good);
    // Only the last byte of the copy is changed.
    damaged[damaged.size() - 1] ^= 0x01;
    const fs::path bad = files_ / "damaged.BAK";
    std::ofstream(bad, std::ios::binary) << damaged;

    struct Case {
        const char *name;
        fs::path remembered;
        int deviceType;
        bool backupEnabled;
        bool restoreEnabled;
    };
    const std::vector<Case> cases = {
        {"a valid remembered file", good, comm::kDeviceTypeDisplay, true, true},
        {"a damaged remembered file", bad, comm::kDeviceTypeDisplay, true, false},
        {"a display behind a printer", good, comm::kDeviceTypePrinter, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the printer case changes the device; the other cases keep the display started
        // above.
        if (c.deviceType == comm::kDeviceTypePrinter) {
            ASSERT_NO_FATAL_FAILURE(startDisplay("printer", kFreshSwitches, {"--role", "printer"}, c.deviceType));
        }
        const std::u16string path = QString::fromStdString(c.remembered.string()).toStdU16String();
        // Written with its terminator, before the page is created, because the page reads the
        // remembered path at creation.
        settings_.WriteString(kBackupRestoreSettings, kBackupFileNameKey, path.c_str(), path.size() + 1);
        CBackupRestoreViewCtrl page;
        // Created but not shown, so the control states checked are the ones the page set at
        // creation.
        page.CreatePage(&host_, host_.pane());
        auto *view = static_cast<CBackupRestoreView *>(page.GetPageWnd());
        EXPECT_EQ(control(view, 1002)->isEnabled(), c.backupEnabled);
        EXPECT_EQ(control(view, 1001)->isEnabled(), c.backupEnabled);
        EXPECT_EQ(control(view, 1008)->isEnabled(), c.restoreEnabled);
        auto *note = static_cast<QLabel *>(control(view, 1009));
        if (c.restoreEnabled) {
            EXPECT_EQ(pathShown(view).toStdString(), c.remembered.string());
            EXPECT_TRUE(note->isHidden());
        } else {
            // A damaged remembered file is not shown in the path box; the note names it instead.
            EXPECT_TRUE(pathShown(view).isEmpty());
            EXPECT_FALSE(note->isHidden()) << "the page says why Restore is unavailable";
            EXPECT_TRUE(note->text().contains(QString::fromStdString(c.remembered.string())));
        }
        if (c.deviceType == comm::kDeviceTypePrinter) {
            // Restore still works through the printer.
            EXPECT_EQ(page.ChangePageState(kPageShow), 1);
            Seen seen;
            ASSERT_NO_FATAL_FAILURE(restore(view, seen));
            ASSERT_EQ(seen.messages.size(), 2u);
            EXPECT_EQ(seen.messages[1], "The backup file has been restored.");
            // A restart of the display behind the printer shows that the restored data reached it.
            EXPECT_FALSE(stateWhen([](const SimState &s) { return s.at("restarts").get<double>() >= 1; }).empty());
        }
        page.DestroyPage();
    }
}

TEST_F(BackupRestorePageTest, BackupsOfThePageAndOfQvrctlDifferOnlyInTheCreationTime)
{
    ASSERT_NO_FATAL_FAILURE(startDisplay("compare", kSourceSwitches));
    withSwitchPage();
    CBackupRestoreView *view = show();
    const fs::path byPage = files_ / "page.BAK";
    Seen seen;
    ASSERT_NO_FATAL_FAILURE(backup(view, byPage, seen));
    communicator().Close();
    const fs::path byTool = files_ / "qvrctl.BAK";
    // The command-line tool backs up the same display once the page has closed its link.
    const cli::Outcome ran = cli::qvrctl({"--port", "COM,COM8", "backup", byTool.string()});
    ASSERT_EQ(ran.status, 0) << ran.err;

    std::string page = readFile(byPage);
    std::string tool = readFile(byTool);
    // Both files must be over 88 bytes, because the creation time takes the 20 bytes from offset
    // 68 to 88.
    ASSERT_EQ(page.size(), tool.size());
    ASSERT_GT(page.size(), 88u);
    EXPECT_EQ(groupsOf(byTool), (std::vector<std::uint8_t>{50, 53, 52, 51, 0}));
    // Header field 5, the creation time, at offset 68, 20 bytes.
    std::fill_n(page.begin() + 68, 20, '\0');
    std::fill_n(tool.begin() + 68, 20, '\0');
    // Compared with == inside EXPECT_TRUE, so a mismatch is reported without printing both binary
    // contents.
    EXPECT_TRUE(page == tool);
}

} // namespace
} // namespace qvr::pages
