// The display's picture memory: PNG pictures under two-byte keys, sharing one byte limit.
// Registered images use letter keys, slideshow images two decimal digits, the background frame
// the key 27 46; the store itself is one namespace and accepts any key.
#pragma once

#include "sim/device_model.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace qvr::sim {

using PictureKey = std::array<std::uint8_t, 2>;

inline constexpr PictureKey kFrameKey{0x27, 0x46};

/* Both bytes A-Z or a-z. */
bool isLetterKey(const PictureKey &key);
/* Both bytes 0-9. */
bool isDigitKey(const PictureKey &key);
/* The key as text: its two characters when both are printable ASCII, else hexadecimal "27 46". */
std::string keyText(const PictureKey &key);

struct StoredPicture {
    std::shared_ptr<const Bytes> png;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string sha256;
};

enum class StoreResult {
    stored,
    notPng,    // the data do not start with a PNG header
    noMemory,  // the picture does not fit into the free memory
};

class DisplayPictureStore {
public:
    explicit DisplayPictureStore(std::size_t limit) : limit_(limit) {}

    /* Stores or replaces the picture under the key. A replaced picture's bytes count as free. */
    StoreResult store(const PictureKey &key, const std::uint8_t *png, std::size_t size);
    /* False when nothing was stored under the key. */
    bool erase(const PictureKey &key);
    /* Erases every picture whose key satisfies the predicate; the number erased. */
    template <typename Predicate> std::size_t eraseIf(Predicate predicate)
    {
        std::size_t erased = 0;
        for (auto it = pictures_.begin(); it != pictures_.end();) {
            if (predicate(it->first)) {
                used_ -= it->second.png->size();
                it = pictures_.erase(it);
                ++erased;
            } else {
                ++it;
            }
        }
        return erased;
    }

    const StoredPicture *find(const PictureKey &key) const;
    /* In key order (byte by byte). */
    const std::map<PictureKey, StoredPicture> &pictures() const { return pictures_; }
    std::size_t used() const { return used_; }
    std::size_t limit() const { return limit_; }
    /* Bytes free for a picture under the key (a picture already there counts as free). */
    std::size_t freeFor(const PictureKey &key) const;

private:
    std::size_t limit_;
    std::size_t used_ = 0;
    std::map<PictureKey, StoredPicture> pictures_;
};

} // namespace qvr::sim
