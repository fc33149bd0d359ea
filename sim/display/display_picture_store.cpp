/*
 * Keeps PNG pictures in a map under two-byte keys and counts their bytes in used_ against a fixed
 * limit_. store checks the PNG header, compares the size with freeFor, drops any picture under the
 * same key and inserts the new bytes with their pixel size and SHA-256. erase and eraseIf subtract
 * what they remove, so used_ stays the sum of the stored sizes.
 */
#include "sim/display/display_picture_store.h"

#include "sim/display/display_png.h"
#include "sim/display/display_sha256.h"

#include <cstdio>

namespace qvr::sim {
namespace {

bool isLetter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

} // namespace

bool isLetterKey(const PictureKey &key) { return isLetter(key[0]) && isLetter(key[1]); }

bool isDigitKey(const PictureKey &key) { return isDigit(key[0]) && isDigit(key[1]); }

std::string keyText(const PictureKey &key)
{
    // Space, double quote and backslash count as unprintable, so such keys appear in hex; {0x01,
    // 0x41} gives "01 41", which fits the eight-byte buffer.
    auto printable = [](std::uint8_t c) { return c > 0x20 && c < 0x7F && c != '"' && c != '\\'; };
    if (printable(key[0]) && printable(key[1]))
        return std::string{char(key[0]), char(key[1])};
    char text[8];
    std::snprintf(text, sizeof text, "%02X %02X", key[0], key[1]);
    return text;
}

std::size_t DisplayPictureStore::freeFor(const PictureKey &key) const
{
    // Example: limit 1000, used 800 and a 300-byte picture already under the key leave 500 bytes.
    std::size_t free = limit_ - used_;
    if (const StoredPicture *old = find(key))
        free += old->png->size();
    return free;
}

StoreResult DisplayPictureStore::store(const PictureKey &key, const std::uint8_t *png, std::size_t size)
{
    auto pixels = readPngSize(png, size);
    if (!pixels)
        return StoreResult::notPng;
    if (size > freeFor(key))
        return StoreResult::noMemory;
    // The old picture must go first, because emplace leaves an existing entry untouched and erase
    // returns its bytes to used_.
    erase(key);
    StoredPicture picture{std::make_shared<const Bytes>(png, png + size), pixels->width, pixels->height,
                          sha256Hex(png, size)};
    pictures_.emplace(key, std::move(picture));
    used_ += size;
    return StoreResult::stored;
}

bool DisplayPictureStore::erase(const PictureKey &key)
{
    auto it = pictures_.find(key);
    if (it == pictures_.end())
        return false;
    used_ -= it->second.png->size();
    pictures_.erase(it);
    return true;
}

const StoredPicture *DisplayPictureStore::find(const PictureKey &key) const
{
    auto it = pictures_.find(key);
    return it == pictures_.end() ? nullptr : &it->second;
}

} // namespace qvr::sim
