// What the model information says about pictures: the largest resolution, the layouts, the
// picture memory and how many pictures a kind may hold; and the check of a set of pictures
// against them.
#pragma once

#include <cstdint>
#include <span>

#include "pages/imaging/image_entry.h"
#include "pages/imaging/prepare_result.h"

namespace qvr::shell {
class IModelInfo;
}

namespace qvr::imaging {

/* The largest allowed long and short side of a picture. */
struct MaxResolution {
    std::int32_t longSide = 0;
    std::int32_t shortSide = 0;
};

/* "QV/ImageFile/MaxResolution": val the long side, opt the short side; 0 where absent. */
MaxResolution readMaxResolution(shell::IModelInfo &model);

/* "ImageRegistration/edit/layout<number>": val the width, opt the height; 0 where absent. */
PixelSize readLayout(shell::IModelInfo &model, int layoutNumber);

/* "QV/ImageFile/MaxTotalFileSize": the picture memory in bytes, 0 when absent. */
std::int64_t readMemoryLimit(shell::IModelInfo &model);

/* The largest number of pictures under a key such as "Slideshow/Max" or "BackgroundFrame/Max":
 * its value when the key is present, else 1. */
std::int32_t readPictureCountLimit(shell::IModelInfo &model, const char *keyPath);

/* Whether a picture is larger than allowed: a picture at least as wide as tall is measured with
 * its width against the long side, a taller one with its height. */
bool exceedsMaxResolution(PixelSize picture, MaxResolution limit);

/* Bytes of the entries' registered files. */
std::int64_t totalFileSize(std::span<const ImageEntry> entries);

/* Whether the entries may be stored together with bytesElsewhere already used by other pictures:
 * TooManyPictures above maxPictures (a negative maxPictures sets no count limit),
 * OverMemoryLimit when the bytes add up to more than memoryLimit, else Ok. */
PrepareResult checkPictureLimits(std::span<const ImageEntry> entries, std::int64_t bytesElsewhere,
                                 std::int64_t memoryLimit, std::int32_t maxPictures);

} // namespace qvr::imaging
