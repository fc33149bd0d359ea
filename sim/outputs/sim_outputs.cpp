#include "sim/outputs/sim_outputs.h"

#include "sim/display/display_text_screen.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <picojson.h>
#include <unistd.h>
#include <zlib.h>

namespace qvr::sim {
namespace {

/* Glyphs of the characters 20 to 7E, five columns each, bit 0 the top row of seven. */
constexpr std::uint8_t kFont[95][5] = {
    {0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x5F, 0x00, 0x00}, {0x00, 0x07, 0x00, 0x07, 0x00},
    {0x14, 0x7F, 0x14, 0x7F, 0x14}, {0x24, 0x2A, 0x7F, 0x2A, 0x12}, {0x23, 0x13, 0x08, 0x64, 0x62},
    {0x36, 0x49, 0x55, 0x22, 0x50}, {0x00, 0x05, 0x03, 0x00, 0x00}, {0x00, 0x1C, 0x22, 0x41, 0x00},
    {0x00, 0x41, 0x22, 0x1C, 0x00}, {0x08, 0x2A, 0x1C, 0x2A, 0x08}, {0x08, 0x08, 0x3E, 0x08, 0x08},
    {0x00, 0x50, 0x30, 0x00, 0x00}, {0x08, 0x08, 0x08, 0x08, 0x08}, {0x00, 0x60, 0x60, 0x00, 0x00},
    {0x20, 0x10, 0x08, 0x04, 0x02}, {0x3E, 0x51, 0x49, 0x45, 0x3E}, {0x00, 0x42, 0x7F, 0x40, 0x00},
    {0x42, 0x61, 0x51, 0x49, 0x46}, {0x21, 0x41, 0x45, 0x4B, 0x31}, {0x18, 0x14, 0x12, 0x7F, 0x10},
    {0x27, 0x45, 0x45, 0x45, 0x39}, {0x3C, 0x4A, 0x49, 0x49, 0x30}, {0x01, 0x71, 0x09, 0x05, 0x03},
    {0x36, 0x49, 0x49, 0x49, 0x36}, {0x06, 0x49, 0x49, 0x29, 0x1E}, {0x00, 0x36, 0x36, 0x00, 0x00},
    {0x00, 0x56, 0x36, 0x00, 0x00}, {0x08, 0x14, 0x22, 0x41, 0x00}, {0x14, 0x14, 0x14, 0x14, 0x14},
    {0x00, 0x41, 0x22, 0x14, 0x08}, {0x02, 0x01, 0x51, 0x09, 0x06}, {0x32, 0x49, 0x79, 0x41, 0x3E},
    {0x7E, 0x11, 0x11, 0x11, 0x7E}, {0x7F, 0x49, 0x49, 0x49, 0x36}, {0x3E, 0x41, 0x41, 0x41, 0x22},
    {0x7F, 0x41, 0x41, 0x22, 0x1C}, {0x7F, 0x49, 0x49, 0x49, 0x41}, {0x7F, 0x09, 0x09, 0x01, 0x01},
    {0x3E, 0x41, 0x41, 0x51, 0x32}, {0x7F, 0x08, 0x08, 0x08, 0x7F}, {0x00, 0x41, 0x7F, 0x41, 0x00},
    {0x20, 0x40, 0x41, 0x3F, 0x01}, {0x7F, 0x08, 0x14, 0x22, 0x41}, {0x7F, 0x40, 0x40, 0x40, 0x40},
    {0x7F, 0x02, 0x04, 0x02, 0x7F}, {0x7F, 0x04, 0x08, 0x10, 0x7F}, {0x3E, 0x41, 0x41, 0x41, 0x3E},
    {0x7F, 0x09, 0x09, 0x09, 0x06}, {0x3E, 0x41, 0x51, 0x21, 0x5E}, {0x7F, 0x09, 0x19, 0x29, 0x46},
    {0x46, 0x49, 0x49, 0x49, 0x31}, {0x01, 0x01, 0x7F, 0x01, 0x01}, {0x3F, 0x40, 0x40, 0x40, 0x3F},
    {0x1F, 0x20, 0x40, 0x20, 0x1F}, {0x7F, 0x20, 0x18, 0x20, 0x7F}, {0x63, 0x14, 0x08, 0x14, 0x63},
    {0x03, 0x04, 0x78, 0x04, 0x03}, {0x61, 0x51, 0x49, 0x45, 0x43}, {0x00, 0x7F, 0x41, 0x41, 0x00},
    {0x02, 0x04, 0x08, 0x10, 0x20}, {0x00, 0x41, 0x41, 0x7F, 0x00}, {0x04, 0x02, 0x01, 0x02, 0x04},
    {0x40, 0x40, 0x40, 0x40, 0x40}, {0x00, 0x01, 0x02, 0x04, 0x00}, {0x20, 0x54, 0x54, 0x54, 0x78},
    {0x7F, 0x48, 0x44, 0x44, 0x38}, {0x38, 0x44, 0x44, 0x44, 0x20}, {0x38, 0x44, 0x44, 0x48, 0x7F},
    {0x38, 0x54, 0x54, 0x54, 0x18}, {0x08, 0x7E, 0x09, 0x01, 0x02}, {0x08, 0x54, 0x54, 0x54, 0x3C},
    {0x7F, 0x08, 0x04, 0x04, 0x78}, {0x00, 0x44, 0x7D, 0x40, 0x00}, {0x20, 0x40, 0x44, 0x3D, 0x00},
    {0x7F, 0x10, 0x28, 0x44, 0x00}, {0x00, 0x41, 0x7F, 0x40, 0x00}, {0x7C, 0x04, 0x18, 0x04, 0x78},
    {0x7C, 0x08, 0x04, 0x04, 0x78}, {0x38, 0x44, 0x44, 0x44, 0x38}, {0x7C, 0x14, 0x14, 0x14, 0x08},
    {0x08, 0x14, 0x14, 0x18, 0x7C}, {0x7C, 0x08, 0x04, 0x04, 0x08}, {0x48, 0x54, 0x54, 0x54, 0x20},
    {0x04, 0x3F, 0x44, 0x40, 0x20}, {0x3C, 0x40, 0x40, 0x20, 0x7C}, {0x1C, 0x20, 0x40, 0x20, 0x1C},
    {0x3C, 0x40, 0x30, 0x40, 0x3C}, {0x44, 0x28, 0x10, 0x28, 0x44}, {0x0C, 0x50, 0x50, 0x50, 0x3C},
    {0x44, 0x64, 0x54, 0x4C, 0x44}, {0x00, 0x08, 0x36, 0x41, 0x00}, {0x00, 0x00, 0x7F, 0x00, 0x00},
    {0x00, 0x41, 0x36, 0x08, 0x00}, {0x02, 0x01, 0x02, 0x04, 0x02},
};
/* Characters outside the font show as a hollow box. */
constexpr std::uint8_t kMissingGlyph[5] = {0x7F, 0x41, 0x41, 0x41, 0x7F};

constexpr std::size_t kCellWidth = 6;  // glyph and one column of space
constexpr std::size_t kCellHeight = 9; // glyph and two rows of space
constexpr std::size_t kScale = 2;
constexpr std::size_t kMargin = 8; // pixels, after scaling

/* A snapshot is small; a file much larger than this is not one. */
constexpr std::uintmax_t kLargestSnapshot = 16 * 1024 * 1024;
/* picojson parses recursively: nesting is checked before it runs. */
constexpr int kDeepestNesting = 32;

const std::uint8_t *glyph(std::uint8_t c)
{
    return c >= 0x20 && c <= 0x7E ? kFont[c - 0x20] : kMissingGlyph;
}

void putBigEndian32(Bytes &out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void appendChunk(Bytes &png, const char type[4], const Bytes &data)
{
    putBigEndian32(png, static_cast<std::uint32_t>(data.size()));
    std::size_t typeAt = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, png.data() + typeAt, static_cast<uInt>(png.size() - typeAt));
    putBigEndian32(png, static_cast<std::uint32_t>(crc));
}

/* PNG of 8-bit RGB pixels, rows top to bottom. */
Bytes encodePng(std::uint32_t width, std::uint32_t height, const Bytes &rgb)
{
    Bytes raw;
    raw.reserve((width * 3 + 1) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0); // no filter
        auto row = rgb.begin() + static_cast<std::ptrdiff_t>(y * width * 3);
        raw.insert(raw.end(), row, row + width * 3);
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_SPEED) != Z_OK)
        return {};
    packed.resize(packedSize);

    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes header;
    putBigEndian32(header, width);
    putBigEndian32(header, height);
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8 bits, RGB, deflate, no filter, no interlace
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", {});
    return png;
}

bool sameScreen(const DisplayScreen &a, const DisplayScreen &b)
{
    bool samePicture = a.picture == b.picture || (a.picture && b.picture && *a.picture == *b.picture);
    return a.lines == b.lines && a.textColour == b.textColour && a.backgroundColour == b.backgroundColour &&
           samePicture;
}

std::string hex(const std::uint8_t *data, std::size_t length)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(length * 3);
    for (std::size_t i = 0; i < length; ++i) {
        if (i)
            text += ' ';
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0x0F];
    }
    return text;
}

/* Deepest nesting of arrays and objects outside strings. */
int nestingDepth(const std::string &text)
{
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

} // namespace

std::unique_ptr<SimOutputs> SimOutputs::open(SimOutputPaths paths, std::string &error)
{
    std::unique_ptr<SimOutputs> outputs(new SimOutputs(std::move(paths)));
    if (!outputs->paths_.log.empty()) {
        outputs->log_ = std::fopen(outputs->paths_.log.c_str(), "we");
        if (!outputs->log_) {
            error = "--log: cannot create " + outputs->paths_.log.string() + ": " + std::strerror(errno);
            return nullptr;
        }
    }
    return outputs;
}

SimOutputs::~SimOutputs()
{
    if (log_)
        std::fclose(log_);
}

std::string formatLogLine(const CommandLogLine &line)
{
    std::size_t shown = std::min(line.bytes.size(), kLogBytesShown);
    std::string text = line.name + ": " + hex(line.bytes.data(), shown);
    if (shown < line.bytes.size())
        text += " ... (" + std::to_string(line.bytes.size()) + " bytes)";
    return text;
}

void SimOutputs::log(const std::vector<CommandLogLine> &lines)
{
    if (!log_ || lines.empty())
        return;
    for (const CommandLogLine &line : lines) {
        std::string text = formatLogLine(line);
        text += '\n';
        if (std::fwrite(text.data(), 1, text.size(), log_) != text.size())
            ++failures_;
    }
    std::fflush(log_);
}

bool SimOutputs::replaceFile(const std::filesystem::path &path, const std::uint8_t *data, std::size_t length)
{
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    for (std::size_t done = 0; ok && done < length;) {
        ssize_t n = ::write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    if (fd >= 0 && ::close(fd) != 0)
        ok = false;
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0)
        ok = false;
    if (!ok) {
        ::unlink(temporary.c_str());
        ++failures_;
    }
    return ok;
}

void SimOutputs::writeState(const std::string &json)
{
    if (!wantsState() || json == lastState_)
        return;
    if (replaceFile(paths_.state, reinterpret_cast<const std::uint8_t *>(json.data()), json.size()))
        lastState_ = json;
}

void SimOutputs::writeScreen(const DisplayScreen &screen)
{
    if (!wantsScreen() || (lastScreen_ && sameScreen(*lastScreen_, screen)))
        return;
    Bytes png = renderScreen(screen);
    if (!png.empty() && replaceFile(paths_.screen, png.data(), png.size()))
        lastScreen_ = screen;
}

Bytes renderScreen(const DisplayScreen &screen)
{
    if (screen.picture && !screen.picture->empty())
        return *screen.picture;

    constexpr std::size_t columns = DisplayTextScreen::kColumns;
    constexpr std::size_t rows = DisplayTextScreen::kRows;
    constexpr std::size_t width = columns * kCellWidth * kScale + 2 * kMargin;
    constexpr std::size_t height = rows * kCellHeight * kScale + 2 * kMargin;
    Bytes rgb(width * height * 3);
    for (std::size_t i = 0; i < width * height; ++i)
        std::memcpy(&rgb[i * 3], screen.backgroundColour.data(), 3);

    auto plot = [&](std::size_t x, std::size_t y) {
        for (std::size_t dy = 0; dy < kScale; ++dy)
            for (std::size_t dx = 0; dx < kScale; ++dx)
                std::memcpy(&rgb[((y + dy) * width + x + dx) * 3], screen.textColour.data(), 3);
    };
    for (std::size_t row = 0; row < rows && row < screen.lines.size(); ++row) {
        const std::string &line = screen.lines[row];
        for (std::size_t column = 0; column < columns && column < line.size(); ++column) {
            const std::uint8_t *columnsOfGlyph = glyph(static_cast<std::uint8_t>(line[column]));
            std::size_t left = kMargin + column * kCellWidth * kScale;
            std::size_t top = kMargin + row * kCellHeight * kScale;
            for (std::size_t gx = 0; gx < 5; ++gx)
                for (std::size_t gy = 0; gy < 7; ++gy)
                    if (columnsOfGlyph[gx] >> gy & 1)
                        plot(left + gx * kScale, top + gy * kScale);
        }
    }
    return encodePng(width, height, rgb);
}

std::optional<std::map<std::uint8_t, std::uint8_t>> readSnapshotMemorySwitches(const std::filesystem::path &path,
                                                                               std::string &error)
{
    std::string where = "--state-in " + path.string() + ": ";
    std::error_code ec;
    std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        error = where + ec.message();
        return std::nullopt;
    }
    if (size > kLargestSnapshot) {
        error = where + "larger than a snapshot can be";
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    std::FILE *file = std::fopen(path.c_str(), "rbe");
    bool read = file && std::fread(text.data(), 1, text.size(), file) == text.size();
    if (file)
        std::fclose(file);
    if (!read) {
        error = where + "cannot be read";
        return std::nullopt;
    }
    if (nestingDepth(text) > kDeepestNesting) {
        error = where + "nested too deeply for a snapshot";
        return std::nullopt;
    }
    picojson::value root;
    std::string problem = picojson::parse(root, text);
    if (!problem.empty() || !root.is<picojson::object>()) {
        error = where + "not a JSON object";
        return std::nullopt;
    }
    const picojson::object &object = root.get<picojson::object>();
    auto found = object.find("memory_switches");
    if (found == object.end() || !found->second.is<picojson::object>()) {
        error = where + "has no \"memory_switches\" object";
        return std::nullopt;
    }
    std::map<std::uint8_t, std::uint8_t> switches;
    for (const auto &[name, value] : found->second.get<picojson::object>()) {
        unsigned number = 0;
        auto [end, numberError] = std::from_chars(name.data(), name.data() + name.size(), number);
        std::optional<std::uint8_t> bits;
        if (value.is<std::string>())
            bits = memorySwitchFromText(value.get<std::string>());
        if (numberError != std::errc() || end != name.data() + name.size() || number < 1 || number > 255 || !bits) {
            error = where + "switch \"" + name.substr(0, 16) +
                    "\" is not a number from 1 to 255 with eight 0/1 characters";
            return std::nullopt;
        }
        switches[static_cast<std::uint8_t>(number)] = *bits;
    }
    return switches;
}

} // namespace qvr::sim
