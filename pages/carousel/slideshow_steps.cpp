/*
 * Slideshow save steps: erase deletes every slideshow picture, each listed picture registers under
 * its list position, and the settings step writes automatic play, then the interval.
 */
#include "pages/carousel/slideshow_steps.h"

#include "app/engine/result_codes.h"
#include "pages/imaging/model_limits.h"

#include <algorithm>

namespace qvr::carousel {

std::int32_t slideshowPictureLimit(shell::IModelInfo &model)
{
    // The model's limit is capped at 100.
    return std::min(kMaxSlideshowPictures, imaging::readPictureCountLimit(model, "Slideshow/Max"));
}

SlideshowSteps::SlideshowSteps(app::IQVREngine &engine, const imaging::WorkFolder &folder,
                               const std::vector<imaging::ImageEntry> &entries, std::optional<SlideshowSettings> settings)
    : PictureBatchSteps(engine, folder, entries), settings_(settings)
{
}

int SlideshowSteps::erase()
{
    return engine().DeleteAllSlideshowImages();
}

int SlideshowSteps::registerPicture(std::size_t index, const imaging::ImageEntry &, const app::ByteVector &bytes)
{
    // Positions 100 and up get kResultInvalid and never reach the engine, whose index is one byte.
    if (index >= static_cast<std::size_t>(kMaxSlideshowPictures))
        return app::kResultInvalid;
    return engine().RegisterSlideshowImage(static_cast<std::uint8_t>(index), bytes);
}

int SlideshowSteps::settingsStep()
{
    if (!settings_)
        return app::kStepNothingToDo;
    const int result = engine().SetSlideshowRunning(settings_->autoplay);
    if (result != app::kResultOk)
        return result;
    // Reached only after the autoplay write succeeded; the interval is clamped to 1..51 once more
    // before it is written.
    return engine().SetSlideshowInterval(std::clamp(settings_->interval, kMinInterval, kMaxInterval));
}

} // namespace qvr::carousel
