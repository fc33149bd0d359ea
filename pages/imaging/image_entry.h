// One picture of a picture page: the file the operator chose, its copies in the work folder and
// what was recorded when it was accepted.
#pragma once

#include <cstdint>
#include <string>

namespace qvr::imaging {

struct ImageEntry {
    std::u16string sourcePath;     // the chosen file, shown as the entry's name
    std::u16string workPath;       // the work copy; a PNG file once normalised
    std::string keyCode;           // two letters on the registration page, empty elsewhere
    std::u16string registeredPath; // the registered file; empty until first accepted
    std::int32_t fileSize = 0;     // bytes of the registered file
    std::int32_t width = 0;        // pixel size of the registered file
    std::int32_t height = 0;
    std::int32_t layoutIndex = 0;  // layout chosen when accepted
    std::uint8_t edited = 0;       // accepted with the resize option on
    std::uint8_t editLocked = 0;   // the resize was forced (over the maximum resolution)
    std::uint8_t keepAspect = 1;   // the keep-aspect option was on
};

/* A width and height in pixels. */
struct PixelSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const PixelSize &, const PixelSize &) = default;
};

} // namespace qvr::imaging
