/*
 * Builds the memory switch rows from the model's key values and the page's language texts, and
 * turns the rows' choices into switch records for the display engine. Build fills a local vector
 * and swaps it in under the lock. Readers take the lock only to copy the rows, the records or the
 * switch numbers, so engine calls run on copies. The backup path reads each switch, replays the
 * records as one set command with the engine in collect mode, and keeps the collected bytes;
 * CopyBackupData hands them out once.
 */
#include "pages/dipconfig/memory_switch_rows.h"

#include "app/engine/batch_step.h"
#include "app/engine/result_codes.h"
#include "app/shell/model_info.h"
#include "lang/lang_res_mgr.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>
#include <utility>

namespace qvr::pages {

namespace {

/* Length of the set-memory-switches command before its records: 1F 28 45 pL pH 03. */
constexpr std::size_t kSetSwitchesHeader = 6;
// The bytes per switch record are taken from the length of the record array.
constexpr std::size_t kRecordSize = std::tuple_size_v<app::MemorySwitchRecord>;

/* A whole decimal number with optional blanks around it; nothing for anything else. */
std::optional<std::int32_t> parseDecimal(std::string_view text)
{
    // Only spaces and tabs count as blanks; other whitespace makes the text fail to parse.
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    std::int32_t value = 0;
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // Empty text fails, from_chars rejects a leading plus sign, and stop != end rejects trailing
    // characters. So " 12 " gives 12, while "12a" or "" give nothing.
    if (text.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

/* The comma-separated numbers of a model value; parts that are not numbers are left out. */
std::vector<std::int32_t> parseValueList(std::string_view text)
{
    std::vector<std::int32_t> values;
    // For "1, 2,x,-1" the loop yields 1, 2 and -1. The part after the last comma is read when find
    // returns npos and substr takes the rest.
    while (true) {
        const std::size_t comma = text.find(',');
        if (auto value = parseDecimal(text.substr(0, comma)))
            values.push_back(*value);
        if (comma == std::string_view::npos)
            return values;
        text.remove_prefix(comma + 1);
    }
}

// The result of FindText is not checked; the caller gets whatever it left in a fresh string.
std::u16string textOf(const lang::CLangResMgr &texts, std::int32_t id)
{
    std::u16string text;
    texts.FindText(lang::TextTable::Strings, id, text);
    return text;
}

std::u16string numbered(std::int32_t n, const std::u16string &text)
{
    // The digits are ASCII, so widening each char to char16_t is exact; numbered(3, u"Level")
    // gives u"3 Level".
    const std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end()) + u" " + text;
}

/* A row's options: its language list kept to the values the model lists (with the "do not change"
 * option first when -1 is listed), the whole list when the model lists none of them; for the
 * backlight, level 1 and the model's further levels after them. */
std::vector<SwitchOption> rowOptions(const SwitchRowDefinition &definition, std::string_view val,
                                     std::string_view opt, const lang::CLangResMgr &texts)
{
    std::vector<SwitchOption> loaded;
    // A row's option entries are all the combo items stored under its language id plus one.
    const auto [first, last] = texts.comboItems().equal_range(definition.languageId + 1);
    for (auto it = first; it != last; ++it)
        loaded.push_back({it->second.text, it->second.value});

    const std::vector<std::int32_t> listed = parseValueList(val);
    std::vector<SwitchOption> kept;
    const auto keep = [&](const SwitchOption &option) {
        if (std::find(listed.begin(), listed.end(), option.value) != listed.end())
            kept.push_back(option);
    };
    // The no-change option comes first, and only when the model lists its value.
    keep({textOf(texts, kNoChangeText), kNoChangeValue});
    std::for_each(loaded.begin(), loaded.end(), keep);
    // If the model lists none of the loaded values, the whole language list is used. For example,
    // loaded values 0, 1 and 2 with val "-1,2" give no-change and then option 2, while val "7"
    // gives all three.
    std::vector<SwitchOption> options = kept.empty() ? std::move(loaded) : std::move(kept);

    if (definition.kind == SwitchRowKind::Backlight) {
        // A backlight has at least one level, also when the model gives no count.
        const std::int32_t levels = std::clamp(parseDecimal(opt).value_or(1), 1, kMaxBacklightLevels);
        for (std::int32_t level = 1; level <= levels; ++level)
            options.push_back({numbered(level, textOf(texts, definition.languageId + (level == 1 ? 2 : 3))), level});
    }
    return options;
}

} // namespace

bool modelSupportsMemorySwitches(shell::IModelInfo &model)
{
    char val[kModelValueSize];
    // Only the return value matters; the value text is discarded and no option buffer is
    // requested.
    return model.GetValueText(kMemorySwitchSupportKey, val, sizeof val, nullptr, 0);
}

void CMemorySwitchRows::Build(shell::IModelInfo &model, const lang::CLangResMgr &texts)
{
    std::vector<SwitchRow> rows;
    // Definitions are taken in table order, and one whose key the model lacks is skipped, so row
    // indices follow the model's keys rather than the table.
    for (const SwitchRowDefinition &definition : kSwitchRowDefinitions) {
        char val[kModelValueSize];
        char opt[kModelValueSize];
        if (!model.GetValueText(definition.modelKey, val, sizeof val, opt, sizeof opt))
            continue;
        // strnlen bounds each length to its buffer, so a value without a terminator is cut at 256
        // chars.
        rows.emplace_back(definition, textOf(texts, definition.languageId),
                          rowOptions(definition, std::string_view(val, strnlen(val, sizeof val)),
                                     std::string_view(opt, strnlen(opt, sizeof opt)), texts));
    }
    // The lock is held only for the swap; building touches only locals, the model and the texts.
    std::lock_guard guard(lock_);
    rows_ = std::move(rows);
}

std::vector<SwitchRow> CMemorySwitchRows::Rows() const
{
    std::lock_guard guard(lock_);
    return rows_;
}

std::size_t CMemorySwitchRows::RowCount() const
{
    std::lock_guard guard(lock_);
    return rows_.size();
}

bool CMemorySwitchRows::SelectOptionValue(std::size_t row, std::int32_t value)
{
    std::lock_guard guard(lock_);
    // The bounds check and the selection happen under one lock, so a concurrent Build cannot
    // shrink the rows in between.
    return row < rows_.size() && rows_[row].SelectOptionValue(value);
}

bool CMemorySwitchRows::SelectOptionIndex(std::size_t row, std::size_t index)
{
    std::lock_guard guard(lock_);
    return row < rows_.size() && rows_[row].SelectOptionIndex(index);
}

std::vector<app::MemorySwitchRecord> CMemorySwitchRows::Records() const
{
    std::lock_guard guard(lock_);
    std::vector<app::MemorySwitchRecord> records;
    for (const SwitchRow &row : rows_)
        if (auto record = row.record())
            records.push_back(*record);
    return records;
}

int CMemorySwitchRows::WriteSwitches(app::IQVREngine &engine) const
{
    // Records copies under the lock and releases it before the engine call.
    const std::vector<app::MemorySwitchRecord> records = Records();
    if (records.empty())
        return app::kStepNothingToDo;
    return engine.SetMemorySwitches(records);
}

int CMemorySwitchRows::ReadDisplayValues(app::IQVREngine &engine,
                                         std::vector<std::optional<std::int32_t>> &values) const
{
    values.clear();
    // The loop works on a copy, so no lock is held across the GetMemorySwitch calls.
    const std::vector<SwitchRow> rows = Rows();
    if (rows.empty())
        return app::kResultUnsupported;
    std::vector<std::optional<std::int32_t>> read;
    for (const SwitchRow &row : rows) {
        app::MemorySwitchRecord record{};
        // The read request is every byte preset to keep, with byte 0 set to the row's switch
        // number.
        record.fill(kBitKeep);
        record[0] = row.switchNumber();
        const int result = engine.GetMemorySwitch(record);
        if (result != app::kResultOk)
            return result;
        read.push_back(row.valueInRecord(record));
    }
    // values is assigned only after every read succeeded, so a failure leaves it as cleared above.
    values = std::move(read);
    return app::kResultOk;
}

int CMemorySwitchRows::ReadBackupData(app::IQVREngine &engine, std::uint32_t &size)
{
    size = 0;
    std::vector<std::uint8_t> numbers;
    {
        std::lock_guard guard(lock_);
        // The old bytes are dropped first, so a failed read leaves nothing for CopyBackupData.
        backupBytes_.clear();
        // switchNumbers reads rows_ directly, which is why it is called inside this lock.
        numbers = switchNumbers();
    }
    if (numbers.empty())
        return app::kResultUnsupported;

    // A read that fills nothing leaves "keep" in every bit, so the replayed command changes nothing.
    std::vector<app::MemorySwitchRecord> records;
    for (std::uint8_t number : numbers) {
        app::MemorySwitchRecord record{};
        record.fill(kBitKeep);
        record[0] = number;
        const int result = engine.GetMemorySwitch(record);
        if (result != app::kResultOk)
            return result;
        records.push_back(record);
    }

    // Once turned on, collect mode is turned off on every later path, including a failed set or
    // fetch.
    engine.SetCollectMode(true);
    int result = engine.SetMemorySwitches(records);
    std::uint32_t collected = 0;
    app::ByteVector bytes;
    if (result == app::kResultOk) {
        // The collect buffer was emptied on entry, so it holds this one command and nothing more.
        const std::size_t expected = kSetSwitchesHeader + kRecordSize * records.size();
        // The first call, with a null buffer, asks only for the length; the second fetches into a
        // buffer of that length and must report the same length.
        if (!engine.GetCollectedCommands(nullptr, 0, &collected) || collected == 0 || collected > expected) {
            result = app::kResultInvalid;
        } else {
            bytes.resize(collected);
            if (!engine.GetCollectedCommands(bytes.data(), collected, &collected) || collected != bytes.size())
                result = app::kResultInvalid;
        }
    }
    engine.SetCollectMode(false);
    if (result != app::kResultOk)
        return result;

    std::lock_guard guard(lock_);
    backupBytes_ = std::move(bytes);
    // size reports exactly the number of bytes kept for CopyBackupData.
    size = static_cast<std::uint32_t>(backupBytes_.size());
    return app::kResultOk;
}

int CMemorySwitchRows::CopyBackupData(std::uint8_t *buffer, std::uint32_t capacity)
{
    std::lock_guard guard(lock_);
    if (!buffer || backupBytes_.empty())
        return app::kResultInvalid;
    // A buffer that is too small leaves the bytes kept.
    if (capacity < backupBytes_.size())
        return app::kResultBufferSmall;
    std::copy(backupBytes_.begin(), backupBytes_.end(), buffer);
    // The bytes are forgotten after one successful copy, so a second copy without a new
    // ReadBackupData returns invalid.
    backupBytes_.clear();
    return app::kResultOk;
}

// The function reads rows_ without locking; its one caller holds lock_.
std::vector<std::uint8_t> CMemorySwitchRows::switchNumbers() const
{
    std::vector<std::uint8_t> numbers;
    for (const SwitchRow &row : rows_)
        numbers.push_back(row.switchNumber());
    return numbers;
}

} // namespace qvr::pages
