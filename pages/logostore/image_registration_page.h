// The image registration page (libLogoStorePage.so): the pictures the display keeps under
// two-letter key codes. On top of the shared picture list it shows each picture's key code, edits
// it in the key code edit dialog, previews the images the display holds and erases them all.
#pragma once

#include "pages/common/page_change_bits.h"
#include "pages/imaging/view/picture_page.h"

#include <cstdint>
#include <memory>

namespace Ui {
class CImageRegistrationView;
}

namespace qvr::pages {

inline constexpr const char *kImageRegistrationSection = "MenuImgReg";
inline constexpr const char *kImageRegistrationSupportKey = "ImageRegistration/support";

class CImageRegistrationView : public CPictureListView {
    Q_OBJECT
public:
    // Texts of the page's section.
    static constexpr std::int32_t kPreviewTitleCaption = 1008;
    static constexpr std::int32_t kEraseQuestionString = 1000;
    static constexpr std::int32_t kEraseQuestionEndString = 200;
    // How long the display may take to erase its images and start again.
    static constexpr int kEraseTimeoutMs = 150000;

    explicit CImageRegistrationView(imaging::PictureList &pictures);
    ~CImageRegistrationView() override;

    /* Without a device (file mode) the display buttons are hidden. */
    void OnInitialUpdate() override;

    /* The preview dialog stepping through the display's images. */
    void PreviewOnDisplay();

protected:
    int runEditDialog(const imaging::ImageEditRequest &request) override;
    QStringList rowTexts(const imaging::ImageEntry &entry) const override;

private:
    std::unique_ptr<Ui::CImageRegistrationView> ui_;
};

class CImageRegistrationViewCtrl : public CPictureViewCtrl {
public:
    CImageRegistrationViewCtrl();

    void CreatePageView() override;
    /* Besides the shared queries: 24, the save's further notice, while the list holds pictures. */
    int QueryInfo(unsigned what, void *out) override;

protected:
    std::unique_ptr<app::IBatchStepHandler> makeSteps(app::IQVREngine &engine) override;
};

} // namespace qvr::pages
