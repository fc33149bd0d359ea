#include "pages/imaging/png_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <future>
#include <limits>
#include <new>

#include <zlib.h>

#include "pages/imaging/work_folder.h"

namespace qvr::imaging {

namespace {

constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::size_t kPixelBytes = 4;
// Larger pictures choose their trial on a band of about a sixteenth of their rows, within these
// bounds; smaller ones are compressed whole in every trial.
constexpr std::size_t kMinBandBytes = 32 * 1024;
constexpr std::size_t kMaxBandBytes = 128 * 1024;
// Trials within this part of the best on the band (1/64, about 1.6 %) count as equal to it, and
// the cheapest of them is taken.
constexpr int kTieShift = 6;
// The picture data goes into IDAT chunks of this many bytes, the last one shorter.
constexpr std::size_t kIdatBytes = 1024 * 1024;
// Streams of at least this many bytes are compressed in two halves at once.
constexpr std::size_t kSplitBytes = 256 * 1024;

enum Filter : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };
enum class Filtering { None, Adaptive };

struct Trial {
    Filtering filtering;
    int strategy;
};

// Huffman coding alone suits noisy photographs, level 9 deflate over unfiltered rows drawings with
// large areas of one colour, and over adaptively filtered rows smoother photographs; cheapest
// first.
constexpr Trial kTrials[] = {
    {Filtering::Adaptive, Z_HUFFMAN_ONLY},
    {Filtering::None, Z_DEFAULT_STRATEGY},
    {Filtering::Adaptive, Z_FILTERED},
};

void putBig32(std::uint8_t *to, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        to[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

/* PNG chunks handed to a sink. */
class ChunkWriter {
public:
    explicit ChunkWriter(const ByteSink &sink) : sink_(sink) {}

    bool signature() { return sink_(kSignature, sizeof kSignature); }

    bool chunk(const char (&type)[5], const std::uint8_t *data, std::size_t length)
    {
        std::uint8_t head[8];
        putBig32(head, static_cast<std::uint32_t>(length));
        std::memcpy(head + 4, type, 4);
        // crc32_z of a null buffer would restart the CRC rather than pass it on.
        uLong sum = crc32_z(0, head + 4, 4);
        if (length > 0)
            sum = crc32_z(sum, data, length);
        std::uint8_t crc[4];
        putBig32(crc, static_cast<std::uint32_t>(sum));
        return sink_(head, sizeof head) && (length == 0 || sink_(data, length)) && sink_(crc, sizeof crc);
    }

    /* Compressed picture data as IDAT chunks of kIdatBytes, the last one shorter. */
    bool data(const std::uint8_t *bytes, std::size_t length)
    {
        for (std::size_t at = 0; at < length; at += kIdatBytes) {
            if (!chunk("IDAT", bytes + at, std::min(kIdatBytes, length - at)))
                return false;
        }
        return true;
    }

private:
    const ByteSink &sink_;
};

/* One row as R, G, B, A bytes on the canvas: a pixel of alpha 0 becomes white at alpha 0, any
 * other is the picture's own (drawing it over an empty canvas gives the same). */
void canvasRow(const QImage &picture, int y, std::uint8_t *to)
{
    const auto *from = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
    const int width = picture.width();
    for (int x = 0; x < width; ++x) {
        const QRgb pixel = from[x];
        // 0xAARRGGBB to 0xAABBGGRR, whose bytes in little-endian order are R, G, B, A.
        const std::uint32_t rgba = (pixel & 0xFF00FF00u) | ((pixel >> 16) & 0xFFu) | ((pixel & 0xFFu) << 16);
        const std::uint32_t value = (pixel >> 24) == 0 ? 0x00FFFFFFu : rgba;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(to + 4 * x, &value, 4);
        } else {
            for (int i = 0; i < 4; ++i)
                to[4 * x + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }
}

int paethPredictor(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

/* The row filtered against the row above it (prior, zeros above the first row), with the filter
 * type byte first. */
void filterRow(Filter filter, const std::uint8_t *row, const std::uint8_t *prior, std::size_t length,
               std::uint8_t *out)
{
    out[0] = filter;
    std::uint8_t *to = out + 1;
    const std::size_t lead = std::min(kPixelBytes, length);
    switch (filter) {
    case kNone: std::memcpy(to, row, length); break;
    case kSub:
        std::memcpy(to, row, lead);
        for (std::size_t i = lead; i < length; ++i)
            to[i] = static_cast<std::uint8_t>(row[i] - row[i - kPixelBytes]);
        break;
    case kUp:
        for (std::size_t i = 0; i < length; ++i)
            to[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
        break;
    case kAverage:
        for (std::size_t i = 0; i < lead; ++i)
            to[i] = static_cast<std::uint8_t>(row[i] - (prior[i] >> 1));
        for (std::size_t i = lead; i < length; ++i)
            to[i] = static_cast<std::uint8_t>(row[i] - ((row[i - kPixelBytes] + prior[i]) >> 1));
        break;
    case kPaeth:
        for (std::size_t i = 0; i < lead; ++i)
            to[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
        for (std::size_t i = lead; i < length; ++i)
            to[i] = static_cast<std::uint8_t>(
                row[i] - paethPredictor(row[i - kPixelBytes], prior[i], prior[i - kPixelBytes]));
        break;
    }
}

/* The sum of the filtered bytes read as signed magnitudes; the smallest marks the filter that
 * leaves the least to code (libpng's heuristic). */
std::uint64_t filteredCost(const std::uint8_t *filtered, std::size_t length)
{
    std::uint64_t sum = 0;
    for (std::size_t i = 1; i <= length; ++i)
        sum += filtered[i] < 128 ? filtered[i] : 256 - filtered[i];
    return sum;
}

/* The rows first .. first + count - 1 of the picture on the canvas, each filtered and led by its
 * filter type byte, appended to out. */
void appendFilteredRows(const QImage &picture, Filtering filtering, int first, int count,
                        std::vector<std::uint8_t> &out)
{
    const std::size_t length = kPixelBytes * static_cast<std::size_t>(picture.width());
    std::vector<std::uint8_t> row(length), prior(length, 0);
    std::array<std::vector<std::uint8_t>, 5> candidates;
    for (auto &candidate : candidates)
        candidate.resize(length + 1);
    out.reserve(out.size() + (length + 1) * static_cast<std::size_t>(count));
    if (first > 0)
        canvasRow(picture, first - 1, prior.data());
    for (int y = first; y < first + count; ++y) {
        canvasRow(picture, y, row.data());
        const std::size_t at = out.size();
        out.resize(at + length + 1);
        if (filtering == Filtering::None) {
            filterRow(kNone, row.data(), prior.data(), length, out.data() + at);
        } else {
            Filter best = kNone;
            std::uint64_t bestCost = std::numeric_limits<std::uint64_t>::max();
            for (Filter filter : {kNone, kSub, kUp, kAverage, kPaeth}) {
                filterRow(filter, row.data(), prior.data(), length, candidates[filter].data());
                const std::uint64_t cost = filteredCost(candidates[filter].data(), length);
                if (cost < bestCost) {
                    bestCost = cost;
                    best = filter;
                }
            }
            std::memcpy(out.data() + at, candidates[best].data(), length + 1);
        }
        row.swap(prior);
    }
}

/* A deflate stream written into a byte vector: a zlib stream, or a raw one to be joined into one. */
class Deflater {
public:
    Deflater(int level, int strategy, bool raw = false)
    {
        ok_ = deflateInit2(&stream_, level, Z_DEFLATED, raw ? -15 : 15, 9, strategy) == Z_OK;
    }
    ~Deflater()
    {
        if (ok_)
            deflateEnd(&stream_);
    }
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    /* The most bytes a stream of length input bytes takes when given in one piece. */
    std::size_t bound(std::size_t length) { return ok_ ? deflateBound(&stream_, length) : 0; }

    /* Lets the stream refer back into the bytes that precede its input (at most the window). */
    bool setDictionary(const std::uint8_t *data, std::size_t length)
    {
        ok_ = ok_ && deflateSetDictionary(&stream_, data, static_cast<uInt>(length)) == Z_OK;
        return ok_;
    }

    /* Compresses data into out from position end on, growing out as needed and moving end past
     * what was written. flush is zlib's: Z_NO_FLUSH, Z_SYNC_FLUSH to end on a byte boundary, or
     * Z_FINISH to end the stream. Bytes of out past end are room only. */
    bool add(const std::uint8_t *data, std::size_t length, int flush, std::vector<std::uint8_t> &out,
             std::size_t &end)
    {
        if (!ok_ || length > std::numeric_limits<uInt>::max())
            return false;
        stream_.next_in = const_cast<Bytef *>(data); // zlib reads its input only
        stream_.avail_in = static_cast<uInt>(length);
        for (;;) {
            if (out.size() - end < kMinRoom)
                out.resize(std::max(out.size() * 2, end + kMinRoom));
            const std::size_t room = std::min<std::size_t>(out.size() - end, std::numeric_limits<uInt>::max());
            stream_.next_out = out.data() + end;
            stream_.avail_out = static_cast<uInt>(room);
            const int status = deflate(&stream_, flush);
            end += room - stream_.avail_out;
            if (status == Z_STREAM_END)
                return true;
            if (status != Z_OK && status != Z_BUF_ERROR)
                return false;
            if (flush != Z_FINISH && stream_.avail_in == 0 && stream_.avail_out > 0)
                return true;
        }
    }

private:
    static constexpr std::size_t kMinRoom = 64 * 1024;
    z_stream stream_{};
    bool ok_ = false;
};

int levelOf(const Trial &trial)
{
    return trial.strategy == Z_HUFFMAN_ONLY ? Z_DEFAULT_COMPRESSION : 9;
}

/* A raw deflate stream of data[from, to), referring back into the window before from; the last
 * piece ends the stream, any other ends on a byte boundary. */
bool deflatePiece(const std::vector<std::uint8_t> &data, std::size_t from, std::size_t to, const Trial &trial,
                  std::vector<std::uint8_t> &out)
{
    Deflater deflater(levelOf(trial), trial.strategy, true);
    const std::size_t window = std::min<std::size_t>(from, 32 * 1024);
    if (window > 0 && !deflater.setDictionary(data.data() + from - window, window))
        return false;
    std::size_t end = out.size();
    out.resize(end + deflater.bound(to - from));
    const int flush = to == data.size() ? Z_FINISH : Z_SYNC_FLUSH;
    const bool done = deflater.add(data.data() + from, to - from, flush, out, end);
    out.resize(end);
    return done;
}

/* The zlib stream of data with the trial's settings. Larger data is compressed in two halves on
 * two threads, the second half referring back into the first, joined into one stream as pigz
 * does; the split depends on the length alone, so the bytes never depend on the machine. */
bool deflateWhole(const std::vector<std::uint8_t> &data, const Trial &trial, std::vector<std::uint8_t> &out)
{
    out.clear();
    if (data.size() < kSplitBytes) {
        Deflater deflater(levelOf(trial), trial.strategy);
        out.resize(deflater.bound(data.size()));
        std::size_t end = 0;
        const bool done = deflater.add(data.data(), data.size(), Z_FINISH, out, end);
        out.resize(end);
        return done;
    }
    const std::size_t half = data.size() / 2;
    std::vector<std::uint8_t> second;
    // Runs at once on a thread of its own, or when waited for should no thread be had.
    auto later = std::async(std::launch::async | std::launch::deferred,
                            [&] { return deflatePiece(data, half, data.size(), trial, second); });
    out = {0x78, 0xDA}; // zlib header: deflate, 32 KiB window, best compression
    const bool first = deflatePiece(data, 0, half, trial, out);
    if (!later.get() || !first)
        return false;
    out.insert(out.end(), second.begin(), second.end());
    const auto adler = static_cast<std::uint32_t>(adler32_z(1, data.data(), data.size()));
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(adler >> shift));
    return true;
}

/* Fast: unfiltered rows in stored blocks, or Huffman-coded Sub rows for a file that would not stay
 * within the work folder's read bound, row by row, each full IDAT chunk handed on at once. */
bool writeFast(const QImage &picture, ChunkWriter &writer)
{
    const std::size_t length = kPixelBytes * static_cast<std::size_t>(picture.width());
    const std::size_t raw = (length + 1) * static_cast<std::size_t>(picture.height());
    // Stored blocks carry 5 bytes of header in every 65535; a little room for the chunks besides.
    const bool stored = raw + raw / 65535 * 5 + 4096 + raw / kIdatBytes * 12 <= kMaxPictureFileBytes;
    Deflater deflater(stored ? 0 : Z_DEFAULT_COMPRESSION, stored ? Z_DEFAULT_STRATEGY : Z_HUFFMAN_ONLY);
    std::vector<std::uint8_t> out(kIdatBytes + length + 1);
    std::size_t end = 0;
    std::vector<std::uint8_t> row(length), prior(length, 0), filtered(length + 1);
    for (int y = 0; y < picture.height(); ++y) {
        canvasRow(picture, y, row.data());
        filterRow(stored ? kNone : kSub, row.data(), prior.data(), length, filtered.data());
        const bool last = y + 1 == picture.height();
        if (!deflater.add(filtered.data(), filtered.size(), last ? Z_FINISH : Z_NO_FLUSH, out, end))
            return false;
        // Full chunks go at once; the rest waits for more, or goes with the last row.
        const std::size_t ready = last ? end : end - end % kIdatBytes;
        if (ready > 0 && !writer.data(out.data(), ready))
            return false;
        std::memmove(out.data(), out.data() + ready, end - ready);
        end -= ready;
        row.swap(prior);
    }
    return true;
}

/* Small: every trial on a band from the middle of the picture (or on the whole of a small one),
 * then the whole picture with the cheapest trial that came within a tie of the band's best; the
 * zlib stream into stream. */
bool compressSmall(const QImage &picture, std::vector<std::uint8_t> &stream)
{
    const std::size_t rowBytes = kPixelBytes * static_cast<std::size_t>(picture.width()) + 1;
    const int height = picture.height();
    const std::size_t bandBytes =
        std::clamp<std::size_t>(rowBytes * static_cast<std::size_t>(height) / 16, kMinBandBytes, kMaxBandBytes);
    const int bandRows =
        static_cast<int>(std::clamp<std::size_t>(bandBytes / rowBytes, 1, static_cast<std::size_t>(height)));
    const bool whole = bandRows >= height / 2;

    const int first = whole ? 0 : (height - bandRows) / 2;
    const int count = whole ? height : bandRows;
    std::array<std::vector<std::uint8_t>, 2> bands;
    appendFilteredRows(picture, Filtering::Adaptive, first, count, bands[0]);
    appendFilteredRows(picture, Filtering::None, first, count, bands[1]);
    auto band = [&bands](const Trial &trial) -> const std::vector<std::uint8_t> & {
        return bands[trial.filtering == Filtering::None ? 1 : 0];
    };

    constexpr std::size_t kTrialCount = std::size(kTrials);
    constexpr std::size_t kCostliest = kTrialCount - 1;
    std::array<std::vector<std::uint8_t>, kTrialCount> out;
    // The costliest trial runs on a thread of its own (or when waited for, should no thread be had)
    // beside the others and the filtering of the whole picture's rows, which all but the
    // unfiltered trial use.
    auto costliest = std::async(std::launch::async | std::launch::deferred, [&] {
        return deflateWhole(band(kTrials[kCostliest]), kTrials[kCostliest], out[kCostliest]);
    });
    bool tried = true;
    for (std::size_t t = 0; t < kCostliest; ++t)
        tried = deflateWhole(band(kTrials[t]), kTrials[t], out[t]) && tried;
    std::vector<std::uint8_t> rows;
    if (!whole)
        appendFilteredRows(picture, Filtering::Adaptive, 0, height, rows);
    if (!costliest.get() || !tried)
        return false;

    std::size_t smallest = out[0].size();
    for (std::size_t t = 1; t < kTrialCount; ++t)
        smallest = std::min(smallest, out[t].size());
    std::size_t best = 0;
    while (out[best].size() > smallest + (smallest >> kTieShift))
        ++best;
    if (!whole) {
        if (kTrials[best].filtering != Filtering::Adaptive) {
            rows.clear();
            appendFilteredRows(picture, kTrials[best].filtering, 0, height, rows);
        }
        if (!deflateWhole(rows, kTrials[best], out[best]))
            return false;
    }
    stream = std::move(out[best]);
    return true;
}

} // namespace

bool encodePng(const QImage &picture, PngCompression compression, const ByteSink &sink)
{
    if (picture.isNull() || (picture.format() != QImage::Format_RGB32 && picture.format() != QImage::Format_ARGB32))
        return false;
    try {
        ChunkWriter writer(sink);
        // 8 bits a sample, colour type 6 (RGBA), deflate, adaptive filtering, no interlace.
        std::uint8_t header[13] = {0, 0, 0, 0, 0, 0, 0, 0, 8, 6, 0, 0, 0};
        putBig32(header, static_cast<std::uint32_t>(picture.width()));
        putBig32(header + 4, static_cast<std::uint32_t>(picture.height()));
        if (!writer.signature() || !writer.chunk("IHDR", header, sizeof header))
            return false;
        if (compression == PngCompression::Fast) {
            if (!writeFast(picture, writer))
                return false;
        } else {
            std::vector<std::uint8_t> stream;
            if (!compressSmall(picture, stream) || !writer.data(stream.data(), stream.size()))
                return false;
        }
        return writer.chunk("IEND", nullptr, 0);
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool encodePng(const QImage &picture, PngCompression compression, std::vector<std::uint8_t> &png)
{
    png.clear();
    const bool encoded = encodePng(picture, compression, [&png](const std::uint8_t *data, std::size_t length) {
        png.insert(png.end(), data, data + length);
        return true;
    });
    if (!encoded) {
        png.clear();
        png.shrink_to_fit();
    }
    return encoded;
}

} // namespace qvr::imaging
