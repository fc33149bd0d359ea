#include "pages/imaging/picture_codec.h"

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QImageReader>
#include <QImageWriter>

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

/* The picture on a fresh canvas of white at alpha 0: fully transparent pixels stay canvas white,
 * every other pixel is the picture's own (what drawing it over an empty canvas gives). The canvas
 * carries no colour profile or text of the source, so the PNG holds the pixels only. */
QImage onCanvas(const QImage &picture)
{
    QImage canvas(picture.size(), QImage::Format_ARGB32);
    if (canvas.isNull())
        return canvas;
    for (int y = 0; y < picture.height(); ++y) {
        const auto *from = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        auto *to = reinterpret_cast<QRgb *>(canvas.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            to[x] = qAlpha(from[x]) == 0 ? qRgba(255, 255, 255, 0) : from[x];
    }
    return canvas;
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
    picture = decoded.convertToFormat(QImage::Format_ARGB32);
    if (picture.isNull())
        return PrepareResult::NotAPicture;
    // Pixels are kept in sRGB, the space the display shows them in.
    const QColorSpace space = picture.colorSpace();
    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb))
        picture.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    return PrepareResult::Ok;
}

PrepareResult encodeOnCanvas(const QImage &picture, PixelSize size, std::vector<std::uint8_t> &png)
{
    png.clear();
    if (picture.isNull())
        return PrepareResult::NotAPicture;
    const QSize target = size.width <= 0 || size.height <= 0 ? picture.size() : QSize(size.width, size.height);
    if (tooManyPixels(target))
        return PrepareResult::SourceTooLarge;
    const QImage drawn = target == picture.size()
                             ? picture.convertToFormat(QImage::Format_ARGB32)
                             : picture.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                   .convertToFormat(QImage::Format_ARGB32);
    const QImage canvas = onCanvas(drawn);
    if (canvas.isNull())
        return PrepareResult::SourceTooLarge;

    QByteArray encoded;
    QBuffer buffer(&encoded);
    if (!buffer.open(QIODevice::WriteOnly))
        return PrepareResult::WorkFolderUnusable;
    QImageWriter writer(&buffer, "png");
    if (!writer.write(canvas))
        return PrepareResult::WorkFolderUnusable;
    png.assign(encoded.begin(), encoded.end());
    return PrepareResult::Ok;
}

} // namespace qvr::imaging
