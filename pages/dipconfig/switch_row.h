// One row of the memory switch settings: a named choice among options, and how the chosen option
// becomes the bit characters of one display memory switch.
#pragma once

#include "app/engine/iqvr_engine.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvr::pages {

/* How a row's option value reaches the switch. */
enum class SwitchRowKind {
    Choice,           // the value is the whole switch byte (0..255)
    Backlight,        // as Choice, with generated level options
    UsbClass,         // the value (0 or 1) is bit 5; the other bits are kept
    DisplayDirection, // the value (0 or 1) is bit 8; the other bits are kept
};

/* The option value that writes nothing. */
inline constexpr std::int32_t kNoChangeValue = -1;
/* What GetItemValue gives for a row that writes selected bits only (see GetItemBits). */
inline constexpr std::int32_t kSelectedBitsValue = 256;

/* Bit characters of a switch record: off, on, leave unchanged. */
inline constexpr std::uint8_t kBitOff = '0';
inline constexpr std::uint8_t kBitOn = '1';
inline constexpr std::uint8_t kBitKeep = '2';

struct SwitchOption {
    std::u16string text;
    std::int32_t value = 0;

    bool operator==(const SwitchOption &) const = default;
};

/* Where a row comes from and where it writes. */
struct SwitchRowDefinition {
    const char *modelKey;       // setting path in the model information
    SwitchRowKind kind;
    std::int32_t languageId;    // label text; its option list is combo list languageId + 1
    std::uint8_t switchNumber;
};

/* The rows the page can show, in display order; a model shows those whose key it has. */
inline constexpr std::array<SwitchRowDefinition, 6> kSwitchRowDefinitions = {{
    {"msw/msw9", SwitchRowKind::Backlight, 1090, 9},
    {"msw/msw10", SwitchRowKind::Choice, 1100, 10},
    {"msw/msw11", SwitchRowKind::Choice, 1110, 11},
    {"msw/msw12", SwitchRowKind::Choice, 1120, 12},
    {"msw/msw55", SwitchRowKind::UsbClass, 10550, 5},
    {"msw/msw58", SwitchRowKind::DisplayDirection, 10580, 5},
}};

/* Whether an option value can be written by a row of that kind: -1 (nothing) and 0..255 for whole
 * bytes, -1, 0 and 1 for the single-bit kinds. */
bool isWritableValue(SwitchRowKind kind, std::int32_t value);

class SwitchRow {
public:
    /* Options whose value the row's kind cannot write are left out; the row starts at its first
     * option. */
    SwitchRow(const SwitchRowDefinition &definition, std::u16string label, std::vector<SwitchOption> options);

    const SwitchRowDefinition &definition() const { return definition_; }
    std::uint8_t switchNumber() const { return definition_.switchNumber; }
    const std::u16string &label() const { return label_; }
    const std::vector<SwitchOption> &options() const { return options_; }
    std::size_t currentIndex() const { return current_; }

    /* Makes the last option with that value current; with none, the first option. True when one
     * was found. */
    bool SelectOptionValue(std::int32_t value);
    /* Makes the option at that index current; false (and no change) past the end. */
    bool SelectOptionIndex(std::size_t index);

    /* -1: nothing to write. Whole-byte kinds: the current option's value. Single-bit kinds: 256,
     * the bits come from GetItemBits. A row without options writes nothing. */
    std::int32_t GetItemValue() const;
    /* Bits 1..8 of a single-bit kind: its own bit from the current value, '2' for the others.
     * False for the whole-byte kinds and when the row has no options. */
    bool GetItemBits(std::array<std::uint8_t, 8> &bits) const;
    /* 1: the label; 2: the current option's text. False otherwise. */
    bool GetItemText(int which, std::u16string &out) const;

    /* The record the current choice writes; nothing when it writes nothing. */
    std::optional<app::MemorySwitchRecord> record() const;
    /* The option value that the switch's bits as read from the display stand for; nothing when the
     * record is not this row's switch or holds a character other than '0' or '1' where it counts. */
    std::optional<std::int32_t> valueInRecord(const app::MemorySwitchRecord &read) const;

private:
    /* Record byte (1..8) of a single-bit kind's bit. */
    std::size_t ownBit() const;

    SwitchRowDefinition definition_;
    std::u16string label_;
    std::vector<SwitchOption> options_;
    std::size_t current_ = 0;
};

} // namespace qvr::pages
