// CRC-32/BZIP2: polynomial 0x04C11DB7, initial value 0xFFFFFFFF, most significant bit first, no
// reflection, final value inverted. Backup files protect their payload with it.
#pragma once

#include <cstdint>
#include <span>

namespace qvr::archive {

/* Running CRC over data given in pieces. */
class Crc32Bzip2 {
public:
    void update(std::span<const std::uint8_t> data);
    /* The CRC of everything given so far; no data at all gives 0xFFFFFFFF. */
    std::uint32_t value() const;

private:
    std::uint32_t register_ = 0xFFFFFFFFu;
    bool empty_ = true;
};

/* The CRC of one buffer (0xFFFFFFFF when it is empty). */
std::uint32_t crc32Bzip2(std::span<const std::uint8_t> data);

} // namespace qvr::archive
