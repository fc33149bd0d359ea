// The operation check page (libSelfTestPage.so): shows a test text on the display, runs its
// self-test, and starts or stops its slideshow. Each action opens the device through the display
// manager, routes a printer's output to the display around its commands, and reports a failure with
// a message. The page takes no part in the save, so it disables the Save command while it is shown.
#pragma once

#include "pages/common/common_form_view.h"
#include "pages/common/form_view_ctrl.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Ui {
class COperationCheckView;
}
namespace qvr::app {
class IQVREngine;
}

namespace qvr::pages {

/* The page's language section, its title and its failure message. */
inline constexpr const char *kOperationCheckSection = "MenuOperationCheck";
inline constexpr std::int32_t kOperationCheckFailedText = 1;
/* The model information key whose presence offers the page. */
inline constexpr const char *kOperationCheckSupportKey = "OperationCheck/support";
/* What the text preview shows: the capital letters and the digits. */
inline constexpr const char *kPreviewText = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

class COperationCheckView : public CCommonFormView {
    Q_OBJECT
public:
    enum DisplayTestMode { kTextPreview = 1, kSelfTest = 2 };

    COperationCheckView();
    ~COperationCheckView() override;

    void OnInitialUpdate() override;
    /* Asks the main window to disable its Save command. */
    void RefreshPage() override;

    /* The buttons' actions: the result that decided (1 when it worked); a failure was reported. */
    int RunDisplayTest(DisplayTestMode mode);
    int RunSlideshowTest(bool start);

private:
    void reportFailure();

    std::unique_ptr<Ui::COperationCheckView> ui_;
    app::IQVREngine *engine_ = nullptr;
};

class COperationCheckViewCtrl : public CFormViewCtrl {
public:
    void CreatePageView() override { SetView(new COperationCheckView); }
    int GetMenuTitle(char16_t *buffer) override { return GetMenuTitleFromQuery(buffer); }
    /* 1 title; 6 the model's support key; every other code (the save's among them) -1102. */
    int QueryInfo(unsigned what, void *out) override;
};

} // namespace qvr::pages
