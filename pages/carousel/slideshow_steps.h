// The slideshow page's batch save steps: erase the display's slideshow pictures, register each
// listed picture under its position, and write the slideshow settings when they are switched on.
#pragma once

#include "pages/imaging/picture_batch_steps.h"

#include <cstdint>
#include <optional>

namespace qvr::shell {
class IModelInfo;
}

namespace qvr::carousel {

/* The slideshow settings: automatic play and the switching interval (1..51, five seconds each). */
struct SlideshowSettings {
    bool autoplay = true;
    std::uint8_t interval = 3;
};

inline constexpr std::uint8_t kMinInterval = 1;
inline constexpr std::uint8_t kMaxInterval = 51;

/* The largest slideshow written, whatever the model allows: a picture's key is made of the first
 * two digits of its position, so positions from 100 on would repeat the keys of 10 to 25. */
inline constexpr std::int32_t kMaxSlideshowPictures = 100;

/* How many pictures the model's slideshow holds ("Slideshow/Max", 1 when absent), at most
 * kMaxSlideshowPictures. */
std::int32_t slideshowPictureLimit(shell::IModelInfo &model);

class SlideshowSteps final : public imaging::PictureBatchSteps {
public:
    /* Without settings, step 20 has nothing to do. */
    SlideshowSteps(app::IQVREngine &engine, const imaging::WorkFolder &folder,
                   const std::vector<imaging::ImageEntry> &entries, std::optional<SlideshowSettings> settings);

private:
    int erase() override;
    int registerPicture(std::size_t index, const imaging::ImageEntry &entry, const app::ByteVector &bytes) override;
    int settingsStep() override;

    std::optional<SlideshowSettings> settings_;
};

} // namespace qvr::carousel
