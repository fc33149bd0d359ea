// The operation check page in the test host, with qvrsim as the display, directly and behind a
// printer: the bytes each button sends, and the failure message.
#include "app/engine/qvr_engine.h"
#include "app/engine/result_codes.h"
#include "pages/common/page_library.h"
#include "pages/selftest/operation_check_page.h"
#include "tests/device_page_env.h"
#include "tests/support/modal_answer.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace qvr::pages {
namespace {

using test::DevicePageTest;

constexpr const char *kModel = R"({"OperationCheck": {"support": {"val": "1"}}})";
constexpr const char *kFailureText = "Could not communicate with the customer display.";

/* A display that takes neither the self-test nor the slideshow command (their writes time out);
 * everything else goes to the device. */
class RefusingEngine : public app::CQVREngine {
public:
    int ExecuteSelfTest() override { return app::kResultTimeout; }
    int SetSlideshowRunning(bool) override { return app::kResultTimeout; }
};

/* The real manager, handing out the refusing engine. */
class RefusingEngineManager : public app::IQVRManager {
public:
    RefusingEngineManager(app::CQVRManager &real, app::ICommunicator &communicator) : real_(real)
    {
        engine_.SetCommunicator(&communicator);
    }
    int IdentifyDevice(const comm::PortRecord *record) override { return real_.IdentifyDevice(record); }
    int OpenDevice() override { return real_.OpenDevice(); }
    int CloseDevice() override { return real_.CloseDevice(); }
    int RouteToDisplay(bool display) override { return real_.RouteToDisplay(display); }
    int ReadDeviceModelName(std::u16string &out) override { return real_.ReadDeviceModelName(out); }
    bool CheckDisplaySupport() override { return real_.CheckDisplaySupport(); }
    bool IsDirectConnection() override { return real_.IsDirectConnection(); }
    bool IsDisplayBehindPrinter() override { return real_.IsDisplayBehindPrinter(); }
    app::IQVREngine *GetDisplayEngine() override { return &engine_; }
    app::IPrinterEngine *GetPrinterEngine() override { return real_.GetPrinterEngine(); }
    void SetSupportKey(const std::string &key) override { real_.SetSupportKey(key); }

private:
    app::CQVRManager &real_;
    RefusingEngine engine_;
};

/* The bytes of the log lines, after their names, as one hexadecimal text: of the text lines only,
 * or of every other line. The display logs a text when it ends, so its line may come after the
 * command that follows it. */
std::string wireOf(const std::vector<std::string> &lines, bool texts)
{
    std::string wire;
    for (const std::string &line : lines) {
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos && (line.rfind("text:", 0) == 0) == texts)
            wire += (wire.empty() ? "" : " ") + line.substr(colon + 2);
    }
    return wire;
}

class OperationCheckPageTest : public DevicePageTest {
protected:
    void SetUp() override
    {
        DevicePageTest::SetUp();
        useLanguage(0x0409);
        useModel("QV-R70", kModel);
    }
    void TearDown() override
    {
        page_.DestroyPage();
        DevicePageTest::TearDown();
    }

    QWidget *show()
    {
        page_.CreatePage(&host_, host_.pane());
        EXPECT_EQ(page_.ChangePageState(kPageShow), 1);
        return page_.GetPageWnd();
    }

    /* Clicks the button and gives the message it showed (answered with OK), empty when none. */
    QString click(QWidget *view, const char *button)
    {
        QString shown;
        const QPointer<QTimer> answerer = test::answerNextModal<QMessageBox>([&](QMessageBox *box) {
            shown = box->text();
            box->button(QMessageBox::Ok)->click();
        }, 300);
        QTest::mouseClick(view->findChild<QPushButton *>(button), Qt::LeftButton);
        // The click's message, if any, was shown and answered within it: an answerer still waiting
        // would take the next test's message.
        delete answerer.data();
        return shown;
    }

    /* The device's log after line `from` once it shows these commands and text: the commands'
     * bytes, then "|", then the text's bytes. */
    std::string wireAfter(std::size_t from, const std::string &commands, const std::string &text = "")
    {
        const auto both = [](const std::vector<std::string> &lines) {
            return wireOf(lines, false) + "|" + wireOf(lines, true);
        };
        return both(logLines(from, [&](const std::vector<std::string> &lines) {
            return both(lines) == commands + "|" + text;
        }));
    }

    COperationCheckViewCtrl page_;
};

struct ButtonCase {
    const char *button;
    const char *commands;
    const char *text;
};
constexpr ButtonCase kButtons[] = {
    {"textPreviewButton", "1B 40",
     "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54 55 56 57 58 59 5A 30 31 32 33 34 35 36 37 38 39"},
    {"selfTestButton", "1B 40 1F 40 1B 40", ""},
    {"startSlideshowButton", "1B 40 1F 28 4B 02 00 03 01", ""},
    {"stopSlideshowButton", "1B 40 1F 28 4B 02 00 03 00", ""},
};

TEST_F(OperationCheckPageTest, EachButtonSendsItsCommandsToTheDisplay)
{
    ASSERT_NO_FATAL_FAILURE(startDevice({"--model", "QV-R70"}, comm::kDeviceTypeDisplay));
    QWidget *view = show();
    for (const ButtonCase &c : kButtons) {
        SCOPED_TRACE(c.button);
        const std::size_t before = logLineCount();
        EXPECT_EQ(click(view, c.button), "");
        EXPECT_EQ(wireAfter(before, c.commands, c.text), std::string(c.commands) + "|" + c.text);
        EXPECT_TRUE(view->findChild<QPushButton *>("textPreviewButton")->isEnabled());
    }
}

TEST_F(OperationCheckPageTest, ThroughAPrinterEachActionIsFramedByTheRouting)
{
    ASSERT_NO_FATAL_FAILURE(startDevice({"--role", "printer", "--model", "QV-R70"}, comm::kDeviceTypePrinter, false));
    QWidget *view = show();
    for (const ButtonCase &c : kButtons) {
        SCOPED_TRACE(c.button);
        const std::size_t before = logLineCount();
        EXPECT_EQ(click(view, c.button), "");
        const std::string framed = std::string("1B 3D 02 ") + c.commands + " 1B 3D 01";
        EXPECT_EQ(wireAfter(before, framed, c.text), framed + "|" + c.text);
    }
}

TEST_F(OperationCheckPageTest, APortThatCannotBeOpenedGivesTheMessageAndSendsNothing)
{
    ASSERT_NO_FATAL_FAILURE(startDevice({"--fault", "refuse-open"}, comm::kDeviceTypeDisplay, false));
    QWidget *view = show();
    for (const ButtonCase &c : kButtons) {
        SCOPED_TRACE(c.button);
        EXPECT_EQ(click(view, c.button), kFailureText);
        EXPECT_TRUE(view->findChild<QPushButton *>("textPreviewButton")->isEnabled()) << "usable after a failure";
    }
    sim_->signal(SIGTERM);
    sim_->wait();
    EXPECT_EQ(logLineCount(), 0u);
}

TEST_F(OperationCheckPageTest, AFailingSelfTestGivesTheMessageAfterTheDisplayIsInitialisedAgain)
{
    ASSERT_NO_FATAL_FAILURE(startDevice({"--model", "QV-R70"}, comm::kDeviceTypeDisplay));
    RefusingEngineManager refusing(manager_, communicator());
    app_.others[shell::kObjDisplayManager] = static_cast<app::IQVRManager *>(&refusing);
    QWidget *view = show();

    std::size_t before = logLineCount();
    EXPECT_EQ(click(view, "selfTestButton"), kFailureText);
    EXPECT_EQ(wireAfter(before, "1B 40 1B 40"), "1B 40 1B 40|");

    // The slideshow command's own result is not looked at: only the connection counts.
    before = logLineCount();
    EXPECT_EQ(click(view, "startSlideshowButton"), "");
    EXPECT_EQ(wireAfter(before, "1B 40"), "1B 40|");
}

TEST_F(OperationCheckPageTest, ThePageDisablesSaveAndTakesNoPartInTheSave)
{
    PageLibrary library;
    ASSERT_TRUE(library.Load("libSelfTestPage.so")) << library.error();
    IPluginMenu *page = library.page();
    host_.saveEnabled = true;
    ASSERT_EQ(page->CreatePage(&host_, host_.pane()), 0);
    char16_t title[kTitleBufferUnits] = {};
    EXPECT_EQ(page->GetMenuTitle(title), 1);
    EXPECT_EQ(std::u16string(title), u"Operation Check");
    EXPECT_EQ(page->QueryInfo(kQuerySupported, nullptr), 1);
    for (unsigned code : {kQueryTakesPartInSave, kQueryHasDataToSave, kQueryStepWriteUserSettings, kQueryBackupSize})
        EXPECT_EQ(page->QueryInfo(code, nullptr), kPageNotAnswered) << code;
    EXPECT_EQ(page->ChangePageState(kPageShow), 1);
    EXPECT_FALSE(host_.saveEnabled);
    QWidget *view = page->GetPageWnd();
    EXPECT_EQ(view->findChild<QPushButton *>("selfTestButton")->text(), "Run self-test");
    page->DestroyPage();

    useModel("QV-R30", R"({"msw": {"support": {"val": "1"}}})");
    COperationCheckViewCtrl unsupported;
    unsupported.CreatePage(&host_, host_.pane());
    EXPECT_EQ(unsupported.QueryInfo(kQuerySupported, nullptr), kPageNotAnswered);
    unsupported.DestroyPage();
}

} // namespace
} // namespace qvr::pages
