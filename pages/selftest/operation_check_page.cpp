/*
 * Implements the operation check page. Each button runs one action on the display inside a
 * wait-cursor scope, and any result other than OK ends in the page's failure message. The engine
 * is taken from the display manager at the first update. Before that, or without a manager, every
 * action only reports a failure. The control answers just the title and support queries.
 */
#include "pages/selftest/operation_check_page.h"

#include "app/engine/iqvr_engine.h"
#include "app/engine/iqvr_manager.h"
#include "app/engine/result_codes.h"
#include "app/shell/app_services.h"
#include "app/shell/host_window.h"
#include "app/shell/model_info.h"
#include "lang/lang_binding.h"
#include "lang/localize_manager.h"
#include "ui_operation_check_view.h"

#include <QApplication>

namespace qvr::pages {

namespace {

/* The wait cursor while an action talks to the display on the user-interface thread. */
class WaitCursor {
public:
    // Restoring in the destructor pairs each override with exactly one restore, even when an
    // action leaves its scope early.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

} // namespace

COperationCheckView::COperationCheckView() : ui_(std::make_unique<Ui::COperationCheckView>())
{
    ui_->setupUi(this);
    connect(ui_->textPreviewButton, &QPushButton::clicked, this, [this] { RunDisplayTest(kTextPreview); });
    connect(ui_->selfTestButton, &QPushButton::clicked, this, [this] { RunDisplayTest(kSelfTest); });
    connect(ui_->startSlideshowButton, &QPushButton::clicked, this, [this] { RunSlideshowTest(true); });
    connect(ui_->stopSlideshowButton, &QPushButton::clicked, this, [this] { RunSlideshowTest(false); });
}

COperationCheckView::~COperationCheckView() = default;

void COperationCheckView::OnInitialUpdate()
{
    CCommonFormView::OnInitialUpdate();
    if (localizer())
        localizer()->LoadTexts(kOperationCheckSection, texts());
    lang::ApplyCaptions(texts(), this);
    // Null without a display manager; the actions then keep the invalid result and report it.
    engine_ = displayManager() ? displayManager()->GetDisplayEngine() : nullptr;
}

void COperationCheckView::RefreshPage()
{
    shell::SendHostMessage(mainFrame(), shell::kHostFooter, shell::kFooterEnableSave, 0);
}

int COperationCheckView::RunDisplayTest(DisplayTestMode mode)
{
    app::IQVRManager *manager = displayManager();
    // Starting from the invalid result makes a missing manager or engine count as a failure.
    int result = app::kResultInvalid;
    {
        WaitCursor wait;
        ui_->textPreviewButton->setEnabled(false);
        if (manager && engine_) {
            result = manager->OpenDevice();
            if (result == app::kResultOk) {
                manager->RouteToDisplay(true);
                // The display is initialized before either test, and again after the self-test.
                engine_->InitializeDisplay();
                if (mode == kTextPreview) {
                    // For each mode, the test command's own result decides the outcome; the second
                    // initialization's result is not checked.
                    result = engine_->DisplayText(kPreviewText, false);
                } else {
                    result = engine_->ExecuteSelfTest();
                    engine_->InitializeDisplay();
                }
                manager->RouteToDisplay(false);
            }
        }
        ui_->textPreviewButton->setEnabled(true);
    }
    // The report comes after the inner scope ends, so the cursor is normal and the button enabled
    // again before the message box shows.
    if (result != app::kResultOk)
        reportFailure();
    return result;
}

int COperationCheckView::RunSlideshowTest(bool start)
{
    app::IQVRManager *manager = displayManager();
    int result = app::kResultInvalid;
    {
        WaitCursor wait;
        if (manager && engine_) {
            result = manager->OpenDevice();
            if (result == app::kResultOk) {
                // Only the connection counts: a slideshow command the display does not take shows
                // nothing.
                manager->RouteToDisplay(true);
                engine_->InitializeDisplay();
                engine_->SetSlideshowRunning(start);
                manager->RouteToDisplay(false);
            }
        }
    }
    if (result != app::kResultOk)
        reportFailure();
    return result;
}

void COperationCheckView::reportFailure()
{
    std::u16string text;
    texts().GetMessageLines(kOperationCheckFailedText, text);
    if (messageBox())
        messageBox()->ShowMessage(this, shell::kMsgWarning, text);
}

int COperationCheckViewCtrl::QueryInfo(unsigned what, void *out)
{
    switch (what) {
    case kQueryTitle:
        return CFormViewCtrl::QueryInfo(what, out);
    case kQuerySupported: {
        shell::IModelInfo *model = view() ? view()->modelInfo() : nullptr;
        // The value text is read only to learn whether the support key exists; its content is not
        // used.
        char val[256];
        return model && model->GetValueText(kOperationCheckSupportKey, val, sizeof val, nullptr, 0)
                   ? kPageAnswered
                   : kPageNotAnswered;
    }
    default:
        return kPageNotAnswered;
    }
}

} // namespace qvr::pages
