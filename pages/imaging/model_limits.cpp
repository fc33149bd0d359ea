/*
 * Reads picture limits from the model information as text and turns them into numbers clamped to
 * 32 bits, then checks a picture's size and a set of entries against them. Each read fills two
 * fixed buffers through GetValueText, ends them with a terminator itself and parses them with
 * decimalValue, so a value that is absent or not a number yields 0.
 */
#include "pages/imaging/model_limits.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "app/shell/model_info.h"

namespace qvr::imaging {

namespace {

// The size of each value buffer and the longest text that decimalValue scans.
constexpr std::size_t kValueBufferSize = 256;

/* A decimal number at the front of the text (leading blanks and a sign allowed); 0 when there is
 * none. Values beyond 32 bits are clamped. */
std::int64_t decimalValue(const char *text)
{
    // strnlen keeps the scan inside the buffer even when the text has no terminator.
    std::string_view view(text, ::strnlen(text, kValueBufferSize));
    while (!view.empty() && (view.front() == ' ' || view.front() == '\t'))
        view.remove_prefix(1);
    if (!view.empty() && view.front() == '+')
        view.remove_prefix(1);
    std::int64_t value = 0;
    // from_chars takes a leading '-' but not a '+', which is why the '+' is removed above; text
    // after the digits is ignored, so " 42px" gives 42.
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    (void)end;
    // On overflow the value is left unset, so the sign in the text picks the bound: "-99999999999"
    // gives the lowest 32-bit value.
    if (error == std::errc::result_out_of_range)
        return view.starts_with('-') ? std::numeric_limits<std::int32_t>::min()
                                     : std::numeric_limits<std::int32_t>::max();
    if (error != std::errc())
        return 0;
    return std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::max());
}

struct ValuePair {
    bool found = false;
    std::int64_t val = 0;
    std::int64_t opt = 0;
};

// The opt buffer is passed only with withOpt; otherwise it stays zeroed and pair.opt reads 0.
// found holds GetValueText's answer, but both buffers are parsed either way.
ValuePair readValues(shell::IModelInfo &model, const char *keyPath, bool withOpt)
{
    std::array<char, kValueBufferSize> val{};
    std::array<char, kValueBufferSize> opt{};
    ValuePair pair;
    pair.found = model.GetValueText(keyPath, val.data(), val.size(), withOpt ? opt.data() : nullptr,
                                    withOpt ? opt.size() : 0);
    // These terminators keep decimalValue inside each buffer whatever GetValueText wrote.
    val.back() = '\0';
    opt.back() = '\0';
    pair.val = decimalValue(val.data());
    pair.opt = decimalValue(opt.data());
    return pair;
}

} // namespace

MaxResolution readMaxResolution(shell::IModelInfo &model)
{
    const ValuePair pair = readValues(model, "QV/ImageFile/MaxResolution", true);
    return {static_cast<std::int32_t>(pair.val), static_cast<std::int32_t>(pair.opt)};
}

PixelSize readLayout(shell::IModelInfo &model, int layoutNumber)
{
    const std::string key = "ImageRegistration/edit/layout" + std::to_string(layoutNumber);
    const ValuePair pair = readValues(model, key.c_str(), true);
    return {static_cast<std::int32_t>(pair.val), static_cast<std::int32_t>(pair.opt)};
}

std::int64_t readMemoryLimit(shell::IModelInfo &model)
{
    return readValues(model, "QV/ImageFile/MaxTotalFileSize", false).val;
}

std::int32_t readPictureCountLimit(shell::IModelInfo &model, const char *keyPath)
{
    const ValuePair pair = readValues(model, keyPath, false);
    // A present key is returned as it reads, so a negative value reaches checkPictureLimits as no
    // count limit.
    return pair.found ? static_cast<std::int32_t>(pair.val) : 1;
}

bool exceedsMaxResolution(PixelSize picture, MaxResolution limit)
{
    // Example: 1920x1080 against a long side of 1280 and a short side of 800 exceeds, since 1920 >
    // 1280. A square picture is measured as a wide one.
    if (picture.width >= picture.height)
        return picture.width > limit.longSide || picture.height > limit.shortSide;
    return picture.width > limit.shortSide || picture.height > limit.longSide;
}

std::int64_t totalFileSize(std::span<const ImageEntry> entries)
{
    std::int64_t total = 0;
    for (const ImageEntry &entry : entries)
        total += entry.fileSize;
    return total;
}

PrepareResult checkPictureLimits(std::span<const ImageEntry> entries, std::int64_t bytesElsewhere,
                                 std::int64_t memoryLimit, std::int32_t maxPictures)
{
    // The count is checked before the memory, so a list that breaks both limits gets
    // TooManyPictures.
    if (maxPictures >= 0 && entries.size() > static_cast<std::size_t>(maxPictures))
        return PrepareResult::TooManyPictures;
    // Equal totals still fit: a limit of 100, with 40 bytes elsewhere and 60 here, gives Ok.
    if (memoryLimit < bytesElsewhere + totalFileSize(entries))
        return PrepareResult::OverMemoryLimit;
    return PrepareResult::Ok;
}

} // namespace qvr::imaging
