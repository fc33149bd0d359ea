// The memory switch rows of the identified model, as the memory switch page builds them: for
// `msw list` and for the settings block of a backup.
#pragma once

#include "pages/archive/backup_data_source.h"
#include "pages/dipconfig/memory_switch_rows.h"

#include <vector>

namespace qvr::shell {
class IModelInfo;
}

namespace qvr::cli {

/* Builds the rows of the model with the English texts of the program folder; false when the model
 * has no memory switch settings or the texts cannot be read. */
bool buildSwitchRows(shell::IModelInfo &model, pages::CMemorySwitchRows &rows);

/* The backup's settings sources: the rows' switch values, when the model has rows. */
std::vector<archive::BackupDataSource> switchBackupSources(shell::IModelInfo &model, app::IQVREngine &engine,
                                                           pages::CMemorySwitchRows &rows);

} // namespace qvr::cli
