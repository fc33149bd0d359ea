// The services of the windowed program: message boxes of every kind answered by the test, from the
// user-interface thread and from a worker, and host messages sent from a worker.
#include "app/shell/app_services.h"
#include "app/shell/host_window.h"
#include "app/shell/message_box.h"
#include "lang/localize_manager.h"
#include "platform/folders.h"
#include "tests/support/modal_answer.h"
#include "tests/support/test_env.h"
#include "tests/support/test_host.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <atomic>
#include <fstream>
#include <thread>

namespace qvr::shell {
namespace {

TEST(MessageStyle, KindsBecomeTheirStyleAndOtherValuesPassUnchanged)
{
    // Kinds that differ can share a style (0x10000 and 0x70000 both give 0x40), while 0x50000 and
    // a plain value like 0x31 come back as they went in.
    EXPECT_EQ(messageStyleOf(0x10000), 0x40u);
    EXPECT_EQ(messageStyleOf(0x70000), 0x40u);
    EXPECT_EQ(messageStyleOf(0x20000), 0x30u);
    EXPECT_EQ(messageStyleOf(0x80000), 0x30u);
    EXPECT_EQ(messageStyleOf(0x30000), 0x23u);
    EXPECT_EQ(messageStyleOf(0x40000), 0x24u);
    EXPECT_EQ(messageStyleOf(0x60000), 0x41u);
    EXPECT_EQ(messageStyleOf(0x50000), 0x50000u);
    EXPECT_EQ(messageStyleOf(0x31), 0x31u);
}

// What the answerer saw on a box; style stays 0 when the box carries no "messageStyle" property,
// because toUInt gives 0 for a missing value.
struct ShownBox {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString title;
    QString text;
    unsigned style = 0;
    bool onUiThread = false;
};

/* Answers the next box with the named button text (or a key) after noting what it showed. */
void answerBox(ShownBox &shown, const QString &buttonText, int key = 0)
{
    // The box opens only after answerBox returns, so buttonText and key are captured by copy,
    // while shown is captured by reference and must outlive the box's answer.
    test::answerNextModal<QMessageBox>([&shown, buttonText, key](QMessageBox *box) {
        shown.icon = box->icon();
        shown.title = box->windowTitle();
        shown.text = box->text();
        shown.style = box->property("messageStyle").toUInt();
        shown.onUiThread = QThread::currentThread() == qApp->thread();
        for (QAbstractButton *b : box->buttons())
            shown.buttons << b->text();
        // A nonzero key answers with a key press instead of a button, which is how Escape is
        // tested; the default 0 means press a button.
        if (key) {
            QTest::keyClick(box, static_cast<Qt::Key>(key));
            return;
        }
        for (QAbstractButton *b : box->buttons())
            if (b->text() == buttonText) {
                b->click();
                return;
            }
        // Button texts are matched exactly, mnemonic '&' included, so "No" would not match "&No".
        ADD_FAILURE() << "no button " << buttonText.toStdString();
    });
}

class MessageBoxTest : public ::testing::Test {
protected:
    // Each box without a caption of its own takes this stored one as its title.
    void SetUp() override { box_.SetCaption(u"Utility"); }
    CMessageBox box_;
};

TEST_F(MessageBoxTest, EveryKindShowsItsIconAndButtonsAndAnswersThePressedButton)
{
    struct Case {
        unsigned kind;
        QMessageBox::Icon icon;
        QStringList buttons;
        QString press;
        int answer;
    };
    // 0x30000 appears twice so that Cancel and No are both checked on the same kind; 0x12 is a raw
    // value outside the kinds and gives a Critical box with Abort, Retry and Ignore.
    const Case cases[] = {
        {0x10000, QMessageBox::Information, {"OK"}, "OK", kAnswerOk},
        {0x20000, QMessageBox::Warning, {"OK"}, "OK", kAnswerOk},
        {0x30000, QMessageBox::Question, {"&Yes", "&No", "Cancel"}, "Cancel", kAnswerCancel},
        {0x30000, QMessageBox::Question, {"&Yes", "&No", "Cancel"}, "&No", kAnswerNo},
        {0x40000, QMessageBox::Question, {"&Yes", "&No"}, "&Yes", kAnswerYes},
        {0x60000, QMessageBox::Information, {"OK", "Cancel"}, "Cancel", kAnswerCancel},
        {0x70000, QMessageBox::Information, {"OK"}, "OK", kAnswerOk},
        {0x80000, QMessageBox::Warning, {"OK"}, "OK", kAnswerOk},
        {0x50000, QMessageBox::NoIcon, {"OK"}, "OK", kAnswerOk},
        {0x12, QMessageBox::Critical, {"Abort", "Retry", "Ignore"}, "Retry", kAnswerRetry},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        ShownBox shown;
        answerBox(shown, c.press);
        // The trailing "\r\n" is stripped before the box shows its text.
        EXPECT_EQ(box_.ShowMessage(nullptr, c.kind, u"Text\r\n"), c.answer);
        EXPECT_EQ(shown.icon, c.icon);
        EXPECT_EQ(shown.style, messageStyleOf(c.kind));
        // The order of the buttons is not part of the contract, so sorted copies are compared.
        QStringList sortedShown = shown.buttons, sortedWanted = c.buttons;
        sortedShown.sort();
        sortedWanted.sort();
        EXPECT_EQ(sortedShown, sortedWanted);
        EXPECT_EQ(shown.text, "Text");
        EXPECT_EQ(shown.title, "Utility") << "the stored caption";
    }
}

TEST_F(MessageBoxTest, EscapeAnswersNoOnAYesNoBoxCancelWhereThereIsOneAndOkOnAnOkBox)
{
    ShownBox shown;
    // Escape maps to the box's way out: No where there is no Cancel, Cancel where there is one, OK
    // on a one-button box.
    answerBox(shown, {}, Qt::Key_Escape);
    EXPECT_EQ(box_.ShowMessage(nullptr, kMsgQuestionYesNo, u"Leave?"), kAnswerNo);
    answerBox(shown, {}, Qt::Key_Escape);
    EXPECT_EQ(box_.ShowMessage(nullptr, kMsgQuestionYesNoCancel, u"Save?"), kAnswerCancel);
    answerBox(shown, {}, Qt::Key_Escape);
    EXPECT_EQ(box_.ShowMessage(nullptr, kMsgWarning, u"Careful"), kAnswerOk);
}

TEST_F(MessageBoxTest, ClosingAYesNoBoxAnswersNo)
{
    test::answerNextModal<QMessageBox>([](QMessageBox *box) { box->close(); });
    EXPECT_EQ(box_.ShowMessage(nullptr, kMsgQuestionYesNo, u"Leave?"), kAnswerNo);
}

TEST_F(MessageBoxTest, AGivenCaptionWinsOverTheStoredOne)
{
    ShownBox shown;
    answerBox(shown, "OK");
    const std::u16string caption = u"Own";
    box_.ShowMessage(nullptr, kMsgInformation, u"x", &caption);
    EXPECT_EQ(shown.title, "Own");
}

TEST_F(MessageBoxTest, ButtonsSpeakTheLanguageInUse)
{
    const auto dir = test::freshDir("box-lang");
    // A language file for 0x0407 whose entries name the box's buttons, with '&' kept as the
    // mnemonic.
    std::ofstream(dir / "0407.DAT") << "[COMMON_CAP]\nOK_1=OK\nC_2=Abbrechen\n[COMMON_STR]\nY_1=&Ja\nN_2=&Nein\n";
    lang::CLocalizeManager localizer;
    localizer.SetFolder(dir);
    localizer.SetLanguage(0x0407);
    box_.SetLocalizer(&localizer);
    ShownBox shown;
    answerBox(shown, "&Nein");
    EXPECT_EQ(box_.ShowMessage(nullptr, kMsgQuestionYesNo, u"?"), kAnswerNo);
    EXPECT_TRUE(shown.buttons.contains("&Ja"));
}

TEST_F(MessageBoxTest, TheShippedGermanTextsNameTheButtons)
{
    lang::CLocalizeManager localizer;
    localizer.SetFolder(platform::programDir() / "LANG");
    localizer.SetLanguage(0x0407);
    box_.SetLocalizer(&localizer);
    ShownBox shown;
    // The shipped texts carry no '&', unlike the defaults such as "&Yes".
    answerBox(shown, "Nein");
    EXPECT_EQ(box_.ShowMessage(nullptr, kMsgQuestionYesNoCancel, u"?"), kAnswerNo);
    shown.buttons.sort();
    EXPECT_EQ(shown.buttons, (QStringList{"Abbrechen", "Ja", "Nein"}));
}

TEST_F(MessageBoxTest, AWorkerAsksAndTheBoxIsShownByTheUserInterfaceThread)
{
    ShownBox shown;
    answerBox(shown, "&Yes");
    std::atomic<int> answer{0};
    std::atomic<bool> done{false};
    // The worker blocks in ShowMessage; the loop below keeps the user-interface thread's events
    // running, at most 20 ms at a time, so the box can be shown and answered there until the
    // worker's call returns.
    std::thread worker([&] {
        answer = box_.ShowMessage(nullptr, kMsgQuestionYesNo, u"From a worker");
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();
    EXPECT_EQ(answer.load(), kAnswerYes);
    EXPECT_TRUE(shown.onUiThread);
    EXPECT_EQ(shown.text, "From a worker");
}

TEST(HostMessages, AMessageFromAWorkerRunsOnTheHostThreadWhileTheWorkerWaits)
{
    test::TestApp app;
    test::TestHostWindow host(&app);
    std::atomic<bool> done{false};
    std::intptr_t changed = -1;
    void *messageBox = nullptr;
    // Three calls in order from one worker: set the changed mask to 0x10, read the changed state
    // back, then ask for the message box object through an out pointer.
    std::thread worker([&] {
        SendHostMessage(&host, kHostSetChanged, 0, 0x10);
        changed = SendHostMessage(&host, kHostIsChanged);
        SendHostMessage(&host, kHostObjectRequest, kObjMessageBox, reinterpret_cast<std::intptr_t>(&messageBox));
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();
    // Each send runs to its end before the next starts, so the read sees the mask the first call
    // set.
    EXPECT_EQ(changed, 1) << "the second message saw the first one's effect";
    EXPECT_EQ(host.changeMask, 0x10u);
    EXPECT_EQ(messageBox, static_cast<IMessageBox *>(&app.messageBox));
    // Every one of the three messages must have been handled on the host's own thread.
    EXPECT_EQ(host.offThread.load(), 0);
    EXPECT_EQ(host.handled.size(), 3u);
}

TEST(HostMessages, APostedMessageRunsLaterOnTheHostThread)
{
    test::TestApp app;
    test::TestHostWindow host(&app);
    // Posting returns at once; joining the worker proves the message was queued but not yet
    // handled.
    std::thread worker([&] { PostHostMessage(&host, kHostSetChanged, 0, 0x2); });
    worker.join();
    EXPECT_EQ(host.changedFlag, 0) << "nothing runs before the host's event loop does";
    // Up to 100 rounds of 10 ms give the host's event loop a chance to handle the posted message.
    for (int i = 0; i < 100 && host.changedFlag == 0; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(host.changeMask, 0x2u);
    EXPECT_EQ(host.offThread.load(), 0);
}

TEST(HostMessages, TheObjectRequestAnswersZeroAndKindTwoGivesNothing)
{
    test::TestApp app;
    test::TestHostWindow host(&app);
    void *out = &host;
    // An empty kind and an unknown kind such as 99 both answer 0 and leave the out pointer as it
    // was, checked by presetting it to &host.
    EXPECT_EQ(SendHostMessage(&host, kHostObjectRequest, kObjNone, reinterpret_cast<std::intptr_t>(&out)), 0);
    EXPECT_EQ(out, &host);
    EXPECT_EQ(SendHostMessage(&host, kHostObjectRequest, 99, reinterpret_cast<std::intptr_t>(&out)), 0);
    EXPECT_EQ(out, &host);
    // The stop-service kind takes no out pointer: passing 0 still counts one stop request.
    EXPECT_EQ(SendHostMessage(&host, kHostObjectRequest, kObjStopService, 0), 0);
    EXPECT_EQ(app.stopRequests, 1) << "kind 11 acts even without an out pointer";
    // Without a host the send does nothing and answers 0.
    EXPECT_EQ(SendHostMessage(nullptr, kHostIsChanged), 0);
}

} // namespace
} // namespace qvr::shell
