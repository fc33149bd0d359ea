// A page library built only for the tests: one page with an edit, a combo box and a list bound to
// the "TestPage" language section. It refuses to be left while it holds unsaved edits, reports its
// edits as unsaved changes, and answers the image-memory query with a fixed size.
#include "lang/lang_binding.h"
#include "lang/localize_manager.h"
#include "pages/common/common_form_view.h"
#include "pages/common/form_view_ctrl.h"
#include "pages/common/page_export.h"
#include "ui_test_page_view.h"

#include <cstdint>
#include <memory>

namespace {

constexpr std::int32_t kTestPageImageBytes = 1234;
constexpr std::uint32_t kTestPageChangeBit = 0x4;

class CTestPageView : public qvr::pages::CCommonFormView {
public:
    CTestPageView() : ui_(std::make_unique<Ui::CTestPageView>()) { ui_->setupUi(this); }

    void OnInitialUpdate() override
    {
        CCommonFormView::OnInitialUpdate();
        if (localizer())
            localizer()->LoadTexts("TestPage", texts());
        qvr::lang::ApplyCaptions(texts(), this);
        qvr::lang::ApplyComboItems(texts(), this);
        qvr::lang::ApplyListColumns(texts(), this);
        connect(ui_->nameEdit, &QLineEdit::textEdited, this, [this] {
            edited_ = true;
            NotifyPageChanged();
        });
    }

    bool CanLeavePage() override { return !edited_; }

private:
    std::unique_ptr<Ui::CTestPageView> ui_;
    bool edited_ = false;
};

class CTestPageViewCtrl : public qvr::pages::CFormViewCtrl {
public:
    CTestPageViewCtrl() { SetChangeBits(kTestPageChangeBit); }

    void CreatePageView() override { SetView(new CTestPageView); }
    int GetMenuTitle(char16_t *buffer) override { return GetMenuTitleFromQuery(buffer); }
    void OnPageShown() override
    {
        if (view())
            view()->RefreshPage();
    }
    int QueryInfo(unsigned what, void *out) override
    {
        switch (what) {
        case qvr::pages::kQueryImageMemory:
            if (!out)
                return qvr::pages::kPageNotAnswered;
            *static_cast<std::int32_t *>(out) = kTestPageImageBytes;
            return qvr::pages::kPageAnswered;
        case qvr::pages::kQueryTakesPartInSave:
            return qvr::pages::kPageAnswered;
        default:
            return CFormViewCtrl::QueryInfo(what, out);
        }
    }
};

} // namespace

QVR_PAGE_LIBRARY(CTestPageViewCtrl)
