// The PNG writer of the pictures the display takes: 8-bit RGBA, every pixel of alpha 0 stored as
// white at alpha 0 (the canvas the picture is drawn on), compressed with zlib's deflate.
#pragma once

#include <cstdint>
#include <vector>

#include <QImage>

#include "pages/imaging/work_folder.h"

namespace qvr::imaging {

enum class PngCompression {
    /* For a work copy that is only ever rendered from: rows unfiltered in stored deflate blocks
     * while the file stays within the work folder's read bound, else Huffman coding of
     * Sub-filtered rows. Costs little more than copying the pixels. */
    Fast,
    /* For a picture the display is sent: three zlib trials (Huffman coding alone and level 9
     * deflate, over adaptively filtered rows; level 9 over unfiltered rows) made on a band of rows,
     * then the whole picture with the cheapest of those within about 1.6 % of the band's best. */
    Small,
};

/* The picture, in Format_RGB32 or Format_ARGB32 (not premultiplied), as PNG bytes handed to the
 * sink as they are made (the picture data in IDAT chunks of 1 MiB, the last one shorter). False
 * when the picture is empty or in another format, memory runs out, or the sink refuses. */
bool encodePng(const QImage &picture, PngCompression compression, const ByteSink &sink);
/* The same bytes collected in png. */
bool encodePng(const QImage &picture, PngCompression compression, std::vector<std::uint8_t> &png);

} // namespace qvr::imaging
