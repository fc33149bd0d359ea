// File and text utilities shared by the pages: path parts, the PNG signature test, UTF-16/UTF-8
// conversion and decimal formatting. No user-interface types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace qvr::pages {

/* The longest folder, base name or extension a path may split into. */
inline constexpr std::size_t kMaxPathPartLength = 259;

/* A path taken apart: folder with its trailing separator, base name, extension with its dot. */
struct PathParts {
    std::u16string folder;
    std::u16string baseName;
    std::u16string extension;
};

/* Splits at the last '/' and, within the name, at the last '.'. False (and all parts empty) when
 * a part would be longer than kMaxPathPartLength. */
bool splitPath(std::u16string_view path, PathParts &parts);

/* Whether the bytes begin with the eight-byte PNG signature 89 50 4E 47 0D 0A 1A 0A. */
bool hasPngSignature(std::span<const std::uint8_t> bytes);

/* Whether the file is a regular file that begins with the PNG signature; the name's extension
 * plays no part. */
bool isPngFile(const std::filesystem::path &file);

std::u16string toUtf16(std::string_view text);
std::string toUtf8(std::u16string_view text);

/* The path of a UTF-16 path text, and back (file names are UTF-8 on this system). */
std::filesystem::path toPath(std::u16string_view text);
std::u16string fromPath(const std::filesystem::path &path);

/* Decimal text of a value, with a leading minus sign when negative. */
std::string decimalText(std::int64_t value);
std::u16string decimalText16(std::int64_t value);

} // namespace qvr::pages
