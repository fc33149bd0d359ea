// Decoding of PNG and JPEG pictures and encoding of the 8-bit RGBA PNG files the display takes.
#pragma once

#include <cstdint>
#include <vector>

#include <QImage>

#include "pages/imaging/image_entry.h"
#include "pages/imaging/png_encoder.h"
#include "pages/imaging/prepare_result.h"

namespace qvr::imaging {

/* The most pixels a picture may have to be prepared (a 48-megapixel photograph passes). */
inline constexpr std::int64_t kMaxPicturePixels = 50'000'000;

/* Decodes a PNG or JPEG file's bytes (told apart by their signatures, never by a name) into an
 * sRGB picture: Format_RGB32 when it has no alpha channel, else Format_ARGB32 (not
 * premultiplied). NotAPicture for any other or damaged data, SourceTooLarge above
 * kMaxPicturePixels. */
PrepareResult decodePicture(const std::vector<std::uint8_t> &bytes, QImage &picture);

/* A decoded picture drawn at the given size (smoothed, a bilinear-class filter) onto a canvas of
 * white at alpha 0, as 8-bit RGBA PNG bytes compressed as asked; the picture's own size when size
 * is empty. */
PrepareResult encodeOnCanvas(const QImage &picture, PixelSize size, PngCompression compression,
                             std::vector<std::uint8_t> &png);

} // namespace qvr::imaging
