// The memory switch settings of the connected model: the rows it offers (from the model information
// and the page's language texts), the records their choices write, and the switch values as
// replayable command bytes for a backup file.
//
// The rows are built on the user-interface thread and read from a worker thread while a save or a
// backup runs; every member takes the object's lock, and no lock is held during an engine call.
#pragma once

#include "app/engine/byte_vector.h"
#include "app/engine/iqvr_engine.h"
#include "pages/dipconfig/switch_row.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qvr::lang {
class CLangResMgr;
}
namespace qvr::shell {
class IModelInfo;
}

namespace qvr::pages {

/* The page's language section, and its texts outside the rows' own. */
inline constexpr const char *kMemorySwitchSection = "MenuMSW";
inline constexpr std::int32_t kMemorySwitchTitleText = 100;
inline constexpr std::int32_t kNoChangeText = 10;

/* The model information key whose presence offers the page. */
inline constexpr const char *kMemorySwitchSupportKey = "msw/support";

/* Size of the buffers the model information values are read into. */
inline constexpr std::size_t kModelValueSize = 256;

/* Most level options the backlight row generates: a switch byte holds no higher level. */
inline constexpr std::int32_t kMaxBacklightLevels = 255;

/* Whether the model offers memory switch settings: its support key has a value. */
bool modelSupportsMemorySwitches(shell::IModelInfo &model);

class CMemorySwitchRows {
public:
    CMemorySwitchRows() = default;
    CMemorySwitchRows(const CMemorySwitchRows &) = delete;
    CMemorySwitchRows &operator=(const CMemorySwitchRows &) = delete;

    /* Replaces the rows by the model's: every row definition whose key the model has, in order,
     * labelled and filled from texts (a table that loaded kMemorySwitchSection). Each row starts
     * at its first option. */
    void Build(shell::IModelInfo &model, const lang::CLangResMgr &texts);

    /* A copy of the rows as they stand. */
    std::vector<SwitchRow> Rows() const;
    std::size_t RowCount() const;
    /* The choice of one row (see SwitchRow); false for a row past the end. */
    bool SelectOptionValue(std::size_t row, std::int32_t value);
    bool SelectOptionIndex(std::size_t row, std::size_t index);

    /* The records the current choices write, in row order. */
    std::vector<app::MemorySwitchRecord> Records() const;
    /* Writes the records with one SetMemorySwitches: its result, or 4 when no row writes. The
     * display must be in its user-setting mode. */
    int WriteSwitches(app::IQVREngine &engine) const;

    /* Reads every row's switch from the display and gives, per row, the value its bits stand for
     * (see SwitchRow::valueInRecord; it need not be one of the row's options). The first failing
     * read ends it with its result and values empty; -1102 without rows. */
    int ReadDisplayValues(app::IQVREngine &engine, std::vector<std::optional<std::int32_t>> &values) const;

    /* Reads every row's switch and keeps the SetMemorySwitches command that restores them all;
     * size receives its length. -1102 without rows; a failing read's result (nothing kept). */
    int ReadBackupData(app::IQVREngine &engine, std::uint32_t &size);
    /* Copies the kept command bytes and forgets them: -5000 for a null buffer or nothing kept,
     * -5001 (and nothing copied or forgotten) when capacity is smaller than the bytes. */
    int CopyBackupData(std::uint8_t *buffer, std::uint32_t capacity);

private:
    std::vector<std::uint8_t> switchNumbers() const;

    mutable std::mutex lock_;
    std::vector<SwitchRow> rows_;
    app::ByteVector backupBytes_;
};

} // namespace qvr::pages
