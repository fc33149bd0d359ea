// The main window against in-process test pages and the virtual display: the menu tree from a menu
// item file, the header, the host messages, Save with its messages and the batch save behind the
// wait window, the current settings dialog and the close question.
#include "app/client/comm_state_dlg.h"
#include "app/client/communicator.h"
#include "app/engine/batch_save.h"
#include "app/engine/qvr_manager.h"
#include "app/engine/result_codes.h"
#include "app/mainframe/current_settings_dlg.h"
#include "app/mainframe/expand_menu_view.h"
#include "app/mainframe/footer_view.h"
#include "app/mainframe/header_view.h"
#include "app/mainframe/main_frame.h"
#include "app/shell/app_info.h"
#include "app/shell/command_line.h"
#include "comm/public/port_record.h"
#include "lang/localize_manager.h"
#include "platform/deadline.h"
#include "platform/dosdevices.h"
#include "platform/folders.h"
#include "tests/support/qvrsim_process.h"
#include "tests/support/test_env.h"
#include "tests/test_page/test_page.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace qvr::mainframe {
namespace {

namespace fs = std::filesystem;
using platform::Deadline;

/* A page whose answers a test sets: per query code, and to DeviceConnected. */
class ScriptedPage : public test::CTestPageViewCtrl {
public:
    // Per query code, the value QueryInfo returns in place of the base page's answer; codes not in
    // the map fall through to CTestPageViewCtrl.
    std::map<unsigned, int> answers;
    // Returned by DeviceConnected; tests set negative codes here to make a page fail that call.
    int connected = 1;
    // Counts DeviceConnected calls, so a test can check the frame made exactly one per page.
    int connectedCalls = 0;
    // Returned by QueryActivate; 0 lets the page be shown, and tests set pages::kPageRefused to
    // make the menu keep the old page current.
    int activate = 0;
    int QueryActivate() override { return activate; }
    // Every query code received, in order, whether answered by the script or the base page, so a
    // test can prove a code was never asked.
    std::vector<unsigned> asked;
    // Records the code first, so scripted answers are logged too; then answers from the script,
    // else from the base page.
    int QueryInfo(unsigned what, void *out) override
    {
        asked.push_back(what);
        if (auto it = answers.find(what); it != answers.end())
            return it->second;
        return CTestPageViewCtrl::QueryInfo(what, out);
    }
    // Counts the call, then returns the scripted result.
    int DeviceConnected() override
    {
        ++connectedCalls;
        return connected;
    }
};

// Launch mode and the file argument. The frame reads these, so a test sets them before open().
class TestCommandLine final : public shell::ICommandLineInfo {
public:
    // Tests use 2 for runs with no device, and set it to 0 before the close calls whose question
    // they check.
    int mode = 0;
    std::u16string file;
    // Only argument 101 is answered, and only when a file is set. The needed length, terminator
    // included, is always written back. For a 10-unit file, *length becomes 11, and the text is
    // copied only when the caller's *length is at least 11. A null buffer turns the call into a
    // length query that returns false.
    bool GetArgument(int id, char16_t *buffer, std::size_t *length) override
    {
        if (id != 101 || file.empty())
            return false;
        // Copies size()+1 units so the terminator comes along.
        if (buffer && *length > file.size())
            std::copy(file.c_str(), file.c_str() + file.size() + 1, buffer);
        *length = file.size() + 1;
        return buffer != nullptr;
    }
    int GetLaunchMode() override { return mode; }
};

// Fixed names and one folder, the test's own, so the frame finds its menu files and texts there.
class TestAppInfo final : public shell::IAppInfo {
public:
    std::u16string folder;
    std::u16string GetUtilityName() override { return u"QV-R Utility"; }
    std::u16string GetUtilityVersion() override { return u"1.0"; }
    std::u16string GetModelName() override { return u"QV-R70"; }
    std::u16string GetAutoSaveTLGFile() override { return {}; }
    // Only folder kind 0 is known; every other kind gives null.
    const char16_t *GetFolder(unsigned kind) override { return kind == 0 ? folder.c_str() : nullptr; }
    // Every read yields an empty string, and succeeds whenever there is room for the terminator.
    bool ReadAppInfo(const char16_t *, const char16_t *, char16_t *buffer, std::size_t size) override
    {
        if (buffer && size)
            buffer[0] = u'\0';
        return buffer && size;
    }
    std::u16string GetDriverName() override { return {}; }
};

/* Records every message and answers from a script (Yes when the script is empty). */
class RecordingMessageBox final : public shell::IMessageBox {
public:
    // One shown message: its kind and its text, converted so tests can search it with QString.
    struct Shown {
        unsigned kind;
        QString text;
    };
    std::vector<Shown> shown;
    // Answers consumed front first, one per message; once empty, every further message gets Yes.
    std::vector<int> answers;
    int ShowMessage(QWidget *, unsigned kind, const std::u16string &text, const std::u16string *) override
    {
        shown.push_back({kind, QString::fromStdU16String(text)});
        if (answers.empty())
            return shell::kAnswerYes;
        const int answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
};

// The object broker the frame asks for its services, handing out the fakes above and whatever
// communicator and manager a test sets.
class TestRequestApp final : public shell::IRequestApp {
public:
    TestCommandLine commandLine;
    TestAppInfo appInfo;
    RecordingMessageBox messageBox;
    lang::CLocalizeManager localizer;
    // Left null by tests that run without a device; GetAppObject then leaves *out as the caller
    // set it.
    app::ICommunicator *communicator = nullptr;
    app::IQVRManager *manager = nullptr;
    // How many times kObjStopService was asked for, which the close test uses to see when the
    // stopper was told to finish.
    int stopRequests = 0;
    int QueryAppObject(unsigned kind, void **out) override { return GetAppObject(kind, out); }
    int SetAppObject(unsigned, void *) override { return 0; }
    // Counts stop requests before the null check, so a request with no out pointer still counts.
    // It always returns 0, even for unknown kinds.
    int GetAppObject(unsigned kind, void **out) override
    {
        if (kind == shell::kObjStopService)
            ++stopRequests;
        if (!out)
            return 0;
        switch (kind) {
        case shell::kObjCommandLine: *out = static_cast<shell::ICommandLineInfo *>(&commandLine); break;
        case shell::kObjMessageBox: *out = static_cast<shell::IMessageBox *>(&messageBox); break;
        case shell::kObjAppInfo: *out = static_cast<shell::IAppInfo *>(&appInfo); break;
        case shell::kObjLocalize: *out = static_cast<lang::ILocalizeManager *>(&localizer); break;
        case shell::kObjRequestApp: *out = static_cast<shell::IRequestApp *>(this); break;
        // With no communicator set, *out is not touched, so the caller keeps whatever it
        // initialised.
        case shell::kObjCommunicator:
            if (communicator)
                *out = communicator;
            break;
        case shell::kObjDisplayManager:
            if (manager)
                *out = manager;
            break;
        default: break;
        }
        return 0;
    }
};

/* A menu item file of a group with two pages, a group whose page library is missing, a label, a
 * page that answers "not supported", and two entries that name each other as parent. */
constexpr char kMenuFile[] = R"([SETTINGS]
LEVEL1_INDENT=4
LEVEL2_INDENT=20
FONT_SIZE=6
FONT_COLOR_R=10
FONT_COLOR_G=20
FONT_COLOR_B=30
[MENUITEM_GROUP]
ITEMID=1
STRING=11
FONT_SIZE=9
[MENUITEM_FIRST]
ITEMID=11
PARENTITEMID=1
SELECTING=1
USE_DLL_NAME=first
[MENUITEM_SECOND]
ITEMID=12
PARENTITEMID=1
SELECTING=1
USE_DLL_NAME=second
FONT_COLOR_R=255
[MENUITEM_EMPTY_GROUP]
ITEMID=2
STRING=10
[MENUITEM_MISSING]
ITEMID=21
PARENTITEMID=2
SELECTING=1
USE_DLL_NAME=missing
[MENUITEM_LABEL]
ITEMID=3
IS_LABEL=1
STRING=12
[MENUITEM_UNSUPPORTED]
ITEMID=4
SELECTING=1
USE_DLL_NAME=unsupported
[MENUITEM_LOOP_A]
ITEMID=50
PARENTITEMID=51
SELECTING=1
USE_DLL_NAME=loopA
[MENUITEM_LOOP_B]
ITEMID=51
PARENTITEMID=50
SELECTING=1
USE_DLL_NAME=loopB
)";

// Each test gets its own folder holding the language file and the menu files, and the scripted
// pages the menu loads by name.
class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fresh folder per test, so files written by one test are not seen by the next.
        folder_ = test::freshDir("mainframe");
        app_.appInfo.folder = folder_.u16string();
        // The program's texts, and the test page's title.
        fs::create_directories(folder_ / "LANG");
        // The frame reads its texts from the folder given to the localizer, so the program's
        // language file is copied in first.
        fs::copy_file(platform::programDir() / "LANG" / "0409.DAT", folder_ / "LANG" / "0409.DAT");
        // Appends the section holding the test page's title, which is why every scripted page
        // shows as "Test page" in the menu.
        std::ofstream(folder_ / "LANG" / "0409.DAT", std::ios::app) << "\n[TestPage_STR]\nTITLE_100=Test page\n";
        app_.localizer.SetFolder(folder_ / "LANG");
        app_.localizer.SetLanguage(0x0409);
        // The same menu content is written under both names.
        std::ofstream(folder_ / "MenuItem.dat") << kMenuFile;
        std::ofstream(folder_ / "MenuItem_SaveFile.dat") << kMenuFile;
        // The answer to kQuerySupported that makes the menu load the page but hide it.
        unsupported_.answers[pages::kQuerySupported] = pages::kPageNotAnswered;
    }

    /* The main window with the scripted pages, initialised. */
    void open()
    {
        // Built per test after SetUp, so the command line and objects set before open() are the
        // ones it sees.
        frame_ = std::make_unique<CMainFrame>(&app_);
        // Maps each USE_DLL_NAME of the menu file to a scripted page. "missing" finds nothing and
        // gets null, which is how the group holding it ends up empty and pruned.
        frame_->menu()->setPageLoader([this](const std::string &name) -> pages::IPluginMenu * {
            std::map<std::string, pages::IPluginMenu *> pages{
                {"first", &first_}, {"second", &second_}, {"unsupported", &unsupported_},
                {"loopA", &loopA_}, {"loopB", &loopB_}};
            auto it = pages.find(name);
            return it == pages.end() ? nullptr : it->second;
        });
        // Initialize runs before show, so the menu tree and the first page exist by the time the
        // window appears.
        frame_->Initialize();
        frame_->show();
    }
    // The frame holds pointers to the pages and to app_, so it is destroyed before the fixture's
    // other members.
    void TearDown() override { frame_.reset(); }

    // The display text of each visible entry, in menu order.
    QStringList visibleTexts() const
    {
        QStringList texts;
        for (CMenuItem *entry : frame_->menu()->visibleEntries())
            texts << QString::fromStdU16String(entry->displayText());
        return texts;
    }

    fs::path folder_;
    TestRequestApp app_;
    // Owned by the fixture, not the frame; the loader hands out their addresses.
    ScriptedPage first_, second_, unsupported_, loopA_, loopB_;
    std::unique_ptr<CMainFrame> frame_;
};

// The six visible entries are the group, its two pages, the label, and the two loop pages; index 4
// is loopA and index 5 is loopB.
TEST_F(MainFrameTest, MenuKeepsUsableEntriesPrunesEmptyGroupsAndHidesUnsupportedPages)
{
    // Launch mode 2 keeps the device out of it, so only the header refresh runs.
    app_.commandLine.mode = 2; // no device: only the header refresh runs
    open();
    // The group of the missing page is gone; the label stays; the unsupported page is loaded but hidden.
    EXPECT_EQ(visibleTexts(), (QStringList{"Images", "Test page", "Test page", "Maintenance", "Test page", "Test page"}));
    ASSERT_EQ(frame_->menu()->hiddenEntries().size(), 1u);
    EXPECT_EQ(frame_->menu()->hiddenEntries()[0]->page(), &unsupported_);
    const auto &entries = frame_->menu()->visibleEntries();
    EXPECT_EQ(entries[0]->level(), 0);
    EXPECT_EQ(entries[1]->level(), 1);
    // Built from the settings' R=10, G=20, B=30 as B<<16 | G<<8 | R: 0x1E, 0x14, 0x0A.
    EXPECT_EQ(entries[1]->textColor(), 0x1E140Au);   // the settings' colour
    // The second page gives only R=255; G and B are missing and read 255, giving 0xFFFFFF.
    EXPECT_EQ(entries[2]->textColor(), 0xFFFFFFu);   // one part given: the missing ones read 255
    EXPECT_TRUE(entries[3]->isLabel());
    // The first page is current and shown; its group is emphasised.
    EXPECT_EQ(frame_->menu()->currentEntry(), entries[1]);
    EXPECT_TRUE(first_.GetPageWnd()->isVisible());
    EXPECT_TRUE(entries[0]->bold());
    EXPECT_GT(frame_->menu()->width(), 0);
}

// Entries 0 to 5 are as listed in the first menu test.
TEST_F(MainFrameTest, SwitchingPagesMovesEmphasisAndEndsOnParentCycles)
{
    app_.commandLine.mode = 2;
    open();
    const auto &entries = frame_->menu()->visibleEntries();
    // The group's emphasised size, taken while its first page is current.
    const int groupSize = entries[0]->fontSize();
    // The entries that name each other as parents: selecting them must end.
    ASSERT_TRUE(frame_->menu()->SelectEntry(4));
    ASSERT_TRUE(frame_->menu()->SelectEntry(5));
    // With a page outside the group current, the group loses bold and its font drops by one.
    EXPECT_FALSE(entries[0]->bold());
    EXPECT_EQ(entries[0]->fontSize(), groupSize - 1);
    EXPECT_TRUE(loopB_.GetPageWnd()->isVisible());
    EXPECT_FALSE(first_.GetPageWnd()->isVisible());
    // Entry 2, the second page, is back inside group 0, so the emphasis and full size return.
    ASSERT_TRUE(frame_->menu()->SelectEntry(2));
    EXPECT_TRUE(entries[0]->bold());
    EXPECT_EQ(entries[0]->fontSize(), groupSize);
    // A page that refuses to be shown keeps the old one current.
    first_.activate = pages::kPageRefused;
    // SelectEntry(1) returns false, and entry 2 stays current and visible.
    EXPECT_FALSE(frame_->menu()->SelectEntry(1));
    EXPECT_EQ(frame_->menu()->currentEntry(), entries[2]);
    EXPECT_TRUE(second_.GetPageWnd()->isVisible());
}

TEST_F(MainFrameTest, CrossPageQueryAnswersTheEntryWithTheKey)
{
    app_.commandLine.mode = 2;
    open();
    char16_t title[pages::kTitleBufferUnits] = {};
    // wParam carries the target ITEMID shifted left by 8, ORed with the query code; ITEMID 1 is
    // the group, whose title is "Images".
    EXPECT_EQ(shell::SendHostMessage(frame_.get(), shell::kHostCrossPageQuery, (1u << 8) | pages::kQueryTitle,
                                     reinterpret_cast<std::intptr_t>(title)), 1);
    EXPECT_EQ(std::u16string(title), u"Images");
    std::int32_t bytes = 0;
    // ITEMID 11 is the first page, which reports the test page's image size.
    EXPECT_EQ(shell::SendHostMessage(frame_.get(), shell::kHostCrossPageQuery, (11u << 8) | pages::kQueryImageMemory,
                                     reinterpret_cast<std::intptr_t>(&bytes)), 1);
    EXPECT_EQ(bytes, test::kTestPageImageBytes);
    // No entry has ITEMID 99, so the not-answered code comes back.
    EXPECT_EQ(shell::SendHostMessage(frame_.get(), shell::kHostCrossPageQuery, (99u << 8) | pages::kQueryTitle,
                                     reinterpret_cast<std::intptr_t>(title)), pages::kPageNotAnswered);
    // Hidden pages are not reached.
    EXPECT_EQ(shell::SendHostMessage(frame_.get(), shell::kHostCrossPageQuery, (4u << 8) | pages::kQueryImageMemory,
                                     reinterpret_cast<std::intptr_t>(&bytes)), pages::kPageNotAnswered);
    std::int32_t sum = 0;
    EXPECT_EQ(shell::SendHostMessage(frame_.get(), shell::kHostFooter, shell::kFooterImageMemory,
                                     reinterpret_cast<std::intptr_t>(&sum)), 1);
    // The sum covers the four visible loaded pages (first, second, loopA, loopB) and not the
    // hidden one: 4 × kTestPageImageBytes.
    EXPECT_EQ(sum, 4 * test::kTestPageImageBytes);
    EXPECT_EQ(shell::SendHostMessage(frame_.get(), shell::kHostRefreshHeader, 0), 1);
}

TEST_F(MainFrameTest, ClosingWithUnsavedChangesAsksAndNoKeepsTheProgramAndTheStopperRunning)
{
    app_.commandLine.mode = 2;
    open();
    // Marks the settings as changed, so the close below asks before quitting.
    shell::SendHostMessage(frame_.get(), shell::kHostSetChanged, 0, 0x4);
    EXPECT_EQ(shell::SendHostMessage(frame_.get(), shell::kHostIsChanged), 1);
    app_.commandLine.mode = 0;
    app_.messageBox.answers = {shell::kAnswerNo};
    // With the No answer, close returns false, the window and page stay up, and the stopper is not
    // asked for.
    EXPECT_FALSE(frame_->close());
    ASSERT_EQ(app_.messageBox.shown.size(), 1u);
    EXPECT_TRUE(app_.messageBox.shown[0].text.contains("QV-R Utility"));
    EXPECT_TRUE(frame_->isVisible());
    EXPECT_TRUE(first_.GetPageWnd()->isVisible());
    EXPECT_EQ(app_.stopRequests, 0) << "the stopper is told to finish only once the close is certain";
    app_.messageBox.answers = {shell::kAnswerYes};
    // The same question answered Yes closes, and only now is kObjStopService requested, exactly
    // once.
    EXPECT_TRUE(frame_->close());
    EXPECT_EQ(app_.stopRequests, 1);
}

TEST_F(MainFrameTest, SaveWithNothingToSaveSaysSoAndAsksNothing)
{
    app_.commandLine.mode = 2;
    open();
    // No page has data to save: Save returns 0 after a single information message, with no
    // question before it.
    EXPECT_EQ(frame_->footer()->Save(), 0);
    ASSERT_EQ(app_.messageBox.shown.size(), 1u);
    EXPECT_EQ(app_.messageBox.shown[0].kind, shell::kMsgInformation2);
    EXPECT_TRUE(app_.messageBox.shown[0].text.startsWith("There are no settings to save."));
    app_.commandLine.mode = 0;
    // Nothing was marked changed, so closing shows nothing more.
    EXPECT_TRUE(frame_->close()); // nothing changed: no question
    EXPECT_EQ(app_.messageBox.shown.size(), 1u);
}

// File mode: launch mode 2 plus a file argument. A real manager and communicator are given, but no
// port is selected.
TEST_F(MainFrameTest, FileModeSaveWritesTheSettingsFileAndClosesWithoutAMessage)
{
    app_.commandLine.mode = 2;
    app_.commandLine.file = (folder_ / "settings.bak").u16string();
    app::CQVRManager manager;
    app::CCommunicator communicator;
    app_.manager = &manager;
    app_.communicator = &communicator;
    open();
    // One page with data is enough for Save to ask and then write the file.
    first_.answers[pages::kQueryHasDataToSave] = 1;
    // The one question is answered Yes by the empty script.
    EXPECT_EQ(frame_->footer()->Save(), 1);
    ASSERT_EQ(app_.messageBox.shown.size(), 1u); // the question only
    EXPECT_TRUE(fs::exists(folder_ / "settings.bak"));
    // Lets queued events run; the window is hidden after the save with no message of its own.
    QTest::qWait(0);
    EXPECT_FALSE(frame_->isVisible());
    // The header shows only the model line in file mode.
    EXPECT_TRUE(frame_->header()->portLabel()->text().isEmpty());
}

// A port with no slash, or nothing after the slash, gives "". A port equal to a profile's Port
// gives that name twice, joined by a slash. A name of three characters, or one with no matching
// profile, comes back unchanged; the three-character "USB" does not match the profile Port "US".
TEST(HeaderPortDescription, NamesThePrinterWithTheSamePortNumber)
{
    const auto printers = platform::ProfileFile::parse("[Receipt]\nPort=USBPRT003\n[Other]\nPort=USBPRT002\n[Short]\nPort=US\n");
    EXPECT_EQ(HeaderPortDescription("no-slash", printers), "");
    EXPECT_EQ(HeaderPortDescription("dev/USBPRT002", printers), "USBPRT002/USBPRT002");
    EXPECT_EQ(HeaderPortDescription("dev/USB", printers), "USB");        // too short to hold a number
    EXPECT_EQ(HeaderPortDescription("dev/", printers), "");
    EXPECT_EQ(HeaderPortDescription("dev/USBPRT009", printers), "USBPRT009");
}

// ---------------------------------------------------------------------------------------------

/* The main window against qvrsim on a pseudo-terminal reached as COM8. */
class MainFrameDeviceTest : public MainFrameTest {
protected:
    // Starts qvrsim on a pseudo-terminal named com8 in the DOS devices folder, logging what it
    // receives. It then selects COM8 at 115200 on the shared communicator and hands that
    // communicator and manager_ to the broker. Call it inside ASSERT_NO_FATAL_FAILURE, because a
    // failed ASSERT here returns only from this helper.
    void startDevice(std::vector<std::string> extra, int deviceType, int portType = comm::kPortSerial)
    {
        const fs::path dir = test::freshDir("mainframe-sim");
        log_ = dir / "commands.log";
        fs::create_directories(platform::dosDevicesDir());
        std::vector<std::string> args = {"--log", log_.string(), "--pty", (platform::dosDevicesDir() / "com8").string(),
                                         "--restart-ms", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        sim_ = std::make_unique<test::QvrsimProcess>(args);
        // Up to 10 s for the simulator to be ready, before any port is opened on it.
        ASSERT_TRUE(sim_->waitReady(Deadline::afterMs(10000)));
        comm::PortRecord port = comm::freshPortRecord();
        comm::setPortText(port.PortTypeName, std::string_view("COM"));
        comm::setPortText(port.PortName, std::string_view("COM8"));
        comm::setPortText(port.DeviceName, std::string_view("QV-R70"));
        port.PortType = portType;
        port.SerialSpeed = 115200;
        port.DeviceType = deviceType;
        // Attached before the port is selected, so the manager works on the same communicator the
        // frame is given.
        manager_.AttachCommunicator(&communicator());
        ASSERT_EQ(communicator().SelectPort(&port), app::kResultOk);
        app_.manager = &manager_;
        app_.communicator = &communicator();
    }
    // The frame goes first, since it uses the communicator. The communicator is shared by every
    // test in this fixture, so it is closed here explicitly. The simulator is stopped last.
    void TearDown() override
    {
        frame_.reset();
        communicator().Close();
        sim_.reset();
    }
    /* The device's log lines that start with the name, once `count` of them are there. */
    std::vector<std::string> logged(const std::string &name, std::size_t count)
    {
        Deadline until = Deadline::afterMs(10000);
        std::vector<std::string> lines;
        do {
            lines.clear();
            std::ifstream in(log_);
            for (std::string line; std::getline(in, line);)
                if (line.rfind(name + ":", 0) == 0)
                    lines.push_back(line);
            if (lines.size() >= count)
                break;
            QTest::qWait(20);
        } while (!until.expired());
        return lines;
    }
    /* Nothing can be sent: the port was closed. */
    static bool portClosed()
    {
        const std::uint8_t nothing = 0;
        // One byte with a 100 ms limit; any result other than kResultOk counts as a closed port.
        return communicator().Send(&nothing, 1, 100) != app::kResultOk;
    }
    // A function-local static, built on first use and shared by all tests of this fixture, which
    // is why TearDown closes it.
    static app::CCommunicator &communicator()
    {
        static app::CCommunicator shared;
        return shared;
    }
    app::CQVRManager manager_;
    std::unique_ptr<test::QvrsimProcess> sim_;
    fs::path log_;
};

TEST_F(MainFrameDeviceTest, DirectDisplayHeaderShowsVersionAndInformation)
{
    ASSERT_NO_FATAL_FAILURE(startDevice({"--model", "QV-R70"}, comm::kDeviceTypeDisplay));
    open();
    // A directly attached display reports its version, so the model line goes on past "Ver.".
    EXPECT_TRUE(frame_->header()->modelLabel()->text().startsWith("Model: QV-R70 Ver."));
    EXPECT_EQ(frame_->header()->portLabel()->text(), "Port: COM8");
    // Longer than the bare prefix, so firmware text was read from the device.
    EXPECT_GT(frame_->header()->firmwareLabel()->text().size(), QString("Firmware: ").size());
    EXPECT_TRUE(app_.messageBox.shown.empty());
    // One DeviceConnected call each, checked on a page inside the group and on one outside it.
    EXPECT_EQ(first_.connectedCalls, 1);
    EXPECT_EQ(loopB_.connectedCalls, 1);
    // Initialisation ends with the port closed again.
    EXPECT_TRUE(portClosed());
}

TEST_F(MainFrameDeviceTest, DisplayBehindPrinterHasNoVersionAndUsbPortsArePrefixed)
{
    ASSERT_NO_FATAL_FAILURE(startDevice({"--role", "printer"}, comm::kDeviceTypePrinter));
    open();
    // The model line has no version when the device role is printer.
    EXPECT_EQ(frame_->header()->modelLabel()->text(), "Model: QV-R70");
    EXPECT_EQ(frame_->header()->portLabel()->text(), "Port: COM8");
    // Copies the selected port record and changes only its type and name, so the rest matches the
    // working COM8 setup.
    comm::PortRecord usb = comm::freshPortRecord();
    ASSERT_EQ(communicator().GetSelectedPort(&usb), app::kResultOk);
    usb.PortType = comm::kPortUsb;
    comm::setPortText(usb.PortName, std::string_view("001"));
    ASSERT_EQ(communicator().SelectPort(&usb), app::kResultOk);
    // With wParam 1, the refresh returns 0 here; the port line still takes the USB form "USB-"
    // plus the name, and the firmware and boot lines are left as bare prefixes.
    EXPECT_EQ(shell::SendHostMessage(frame_.get(), shell::kHostRefreshHeader, 1), 0);
    EXPECT_EQ(frame_->header()->portLabel()->text(), "Port: USB-001");
    EXPECT_EQ(frame_->header()->firmwareLabel()->text(), "Firmware: ");
    EXPECT_EQ(frame_->header()->bootLabel()->text(), "Boot program: ");
}

TEST_F(MainFrameDeviceTest, APageFailingDeviceConnectedWarnsOnce)
{
    ASSERT_NO_FATAL_FAILURE(startDevice({}, comm::kDeviceTypeDisplay));
    // Two pages fail with different codes, yet only one warning appears.
    first_.connected = -1001;
    second_.connected = -5000;
    open();
    ASSERT_EQ(app_.messageBox.shown.size(), 1u);
    EXPECT_EQ(app_.messageBox.shown[0].kind, shell::kMsgWarning);
    EXPECT_TRUE(app_.messageBox.shown[0].text.startsWith("Some settings could not be read"));
}

TEST_F(MainFrameDeviceTest, SaveWhereEveryPageHasNothingToDoReportsTheFirstLineAndRoutesBack)
{
    ASSERT_NO_FATAL_FAILURE(startDevice({"--role", "printer"}, comm::kDeviceTypePrinter));
    open();
    first_.answers[pages::kQueryHasDataToSave] = 1;
    // Both pages answer 4 to every save step from 18 to 23.
    for (unsigned step = 18; step <= 23; ++step)
        first_.answers[step] = second_.answers[step] = 4;
    // The question and a "saved" message appear, and the result is kBatchSavedWithoutSwitches
    // instead of kResultOk.
    EXPECT_EQ(frame_->footer()->Save(), app::kBatchSavedWithoutSwitches);
    ASSERT_EQ(app_.messageBox.shown.size(), 2u);
    EXPECT_EQ(app_.messageBox.shown[1].text.toStdString(), "The settings were saved.");
    // Waits for four peripheral-selection lines, but only the last one is checked.
    const auto routes = logged("select peripheral", 4);
    ASSERT_FALSE(routes.empty());
    EXPECT_NE(routes.back().find("1B 3D 01"), std::string::npos) << routes.back();
    EXPECT_TRUE(portClosed());
    // A finished save clears the changed state.
    EXPECT_EQ(shell::SendHostMessage(frame_.get(), shell::kHostIsChanged), 0);
}

TEST_F(MainFrameDeviceTest, SaveWithAFailingPageThenASucceedingOneReportsTheFailureAndFreesThePrinter)
{
    ASSERT_NO_FATAL_FAILURE(startDevice({"--role", "printer"}, comm::kDeviceTypePrinter));
    open();
    shell::SendHostMessage(frame_.get(), shell::kHostSetChanged, 0, 0x4);
    first_.answers[pages::kQueryHasDataToSave] = 1;
    for (unsigned step = 18; step <= 23; ++step)
        first_.answers[step] = second_.answers[step] = 1;
    // The first page fails at step 19, and the save returns that code.
    first_.answers[19] = app::kResultTimeout;
    EXPECT_EQ(frame_->footer()->Save(), app::kResultTimeout);
    ASSERT_EQ(app_.messageBox.shown.size(), 2u);
    EXPECT_EQ(app_.messageBox.shown[1].kind, shell::kMsgWarning);
    // Either warning text is accepted here; the failing page's name must be in it as well.
    EXPECT_TRUE(app_.messageBox.shown[1].text.contains("could not save") ||
                app_.messageBox.shown[1].text.contains("Could not communicate"))
        << app_.messageBox.shown[1].text.toStdString();
    EXPECT_TRUE(app_.messageBox.shown[1].text.contains("could not be saved: Test page"))
        << app_.messageBox.shown[1].text.toStdString();
    // No step after the failure is asked of the second page.
    EXPECT_EQ(std::count(second_.asked.begin(), second_.asked.end(), 20u), 0) << "no step after the failure";
    // The printer has its output back and the port is free.
    const auto routes = logged("select peripheral", 2);
    ASSERT_FALSE(routes.empty());
    EXPECT_NE(routes.back().find("1B 3D 01"), std::string::npos) << routes.back();
    EXPECT_TRUE(portClosed());
    EXPECT_EQ(shell::SendHostMessage(frame_.get(), shell::kHostIsChanged), 1) << "a failed save keeps the changes";
}

TEST_F(MainFrameDeviceTest, SaveReportsItsProgressToTheWaitWindowWhichKeepsOnlyRisingValues)
{
    ASSERT_NO_FATAL_FAILURE(startDevice({}, comm::kDeviceTypeDisplay));
    open();
    first_.answers[pages::kQueryHasDataToSave] = 1;
    for (unsigned step = 18; step <= 23; ++step)
        first_.answers[step] = second_.answers[step] = 1;
    // Every report the save's wait window receives, in order, with whether it was kept.
    std::vector<std::pair<int, bool>> reports;
    int windows = 0;
    // Connected before Save, because the wait window is created inside the Save call; every window
    // created gets its progress signal recorded.
    QObject::connect(frame_.get(), &CMainFrame::waitWindowCreated, [&reports, &windows](app::CCommStateDlg *window) {
        ++windows;
        QObject::connect(window, &app::CCommStateDlg::progressReported,
                         [&reports](int percent, bool kept) { reports.emplace_back(percent, kept); });
    });
    // One wait window for the whole save.
    EXPECT_EQ(frame_->footer()->Save(), app::kResultOk);
    EXPECT_EQ(windows, 1);
    // The switches were written: 80 and 85 around them, then the lower 70 and 80 are not kept.
    const std::vector<std::pair<int, bool>> expected = {
        {5, true},  {10, true}, {20, true},  {30, true},  {40, true},  {50, true},  {50, true},
        {60, true}, {80, true}, {85, true}, {70, false}, {80, false}, {100, true}};
    EXPECT_EQ(reports, expected);
}

TEST_F(MainFrameDeviceTest, CurrentSettingsStepsThroughThePagesAndClosesThePort)
{
    ASSERT_NO_FATAL_FAILURE(startDevice({}, comm::kDeviceTypeDisplay));
    lang::CLangResMgr texts;
    app_.localizer.LoadTexts("FooterView", texts);
    {
        CCurrentSettingsDlg dialog(texts, &manager_, &app_.messageBox);
        // Queued with a 0 ms delay so the clicks run inside exec's event loop; accept then ends
        // exec.
        QTimer::singleShot(0, &dialog, [&dialog] {
            QTest::mouseClick(dialog.stepButton(2), Qt::LeftButton);
            QTest::mouseClick(dialog.stepButton(1), Qt::LeftButton);
            QTest::mouseClick(dialog.stepButton(3), Qt::LeftButton);
            dialog.accept();
        });
        // The dialog lives in its own block, so its destructor has run before the log and the port
        // are checked.
        dialog.exec();
        EXPECT_EQ(dialog.windowTitle(), "Current Settings");
    }
    const auto steps = logged("show current settings", 4);
    ASSERT_EQ(steps.size(), 4u);
    // Four log lines are expected in order, each ending with the byte text shown.
    const char *expected[] = {" 00", " 01", " FF", " 80"};
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(QString::fromStdString(steps[i]).endsWith(expected[i])) << steps[i];
    EXPECT_TRUE(app_.messageBox.shown.empty());
    EXPECT_TRUE(portClosed());
}

TEST_F(MainFrameDeviceTest, CurrentSettingsWithoutADeviceShowsTheErrorOnceAndEnds)
{
    ASSERT_NO_FATAL_FAILURE(startDevice({}, comm::kDeviceTypeDisplay));
    // The simulator is stopped after the port was selected, so the dialog's first exchange fails.
    sim_.reset();
    lang::CLangResMgr texts;
    app_.localizer.LoadTexts("FooterView", texts);
    CCurrentSettingsDlg dialog(texts, &manager_, &app_.messageBox);
    // exec ends as Rejected with no input from the test, after exactly one error message.
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    ASSERT_EQ(app_.messageBox.shown.size(), 1u);
    EXPECT_EQ(app_.messageBox.shown[0].text, "Could not communicate with the customer display.");
}

TEST_F(MainFrameTest, VisibleEntryListIsThePagesWayToTheOtherLoadedPages)
{
    app_.commandLine.mode = 2;
    open();
    // Only the second page answers the backup-size query.
    second_.answers[pages::kQueryBackupSize] = 1;
    // What the backup page receives: the menu's visible entries, each reaching its page.
    pages::MenuEntryList *list = nullptr;
    // lParam points at a list pointer that the frame fills in; the call itself returns 0.
    EXPECT_EQ(shell::SendHostMessage(frame_.get(), shell::kHostVisibleEntries, 0, reinterpret_cast<std::intptr_t>(&list)), 0);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), frame_->menu()->visibleEntries().size());
    std::vector<int> answers;
    for (pages::IMenuItem *entry : *list) {
        std::uint32_t size = 0;
        // The group and the label are skipped, because only usable, loaded entries are queried.
        if (entry->IsUsable() && entry->IsPageLoaded())
            answers.push_back(entry->QueryPage(pages::kQueryBackupSize, &size));
    }
    // One answer per queried page, in menu order: first, second, loopA, loopB.
    EXPECT_EQ(answers, (std::vector<int>{pages::kPageNotAnswered, 1, pages::kPageNotAnswered, pages::kPageNotAnswered}));
}

} // namespace
} // namespace qvr::mainframe
