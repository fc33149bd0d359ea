// The backup job and the restore job: the device work around CBackup and CRestore, from opening
// the port to closing it. They run on a worker thread while the caller shows progress.
#pragma once

#include "app/engine/display_restart.h"
#include "app/engine/iqvr_manager.h"
#include "pages/archive/backup_data_source.h"
#include "app/backup_format/bak_file.h"
#include "pages/archive/progress_window.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qvr::archive {

/* Texts the display shows while a job runs. */
inline constexpr const char *kBackupStartText = "  Backup start";
inline constexpr const char *kRestoreStartText = "  Restore start";

/* How long a restore over Bluetooth waits for the display to answer again, and the poll step. */
inline constexpr int kBluetoothWaitMs = 60000;
inline constexpr int kBluetoothPollMs = 1000;
inline constexpr int kBluetoothPollTimeoutMs = 500;

/* Backs the display up into target: the display's model name goes into the file's header, the
 * sources give the settings block. On success (1) target is loaded back into loaded; -42 when the
 * file cannot be written or read back; otherwise the failing step's result. */
int runBackupJob(app::IQVRManager &manager, const std::filesystem::path &target, const std::string &modelName,
                 const std::vector<BackupDataSource> &sources, CBakFileV2 &loaded, const ProgressFn &progress);

/* Restores loaded (a file that loaded successfully) to the display. portType is the selected port's
 * type: over Bluetooth the job waits for the display to come back after its restart. restartWait
 * says how the restart is waited for. 1 on success, otherwise the failing step's result. */
int runRestoreJob(app::IQVRManager &manager, CBakFileV2 &loaded, std::int32_t portType, const ProgressFn &progress,
                  app::RestartWait restartWait);

} // namespace qvr::archive
