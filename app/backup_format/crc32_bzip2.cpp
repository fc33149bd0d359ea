/*
 * Computes CRC-32/BZIP2 one byte per step from a 256-entry table built at compile time. Crc32Bzip2
 * keeps the running register and an empty flag across update calls, and crc32Bzip2 is one update
 * followed by value for a single buffer.
 */
#include "app/backup_format/crc32_bzip2.h"

#include <array>

namespace qvr::archive {

namespace {

constexpr std::array<std::uint32_t, 256> makeTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        // The byte enters the top of the register, and eight shift-and-xor steps give that byte's
        // table entry.
        std::uint32_t crc = byte << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        table[byte] = crc;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kTable = makeTable();

} // namespace

void Crc32Bzip2::update(std::span<const std::uint8_t> data)
{
    for (std::uint8_t byte : data)
        register_ = (register_ << 8) ^ kTable[((register_ >> 24) ^ byte) & 0xFFu];
    if (!data.empty())
        empty_ = false;
}

std::uint32_t Crc32Bzip2::value() const
{
    // The file format stores 0xFFFFFFFF for an empty payload, not the inverted initial value.
    return empty_ ? 0xFFFFFFFFu : ~register_;
}

std::uint32_t crc32Bzip2(std::span<const std::uint8_t> data)
{
    Crc32Bzip2 crc;
    crc.update(data);
    return crc.value();
}

} // namespace qvr::archive
