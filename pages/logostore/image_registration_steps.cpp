/*
 * The save's steps for the image registration page: erase through DeleteAllNvImages, then register
 * each picture under a two-byte key.
 */
#include "pages/logostore/image_registration_steps.h"

#include "app/engine/result_codes.h"

namespace qvr::logostore {

int ImageRegistrationSteps::erase()
{
    return engine().DeleteAllNvImages();
}

int ImageRegistrationSteps::registerPicture(std::size_t, const imaging::ImageEntry &entry, const app::ByteVector &bytes)
{
    // With fewer than two key code characters there is no key, so the step returns the invalid
    // result and nothing is sent.
    if (entry.keyCode.size() < 2)
        return app::kResultInvalid;
    const app::ImageKey key = {static_cast<std::uint8_t>(entry.keyCode[0]), static_cast<std::uint8_t>(entry.keyCode[1])};
    return engine().RegisterNvImage(key, bytes);
}

} // namespace qvr::logostore
