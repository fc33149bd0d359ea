// The page contract and engine jobs against the test host: the test page library loaded through
// its export, the base page object, and jobs on a worker while the wait window runs.
#include "app/client/comm_animation.h"
#include "app/client/comm_state_dlg.h"
#include "app/shell/app_services.h"
#include "app/shell/host_window.h"
#include "pages/common/common_form_view.h"
#include "pages/common/engine_comm_ctrl.h"
#include "pages/common/form_view_ctrl.h"
#include "pages/common/page_library.h"
#include "platform/clock.h"
#include "tests/support/modal_answer.h"
#include "tests/support/test_env.h"
#include "tests/support/test_host.h"
#include "tests/test_page/test_page.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <fstream>

namespace qvr::pages {
namespace {

/* The test page's language texts. */
void writePageTexts(test::TestApp &app)
{
    // Makes a fresh language folder holding one texts file and writes the sections the tests read
    // back. The texts include the label "Name:", two choice entries, the "File" column header, the
    // title "Test page", the two leave lines joined as "Unsaved.\nLeave anyway?" and the wait
    // caption "Communicating".
    const auto dir = test::freshDir("page-lang");
    std::ofstream(dir / "0409.DAT", std::ios::binary)
        << "[COMMON_STR]\nY_1=&Yes\nN_2=&No\n"
           "[PLUGIN_COMMON_MSG]\nLEAVE_100=Unsaved.\nLEAVE_101=Leave anyway?\n"
           "[TestPage_CAP]\nNAME_2001=Name:\n[TestPage_CMB]\nONE_2003=One||1\nTWO_2003=Two||2\n"
           "[TestPage_LSTCTRL]\nFILE_2004=File||0||150||0\n[TestPage_STR]\nTITLE_100=Test page\n"
           "[MAIN_WINDOW_STR]\nWAIT_0=Communicating\n";
    // The localizer reads from this folder, so call this before a page is created, or the page has
    // no texts to bind.
    app.localizer.SetFolder(dir);
}

// Puts the test page in the host as menu entry 7, named "Seven", before the host is shown; the
// page itself is not created here, so each test decides when CreatePage runs.
class PageContractTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        writePageTexts(app_);
        // Key 7 is the entry the cross-page queries address, as 7 * 256 plus the query.
        host_.entries().push_back({7, "Seven", page_});
        host_.show();
    }
    // Every test ends with the page destroyed, whether or not it was created.
    void TearDown() override { page_->DestroyPage(); }

    // Declared before host_, which is built with &app_, so the app exists first.
    test::TestApp app_;
    test::TestHostWindow host_{&app_};
    test::CTestPageViewCtrl testPage_;
    // The tests call the page only through the IPluginMenu interface the host sees.
    IPluginMenu *page_ = &testPage_;
};

TEST(PageLibraryLoading, TheTestPageComesThroughTheExportOfItsLibrary)
{
    test::TestApp app;
    writePageTexts(app);
    test::TestHostWindow host(&app);
    PageLibrary library;
    // Load takes a bare library name; error() tells why a load failed.
    ASSERT_TRUE(library.Load("libTestPage.so")) << library.error();
    IPluginMenu *page = library.page();
    // The page comes from the library's export, so its view is built in the library and found here
    // by object name.
    EXPECT_EQ(page->CreatePage(&host, host.pane()), 0);
    QWidget *view = page->GetPageWnd();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->findChild<QLabel *>("nameLabel")->text(), "Name:");
    char16_t title[kTitleBufferUnits] = {};
    EXPECT_EQ(page->GetMenuTitle(title), 1);
    EXPECT_EQ(std::u16string(title), u"Test page");
    std::int32_t bytes = 0;
    // For kQueryImageMemory the page writes its byte count into the int32 the second argument
    // points at, and returns 1.
    EXPECT_EQ(page->QueryInfo(kQueryImageMemory, &bytes), 1);
    EXPECT_EQ(bytes, test::kTestPageImageBytes);
    EXPECT_EQ(page->DestroyPage(), 0);
    EXPECT_EQ(page->GetPageWnd(), nullptr);
    // After DestroyPage a second CreatePage still returns 0 but builds no view: a page is created
    // at most once.
    EXPECT_EQ(page->CreatePage(&host, host.pane()), 0);
    EXPECT_EQ(page->GetPageWnd(), nullptr) << "a destroyed page is not created again";
}

TEST_F(PageContractTest, TheLibraryHandsOutOnePageThatIsCreatedOnce)
{
    EXPECT_EQ(page_->GetPageWnd(), nullptr);
    // Before CreatePage there is no view, so a state change answers 0.
    EXPECT_EQ(page_->ChangePageState(kPageFocus), 0) << "no view yet";
    EXPECT_EQ(page_->CreatePage(&host_, host_.pane()), 0);
    QWidget *view = page_->GetPageWnd();
    ASSERT_NE(view, nullptr);
    // A second CreatePage returns 0 and keeps the first view.
    EXPECT_EQ(page_->CreatePage(&host_, host_.pane()), 0);
    EXPECT_EQ(page_->GetPageWnd(), view) << "created once";
    // The view starts hidden, as a child of the host's pane; only kPageShow shows it.
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(view->parentWidget(), host_.pane());

    // Texts bound from the page's section.
    EXPECT_EQ(view->findChild<QLabel *>("nameLabel")->text(), "Name:");
    EXPECT_EQ(view->findChild<QComboBox *>("choiceList")->count(), 2);
    EXPECT_EQ(view->findChild<QTreeWidget *>("fileList")->headerItem()->text(0), "File");
    // The buffer is filled first so the check proves GetMenuTitle overwrites it.
    char16_t title[kTitleBufferUnits] = u"stale";
    EXPECT_EQ(page_->GetMenuTitle(title), 1);
    EXPECT_EQ(std::u16string(title), u"Test page");
    EXPECT_EQ(page_->QueryInfo(kQuerySupported, nullptr), 1);
    // With nothing edited the page leaves this query unanswered.
    EXPECT_EQ(page_->QueryInfo(kQueryHasDataToSave, nullptr), kPageNotAnswered);

    // Showing returns 1, makes the view visible at the pane's full rect and has the page enable
    // the host's Save button.
    EXPECT_EQ(page_->ChangePageState(kPageShow), 1);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->geometry(), host_.pane()->rect());
    EXPECT_TRUE(host_.saveEnabled) << "the page refreshed the Save button when shown";
    EXPECT_EQ(page_->ChangePageState(kPageFocus), 1);
    // A state value the page does not know is refused.
    EXPECT_EQ(page_->ChangePageState(7), kPageRefused);
    EXPECT_EQ(page_->DeviceConnected(), 1);
    EXPECT_EQ(page_->QueryActivate(), 0);
}

TEST_F(PageContractTest, AnEditedPageMarksUnsavedChangesAndAsksBeforeItIsLeft)
{
    page_->CreatePage(&host_, host_.pane());
    page_->ChangePageState(kPageShow);
    QWidget *view = page_->GetPageWnd();
    // Leaving with nothing edited asks nothing, returns 0 and hides the view.
    EXPECT_EQ(page_->ChangePageState(kPageLeave), 0) << "nothing edited: no question";
    EXPECT_FALSE(view->isVisible());
    page_->ChangePageState(kPageShow);

    // One typed character is enough for the page to set the host's changed flag and its own bit in
    // the change mask.
    QTest::keyClicks(view->findChild<QLineEdit *>("nameEdit"), "x");
    EXPECT_EQ(host_.changedFlag, 1);
    EXPECT_EQ(host_.changeMask, test::kTestPageChangeBit);
    // The host answers kHostIsChanged from the flag the page set.
    EXPECT_EQ(SendHostMessage(&host_, shell::kHostIsChanged), 1);

    QString asked;
    // The handler is set before the call that opens the box; Escape rejects the question.
    test::answerNextModal<QMessageBox>([&](QMessageBox *box) {
        asked = box->text();
        QTest::keyClick(box, Qt::Key_Escape);
    });
    // A rejected question turns the leave into kPageRefused and the view stays shown.
    EXPECT_EQ(page_->ChangePageState(kPageLeave), kPageRefused);
    EXPECT_EQ(asked, "Unsaved.\nLeave anyway?");
    EXPECT_TRUE(view->isVisible()) << "a refused leave keeps the page";

    // Answering Yes lets the leave go through: 0, and the view is hidden and disabled.
    test::answerNextModal<QMessageBox>([](QMessageBox *box) { box->button(QMessageBox::Yes)->click(); });
    EXPECT_EQ(page_->ChangePageState(kPageLeave), 0);
    EXPECT_FALSE(view->isVisible());
    EXPECT_FALSE(view->isEnabled());
}

TEST_F(PageContractTest, TheHostAnswersCrossPageQueriesAndSumsImageMemory)
{
    page_->CreatePage(&host_, host_.pane());
    std::int32_t sum = 0;
    // The host adds up the image memory its pages report into the int32 the last argument points
    // at; with only the test page loaded the sum is expected to be 1234.
    EXPECT_EQ(SendHostMessage(&host_, shell::kHostFooter, shell::kFooterImageMemory, reinterpret_cast<std::intptr_t>(&sum)), 1);
    EXPECT_EQ(sum, 1234);
    char16_t text[kTitleBufferUnits] = {};
    // The third argument packs the menu key and the query as key * 256 + query: for key 7 that is
    // 1792 + kQueryTitle, and the host answers with the entry's name "Seven".
    EXPECT_EQ(SendHostMessage(&host_, shell::kHostCrossPageQuery, 7 * 256 + kQueryTitle, reinterpret_cast<std::intptr_t>(text)), 1);
    EXPECT_EQ(std::u16string(text), u"Seven");
    EXPECT_EQ(SendHostMessage(&host_, shell::kHostCrossPageQuery, 7 * 256 + kQueryTakesPartInSave, 0), 1);
    // Key 8 has no entry, so the query goes unanswered.
    EXPECT_EQ(SendHostMessage(&host_, shell::kHostCrossPageQuery, 8 * 256 + kQueryTakesPartInSave, 0), kPageNotAnswered);
    MenuEntryList *list = nullptr;
    // The host writes a pointer to its own entry list into `list`.
    SendHostMessage(&host_, shell::kHostVisibleEntries, 0, reinterpret_cast<std::intptr_t>(&list));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_TRUE(list->front()->IsUsable() && list->front()->IsPageLoaded());
    EXPECT_EQ(list->front()->QueryPage(kQueryTakesPartInSave, nullptr), 1);
}

// The view keeps a size larger than the pane and otherwise fills it.
TEST_F(PageContractTest, ALargerViewKeepsItsSizeAndASmallerOneFillsThePane)
{
    page_->CreatePage(&host_, host_.pane());
    page_->ChangePageState(kPageShow);
    QWidget *view = page_->GetPageWnd();
    // The pane is 300 x 200 and the view is then grown to 400 x 300.
    host_.pane()->resize(300, 200);
    view->resize(400, 300);
    // At 350 x 250 the pane is smaller than the view both ways, so the view stays 400 x 300.
    host_.pane()->resize(350, 250);
    EXPECT_EQ(view->size(), QSize(400, 300));
    // At 500 x 250 the pane is wider than the view, and the view takes the whole pane, height
    // included.
    host_.pane()->resize(500, 250);
    EXPECT_EQ(view->geometry(), QRect(0, 0, 500, 250));
}

// A path with a folder, an absolute path and a missing library all fail, and page() stays null.
TEST(PageLibraryLoading, OnlyBareNamesFromTheProgramFolderWithTheExport)
{
    PageLibrary library;
    EXPECT_FALSE(library.Load("../bin/libTestPage.so"));
    EXPECT_FALSE(library.Load("/tmp/libTestPage.so"));
    EXPECT_FALSE(library.Load("libNoSuchPage.so"));
    EXPECT_EQ(library.page(), nullptr);
}

// The base page alone has no title and no image memory, accepts leave, show and focus with 0 and
// refuses state 0.
TEST(BasePage, AnswersOnlyWhatTheBaseKnows)
{
    CFormViewCtrl base;
    char16_t title[kTitleBufferUnits] = u"x";
    EXPECT_EQ(base.GetMenuTitle(title), kPageNoTitle);
    // Even with no title, the buffer's first unit is cleared.
    EXPECT_EQ(title[0], u'\0');
    EXPECT_EQ(base.QueryInfo(kQuerySupported, nullptr), 1);
    EXPECT_EQ(base.QueryInfo(kQueryImageMemory, nullptr), kPageNotAnswered);
    EXPECT_EQ(base.ChangePageState(kPageLeave), 0);
    EXPECT_EQ(base.ChangePageState(kPageShow), 0);
    EXPECT_EQ(base.ChangePageState(kPageFocus), 0);
    EXPECT_EQ(base.ChangePageState(0), kPageRefused);
    EXPECT_EQ(base.DeviceConnected(), 1);
    EXPECT_EQ(base.QueryActivate(), 0);
    test::TestApp app;
    test::TestHostWindow host(&app);
    // CreatePage on the base marks it created but builds no view.
    EXPECT_EQ(base.CreatePage(&host, host.pane()), 0);
    EXPECT_TRUE(base.created());
    EXPECT_EQ(base.GetPageWnd(), nullptr);
}

/* A widget that counts its paints while a job runs. */
class PaintCounter : public QWidget {
public:
    // Atomic because the test reads it while the event loop paints.
    std::atomic<int> paints{0};

protected:
    // Each paint is counted, so a rising count shows the GUI thread kept painting while a job ran.
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), Qt::white);
        ++paints;
    }
};

// Shared between the test and the worker that runs progressJob.
struct JobState {
    // The worker only ends once this is set.
    std::atomic<bool> release{false};
    // Counts how many times the job body began.
    std::atomic<int> started{0};
    void *messageBox = nullptr;
    std::intptr_t changed = 0;
    shell::IHostWindow *host = nullptr;
    std::vector<int> percents;
};

// Runs on the worker through CEngineCommCtrl. It asks the host for the message box object, sets
// the changed flag and reads it back, then reports each percent in turn. Its 77 comes back out of
// RunEngineJob.
int progressJob(void *param)
{
    auto *job = static_cast<JobState *>(param);
    // Counted first, so a job that never started leaves the count where it was.
    ++job->started;
    shell::SendHostMessage(job->host, shell::kHostObjectRequest, shell::kObjMessageBox,
                           reinterpret_cast<std::intptr_t>(&job->messageBox));
    shell::SendHostMessage(job->host, shell::kHostSetChanged, 0, 1);
    job->changed = shell::SendHostMessage(job->host, shell::kHostIsChanged);
    // Reports to the job that is running, not to a given control.
    for (int percent : job->percents)
        CEngineCommCtrl::ReportJobProgress(percent, nullptr);
    // Polls every 5 ms until the test releases it, so the wait window stays up for as long as the
    // test samples it.
    while (!job->release)
        platform::sleepFor(std::chrono::milliseconds(5));
    return 77;
}

// Each test gets a language folder holding only the wait window's caption, and an engine and job
// bound to the host.
class EngineJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto dir = test::freshDir("job-lang");
        std::ofstream(dir / "0409.DAT", std::ios::binary) << "[MAIN_WINDOW_STR]\nWAIT_0=Communicating\n";
        app_.localizer.SetFolder(dir);
        host_.show();
        engine_.SetHostWindow(&host_);
        job_.host = &host_;
    }

    test::TestApp app_;
    test::TestHostWindow host_{&app_};
    CEngineCommCtrl engine_;
    JobState job_;
};

TEST_F(EngineJobTest, TheWorkerTalksToTheHostWhileTheWindowKeepsPaintingAndProgressNeverGoesBack)
{
    // 30 after 40 is a lower value the wait window has to refuse.
    job_.percents = {10, 40, 30, 60, 100};
    engine_.SetJob(&progressJob, &job_);
    PaintCounter painted;
    painted.resize(50, 50);
    painted.show();

    std::vector<int> shown;
    int paintsWhileRunning = 0;
    int secondJob = 0;
    bool animated = false;
    QString caption;
    // A second engine that tries to start a job while the first one runs.
    CEngineCommCtrl second;
    second.SetHostWindow(&host_);
    second.SetJob(&progressJob, &job_);
    // The sampler fires on the GUI thread every 20 ms while RunEngineJob runs, so that call has to
    // keep the event loop turning.
    QTimer sampler;
    sampler.setInterval(20);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        // Null before the wait window exists and after it is gone.
        app::CCommStateDlg *wait = host_.waitHost().window();
        painted.update();
        if (!wait)
            return;
        shown.push_back(wait->shownProgress());
        if (wait->isVisible()) {
            animated = animated || wait->animation()->isPlaying();
            caption = wait->windowTitle();
        }
        // Tried from inside the running job until it returns a nonzero result.
        if (secondJob == 0)
            secondJob = second.RunEngineJob(1);
        // The job is released only once the stored and shown progress have both reached 100, so
        // the worker reports every percent before it ends. The paints counted so far are kept for
        // the check.
        if (wait->storedProgress() == 100 && wait->shownProgress() == 100 && !job_.release) {
            paintsWhileRunning = painted.paints;
            job_.release = true;
        }
    });
    sampler.start();
    // Blocks until the job returns, then hands back its 77.
    EXPECT_EQ(engine_.RunEngineJob(1), 77);
    sampler.stop();

    // A started second job would have raised the count to 2.
    EXPECT_EQ(job_.started.load(), 1) << "the second job never started";
    EXPECT_EQ(secondJob, kPageJobNotStarted);
    EXPECT_GT(paintsWhileRunning, 2);
    EXPECT_TRUE(animated);
    EXPECT_EQ(caption, "Communicating");
    EXPECT_EQ(job_.messageBox, static_cast<shell::IMessageBox *>(&app_.messageBox));
    EXPECT_EQ(job_.changed, 1);
    EXPECT_EQ(host_.offThread.load(), 0);
    ASSERT_FALSE(shown.empty());
    // The sampled values only rise, so the 30 reported after 40 was never shown.
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << "the bar never goes back";
    EXPECT_EQ(shown.back(), 100);
    // After the job the wait window is gone, no job is recorded as running and the host is enabled
    // again.
    EXPECT_EQ(host_.waitHost().window(), nullptr) << "the wait window is gone after the job";
    EXPECT_EQ(CEngineCommCtrl::runningJob(), nullptr);
    EXPECT_TRUE(host_.isEnabled());
}

TEST_F(EngineJobTest, TheWaitWindowStaysAtLeastASecondAndRefusesLowerProgress)
{
    // Released at once, so only the wait window's own minimum keeps it up.
    job_.release = true;
    engine_.SetJob(&progressJob, &job_);
    platform::TimePoint shownAt{}, closedAt{};
    std::intptr_t lower = 0, higher = -1;
    QTimer watcher;
    watcher.setInterval(5);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        app::CCommStateDlg *wait = host_.waitHost().window();
        // Acts on the first sample with the window visible: progress 50 is taken (0) and then 20
        // is refused (-1).
        if (wait && wait->isVisible() && shownAt == platform::TimePoint{}) {
            shownAt = platform::clock().now();
            higher = wait->OnHostMessage(shell::kWaitProgress, 50, 0);
            lower = wait->OnHostMessage(shell::kWaitProgress, 20, 0);
        }
    });
    watcher.start();
    EXPECT_EQ(engine_.RunEngineJob(2), 77);
    closedAt = platform::clock().now();
    ASSERT_NE(shownAt, platform::TimePoint{});
    // At least 900 ms between first being seen and closing, some slack under a full second.
    EXPECT_GE(closedAt - shownAt, std::chrono::milliseconds(900));
    EXPECT_EQ(higher, 0);
    EXPECT_EQ(lower, -1);
}

TEST_F(EngineJobTest, AJobThatCannotStartLeavesNoWaitWindowBehind)
{
    // A null job cannot start; no wait window or running job may be left behind, so a later job
    // still runs.
    engine_.SetJob(nullptr, nullptr);
    EXPECT_EQ(engine_.RunEngineJob(1), kPageJobNotStarted);
    EXPECT_EQ(host_.waitHost().window(), nullptr);
    EXPECT_EQ(CEngineCommCtrl::runningJob(), nullptr);
    job_.release = true;
    engine_.SetJob(&progressJob, &job_);
    EXPECT_EQ(engine_.RunEngineJob(1), 77) << "the next job still runs";
}

TEST_F(EngineJobTest, WithoutAHostOrWithAWaitWindowOpenNoJobStarts)
{
    // An engine with no host window starts nothing.
    CEngineCommCtrl orphan;
    orphan.SetJob(&progressJob, &job_);
    EXPECT_EQ(orphan.RunEngineJob(1), kPageJobNotStarted);
    // The host's own wait window is open, so the engine below refuses to start and a second window
    // is refused too.
    ASSERT_NE(SendHostMessage(&host_, shell::kHostCreateWaitWindow), 0);
    EXPECT_EQ(SendHostMessage(&host_, shell::kHostCreateWaitWindow), 0) << "one wait window at a time";
    engine_.SetJob(&progressJob, &job_);
    EXPECT_EQ(engine_.RunEngineJob(1), kPageJobNotStarted);
    EXPECT_EQ(job_.started.load(), 0);
    // A run with no job closes the window at once and returns 0; a second run then finds no window
    // and returns -1.
    EXPECT_EQ(SendHostMessage(&host_, shell::kHostRunWaitWindow, 0, 0), 0) << "a run without a job ends at once";
    EXPECT_EQ(SendHostMessage(&host_, shell::kHostRunWaitWindow, 0, 0), -1) << "no wait window any more";
    CEngineCommCtrl::ReportJobProgress(50, nullptr); // no job: nothing happens
}

} // namespace
} // namespace qvr::pages
