#include "pages/imaging/picture_codec.h"

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QImageReader>

#include "pages/common/file_util.h"

namespace qvr::imaging {

namespace {

/* A JPEG file starts with the start-of-image marker followed by another marker. */
bool hasJpegSignature(const std::vector<std::uint8_t> &bytes)
{
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

bool tooManyPixels(QSize size)
{
    return static_cast<std::int64_t>(size.width()) * size.height() > kMaxPicturePixels;
}

} // namespace

PrepareResult decodePicture(const std::vector<std::uint8_t> &bytes, QImage &picture)
{
    picture = QImage();
    QByteArray format;
    if (pages::hasPngSignature(bytes))
        format = "png";
    else if (hasJpegSignature(bytes))
        format = "jpeg";
    else
        return PrepareResult::NotAPicture;

    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char *>(bytes.data()),
                                                    static_cast<qsizetype>(bytes.size()));
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly))
        return PrepareResult::NotAPicture;
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    // Room for the bound above at up to eight bytes a pixel (16-bit PNG); the limit is in megabytes.
    reader.setAllocationLimit(static_cast<int>(kMaxPicturePixels * 8 / (1024 * 1024) + 1));
    const QSize announced = reader.size();
    if (announced.isValid() && tooManyPixels(announced))
        return PrepareResult::SourceTooLarge;
    QImage decoded;
    if (!reader.read(&decoded) || decoded.isNull())
        return PrepareResult::NotAPicture;
    if (tooManyPixels(decoded.size()))
        return PrepareResult::SourceTooLarge;
    const QImage::Format kept = decoded.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    picture = decoded.format() == kept ? std::move(decoded) : decoded.convertToFormat(kept);
    if (picture.isNull())
        return PrepareResult::NotAPicture;
    // Pixels are kept in sRGB, the space the display shows them in.
    const QColorSpace space = picture.colorSpace();
    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb))
        picture.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    return PrepareResult::Ok;
}

PrepareResult encodeOnCanvas(const QImage &picture, PixelSize size, PngCompression compression,
                             std::vector<std::uint8_t> &png)
{
    png.clear();
    if (picture.isNull())
        return PrepareResult::NotAPicture;
    const QSize target = size.width <= 0 || size.height <= 0 ? picture.size() : QSize(size.width, size.height);
    if (tooManyPixels(target))
        return PrepareResult::SourceTooLarge;
    // Smooth scaling of a picture with alpha gives premultiplied pixels; the encoder takes straight
    // ones.
    QImage scaled;
    if (target != picture.size()) {
        scaled = picture.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (scaled.format() != QImage::Format_RGB32)
            scaled = std::move(scaled).convertToFormat(QImage::Format_ARGB32);
        if (scaled.isNull())
            return PrepareResult::SourceTooLarge;
    }
    // Memory for the rows and the PNG is all an encoder can run out of.
    return encodePng(scaled.isNull() ? picture : scaled, compression, png) ? PrepareResult::Ok
                                                                           : PrepareResult::SourceTooLarge;
}

} // namespace qvr::imaging
