/*
 * Background frame save steps: the limit comes from the model's "BackgroundFrame/Max" entry, and
 * every picture registers under one frame key, whatever its index.
 */
#include "pages/borderart/frame_steps.h"

#include "pages/imaging/model_limits.h"

namespace qvr::borderart {

std::int32_t frameCountLimit(shell::IModelInfo &model)
{
    return imaging::readPictureCountLimit(model, "BackgroundFrame/Max");
}

int FrameSteps::erase()
{
    return engine().DeleteBackgroundFrame();
}

int FrameSteps::registerPicture(std::size_t, const imaging::ImageEntry &, const app::ByteVector &bytes)
{
    return engine().RegisterBackgroundFrame(bytes);
}

} // namespace qvr::borderart
