/*
 * Builds the test page's view from its designer form, fills its captions, combo items and list
 * columns from the "TestPage" texts, and marks the page edited on each typed name. The controller
 * answers the image-memory and save queries itself and passes every other query to its base.
 */
#include "tests/test_page/test_page.h"

#include "lang/lang_binding.h"
#include "lang/localize_manager.h"
#include "ui_test_page_view.h"

namespace qvr::test {

CTestPageView::CTestPageView() : ui_(std::make_unique<Ui::CTestPageView>()) { ui_->setupUi(this); }

CTestPageView::~CTestPageView() = default;

void CTestPageView::OnInitialUpdate()
{
    CCommonFormView::OnInitialUpdate();
    if (localizer())
        localizer()->LoadTexts("TestPage", texts());
    lang::ApplyCaptions(texts(), this);
    lang::ApplyComboItems(texts(), this);
    lang::ApplyListColumns(texts(), this);
    connect(ui_->nameEdit, &QLineEdit::textEdited, this, [this] {
        edited_ = true;
        NotifyPageChanged();
    });
}

int CTestPageViewCtrl::QueryInfo(unsigned what, void *out)
{
    switch (what) {
    case pages::kQueryImageMemory:
        // With no output pointer, the size query goes unanswered.
        if (!out)
            return pages::kPageNotAnswered;
        *static_cast<std::int32_t *>(out) = kTestPageImageBytes;
        return pages::kPageAnswered;
    case pages::kQueryTakesPartInSave:
        return pages::kPageAnswered;
    default:
        return CFormViewCtrl::QueryInfo(what, out);
    }
}

} // namespace qvr::test
