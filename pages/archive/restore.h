// CRestore: plays the blocks of a loaded version 2 backup file back to the display.
#pragma once

#include "app/engine/display_restart.h"
#include "app/engine/iqvr_engine.h"
#include "app/backup_format/bak_file.h"
#include "pages/archive/progress_window.h"

namespace qvr::archive {

/* How long a restore waits for the display's restart: one second less than a batch save. */
inline constexpr std::chrono::milliseconds kRestoreRestartWait = app::kDisplayRestartTime - std::chrono::seconds(1);

class CRestore {
public:
    explicit CRestore(ProgressFn progress, app::RestartWait restartWait = app::RestartWait::Fixed, int from = 10,
                      int to = 80);

    /* Sends the blocks of groups 50 to 53 of file in table order and skips the others; the bytes
     * are those file checked when it was loaded. Each block's commands that the display answers
     * (entering the user-setting mode, writing the user data) wait for their reply; a refused,
     * missing or unexpected reply fails the block. 1 after the restart wait (the whole wait, or
     * until the display answers); the first failing block's result otherwise, after the display
     * was told to leave the user-setting mode when the prepare block had put it there (or went
     * out and only its reply was missing). -5000 when file holds no loaded table. */
    int Run(app::IQVREngine &engine, CBakFileV2 &file);

private:
    int sendBlocks(app::IQVREngine &engine, CBakFileV2 &file);

    ProgressWindow progress_;
    app::RestartWait restartWait_;
};

} // namespace qvr::archive
