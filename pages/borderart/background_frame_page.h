// The background frame page (libBorderArtPage.so): the picture the display shows behind its text.
// On top of the shared picture list it chooses one PNG file at a time, holds at most the model's
// number of frames, and erases the frame the display keeps.
#pragma once

#include "pages/common/page_change_bits.h"
#include "pages/imaging/view/picture_page.h"

#include <cstdint>
#include <memory>

namespace Ui {
class CBackgroundFrameView;
}

namespace qvr::pages {

inline constexpr const char *kBackgroundFrameSection = "MenuBackgroundFrame";
inline constexpr const char *kBackgroundFrameSupportKey = "BackgroundFrame/support";

class CBackgroundFrameView : public CPictureListView {
    Q_OBJECT
public:
    // Texts of the page's section: the question before erasing, and the note under the list.
    static constexpr std::int32_t kEraseQuestionMessage = 1000;
    static constexpr std::int32_t kNoteMessage = 1009;

    explicit CBackgroundFrameView(imaging::PictureList &pictures);
    ~CBackgroundFrameView() override;

    /* The note; without a device (file mode) the erase button is hidden. */
    void OnInitialUpdate() override;

protected:
    /* One PNG file. */
    bool chooseFiles(QStringList &files) override;

private:
    std::unique_ptr<Ui::CBackgroundFrameView> ui_;
};

class CBackgroundFrameViewCtrl : public CPictureViewCtrl {
public:
    CBackgroundFrameViewCtrl();

    void CreatePageView() override;

protected:
    std::unique_ptr<app::IBatchStepHandler> makeSteps(app::IQVREngine &engine) override;
};

} // namespace qvr::pages
