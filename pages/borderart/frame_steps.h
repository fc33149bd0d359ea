// The background frame page's batch save steps: erase the display's frame, then register each
// listed picture under the frame's one key (the last one stays).
#pragma once

#include "pages/imaging/picture_batch_steps.h"

namespace qvr::shell {
class IModelInfo;
}

namespace qvr::borderart {

/* How many frames the model keeps ("BackgroundFrame/Max", 1 when absent). */
std::int32_t frameCountLimit(shell::IModelInfo &model);

class FrameSteps final : public imaging::PictureBatchSteps {
public:
    using PictureBatchSteps::PictureBatchSteps;

private:
    int erase() override;
    int registerPicture(std::size_t index, const imaging::ImageEntry &entry, const app::ByteVector &bytes) override;
};

} // namespace qvr::borderart
