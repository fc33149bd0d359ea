/*
 * Implements a memory switch row's choice of option and its conversion to and from switch records.
 * Whole-byte kinds write the option value as eight '0'/'1' characters, with bit 1 in record byte
 * 1. Single-bit kinds write '2' (keep) in every byte except their own bit. valueInRecord turns a
 * record read from the display back into an option value.
 */
#include "pages/dipconfig/switch_row.h"

#include <algorithm>
#include <utility>

namespace qvr::pages {

namespace {

bool isSingleBit(SwitchRowKind kind)
{
    // Only these two kinds write a single bit; Choice and Backlight both write the whole byte.
    return kind == SwitchRowKind::UsbClass || kind == SwitchRowKind::DisplayDirection;
}

} // namespace

bool isWritableValue(SwitchRowKind kind, std::int32_t value)
{
    if (value == kNoChangeValue)
        return true;
    return isSingleBit(kind) ? value == 0 || value == 1 : value >= 0 && value <= 255;
}

SwitchRow::SwitchRow(const SwitchRowDefinition &definition, std::u16string label, std::vector<SwitchOption> options)
    : definition_(definition), label_(std::move(label)), options_(std::move(options))
{
    // After this filter, whole-byte options hold -1 or 0..255 and single-bit options hold -1, 0 or
    // 1.
    std::erase_if(options_, [&](const SwitchOption &option) { return !isWritableValue(definition_.kind, option.value); });
}

bool SwitchRow::SelectOptionValue(std::int32_t value)
{
    current_ = 0;
    bool found = false;
    // The loop does not stop at a match, so the last match wins. With no match current_ stays 0,
    // which is past the end when the row has no options.
    for (std::size_t i = 0; i < options_.size(); ++i) {
        if (options_[i].value == value) {
            current_ = i;
            found = true;
        }
    }
    return found;
}

bool SwitchRow::SelectOptionIndex(std::size_t index)
{
    if (index >= options_.size())
        return false;
    current_ = index;
    return true;
}

std::int32_t SwitchRow::GetItemValue() const
{
    if (current_ >= options_.size())
        return kNoChangeValue;
    const std::int32_t value = options_[current_].value;
    // A single-bit row reports 256 so that record() takes the GetItemBits path.
    if (value == kNoChangeValue || !isSingleBit(definition_.kind))
        return value;
    return kSelectedBitsValue;
}

bool SwitchRow::GetItemBits(std::array<std::uint8_t, 8> &bits) const
{
    if (!isSingleBit(definition_.kind) || current_ >= options_.size())
        return false;
    bits.fill(kBitKeep);
    // ownBit counts from 1 while bits starts at bit 1, so a UsbClass row sets bits[4]. Value 0
    // writes '0'; any other value writes '1'.
    bits[ownBit() - 1] = options_[current_].value == 0 ? kBitOff : kBitOn;
    return true;
}

bool SwitchRow::GetItemText(int which, std::u16string &out) const
{
    out.clear();
    if (which == 1) {
        out = label_;
        return true;
    }
    if (which == 2 && current_ < options_.size()) {
        out = options_[current_].text;
        return true;
    }
    return false;
}

std::optional<app::MemorySwitchRecord> SwitchRow::record() const
{
    const std::int32_t value = GetItemValue();
    if (value == kNoChangeValue)
        return std::nullopt;
    app::MemorySwitchRecord record{};
    record[0] = definition_.switchNumber;
    // Whole-byte values are below 256. Value 5 gives '1' in byte 1, '0' in byte 2, '1' in byte 3
    // and '0' in bytes 4..8.
    if (value < kSelectedBitsValue) {
        for (std::size_t bit = 0; bit < 8; ++bit)
            record[bit + 1] = (value >> bit) & 1 ? kBitOn : kBitOff;
        return record;
    }
    std::array<std::uint8_t, 8> bits{};
    if (!GetItemBits(bits))
        return std::nullopt;
    // Bits 1..8 fill record bytes 1..8.
    std::copy(bits.begin(), bits.end(), record.begin() + 1);
    return record;
}

std::optional<std::int32_t> SwitchRow::valueInRecord(const app::MemorySwitchRecord &read) const
{
    if (read[0] != definition_.switchNumber)
        return std::nullopt;
    auto bitValue = [&](std::size_t byte) -> std::optional<std::int32_t> {
        if (read[byte] == kBitOff)
            return 0;
        if (read[byte] == kBitOn)
            return 1;
        return std::nullopt;
    };
    // A single-bit row reads only its own byte, so the other bytes may hold anything, '2'
    // included.
    if (isSingleBit(definition_.kind))
        return bitValue(ownBit());
    std::int32_t value = 0;
    for (std::size_t bit = 0; bit < 8; ++bit) {
        const auto one = bitValue(bit + 1);
        if (!one)
            return std::nullopt;
        // This reverses record(): '1','0','1' in bytes 1..3 and '0' in the rest give 5.
        value |= *one << bit;
    }
    return value;
}

std::size_t SwitchRow::ownBit() const
{
    // Both single-bit rows in kSwitchRowDefinitions use switch 5, UsbClass at bit 5 and
    // DisplayDirection at bit 8.
    return definition_.kind == SwitchRowKind::UsbClass ? 5 : 8;
}

} // namespace qvr::pages
