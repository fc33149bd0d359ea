// The slideshow page (libCarouselPage.so): the pictures the display shows one after another, in
// list order, and its two settings, automatic play and the interval. On top of the shared picture
// list it moves pictures up and down, keeps the settings as plain data for the save's settings
// step, and erases the display's slideshow.
#pragma once

#include "pages/carousel/slideshow_steps.h"
#include "pages/common/page_change_bits.h"
#include "pages/imaging/view/picture_page.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace Ui {
class CSlideShowView;
}

namespace qvr::pages {

inline constexpr const char *kSlideShowSection = "MenuSlideShow";
inline constexpr const char *kSlideShowSupportKey = "Slideshow/support";

/* The settings as the page holds them for the save: written only when switched on. */
struct SlideshowSettingsState {
    bool enabled = false;
    carousel::SlideshowSettings values;
    std::optional<carousel::SlideshowSettings> toWrite() const
    {
        return enabled ? std::optional<carousel::SlideshowSettings>(values) : std::nullopt;
    }
};

class CSlideShowView : public CPictureListView {
    Q_OBJECT
public:
    // Texts of the page's section: the question before erasing, the move buttons' names.
    static constexpr std::int32_t kEraseQuestionMessage = 1000;
    static constexpr std::int32_t kMoveUpString = 1004;
    static constexpr std::int32_t kMoveDownString = 1005;
    // How long the display may take to erase its slideshow and start again.
    static constexpr int kEraseTimeoutMs = 60000;

    /* pictures and settings must outlive the view. */
    CSlideShowView(imaging::PictureList &pictures, SlideshowSettingsState &settings);
    ~CSlideShowView() override;

    /* The settings off, automatic play on, the interval 3; without a device (file mode) the erase
     * button is hidden. */
    void OnInitialUpdate() override;

    /* The selected picture one place up or down. */
    void MoveSelectedUp();
    void MoveSelectedDown();

protected:
    void updateButtons() override;

private:
    /* Moves the picture at row one place up (its rows follow); selects it. */
    void moveUp(int row);
    void settingsSwitched(bool on);
    void intervalTyped();

    std::unique_ptr<Ui::CSlideShowView> ui_;
    SlideshowSettingsState &settings_;
};

class CSlideShowViewCtrl : public CPictureViewCtrl {
public:
    CSlideShowViewCtrl();

    void CreatePageView() override;

    const SlideshowSettingsState &settings() const { return settings_; }

protected:
    /* The list holds pictures or the settings are switched on. */
    bool hasDataToSave() const override;
    std::unique_ptr<app::IBatchStepHandler> makeSteps(app::IQVREngine &engine) override;

private:
    SlideshowSettingsState settings_;
};

} // namespace qvr::pages
