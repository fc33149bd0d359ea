// CBackup: reads the display's settings and user data into a version 2 backup file, as blocks of
// command bytes that replay them: prepare (50), the pages' settings (53), the user data file (52)
// and the end of the restore (51).
#pragma once

#include "app/engine/iqvr_engine.h"
#include "pages/archive/backup_data_source.h"
#include "app/backup_format/bak_file.h"
#include "pages/archive/progress_window.h"

#include <cstdint>
#include <vector>

namespace qvr::archive {

/* Block groups of a backup file, in the order a restore replays them. */
enum BackupGroup : std::uint8_t {
    kGroupPrepare = 50,
    kGroupEnd = 51,
    kGroupUserData = 52,
    kGroupSettings = 53,
};

/* The backup file could not be finished, written or read back. */
inline constexpr int kResultBackupFile = -42;

/* The display's user data file. */
inline constexpr const char *kUserDataFolder = "Display";
inline constexpr const char *kUserDataName = "_USERDATA.dat";

/* First read buffer for the user data file; a larger file is read again at its size. */
inline constexpr std::uint32_t kUserDataFirstBuffer = 0xF00000;
/* Reply time-out while the user data file is read. */
inline constexpr int kUserDataReadTimeoutMs = 15000;
/* Pause before the user data file is read a second time. */
inline constexpr int kUserDataRereadPauseMs = 1000;
/* Upper bound of the pages' settings together (a page's answer is not trusted to size memory). */
inline constexpr std::uint32_t kMaxSettingsData = 1024u * 1024u;

class CBackup {
public:
    explicit CBackup(ProgressFn progress, int from = 10, int to = 80);

    /* Fills file (already named after the display's model) and finishes it. 1 on success; the
     * failing step's result otherwise (-42 when the file cannot be finished). Collect mode is off
     * and the engine's reply time-out is the default again when it returns. */
    int Run(app::IQVREngine &engine, const std::vector<BackupDataSource> &sources, CBakFileV2 &file);

private:
    int runSteps(app::IQVREngine &engine, const std::vector<BackupDataSource> &sources, CBakFileV2 &file);
    int readUserData(app::IQVREngine &engine, Bytes &data);

    ProgressWindow progress_;
};

} // namespace qvr::archive
