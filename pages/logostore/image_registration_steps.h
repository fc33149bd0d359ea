// The image registration page's batch save steps: erase the display's registered images, then
// register each listed picture under its key code.
#pragma once

#include "pages/imaging/picture_batch_steps.h"

namespace qvr::logostore {

class ImageRegistrationSteps final : public imaging::PictureBatchSteps {
public:
    using PictureBatchSteps::PictureBatchSteps;

private:
    int erase() override;
    int registerPicture(std::size_t index, const imaging::ImageEntry &entry, const app::ByteVector &bytes) override;
};

} // namespace qvr::logostore
