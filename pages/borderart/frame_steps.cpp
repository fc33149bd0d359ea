#include "pages/borderart/frame_steps.h"

namespace qvr::borderart {

int FrameSteps::erase()
{
    return engine().DeleteBackgroundFrame();
}

int FrameSteps::registerPicture(std::size_t, const imaging::ImageEntry &, const app::ByteVector &bytes)
{
    return engine().RegisterBackgroundFrame(bytes);
}

} // namespace qvr::borderart
