// A page built only for the tests: one page with an edit, a combo box and a list bound to the
// "TestPage" language section. It refuses to be left while it holds unsaved edits, reports its edits
// as unsaved changes, and answers the image-memory query with a fixed size. libTestPage.so exports
// it; the tests also create it directly, one fresh page per test.
#pragma once

#include "pages/common/common_form_view.h"
#include "pages/common/form_view_ctrl.h"
#include "pages/common/page_change_bits.h"

#include <cstdint>
#include <memory>

namespace Ui {
class CTestPageView;
}

namespace qvr::test {

inline constexpr std::int32_t kTestPageImageBytes = 1234;
inline constexpr std::uint32_t kTestPageChangeBit = pages::kFirstFreeChangeBit;

class CTestPageView : public pages::CCommonFormView {
public:
    CTestPageView();
    ~CTestPageView() override;

    void OnInitialUpdate() override;
    bool CanLeavePage() override { return !edited_; }

private:
    std::unique_ptr<Ui::CTestPageView> ui_;
    bool edited_ = false;
};

class CTestPageViewCtrl : public pages::CFormViewCtrl {
public:
    CTestPageViewCtrl() { SetChangeBits(kTestPageChangeBit); }

    void CreatePageView() override { SetView(new CTestPageView); }
    int GetMenuTitle(char16_t *buffer) override { return GetMenuTitleFromQuery(buffer); }
    int QueryInfo(unsigned what, void *out) override;
};

} // namespace qvr::test
