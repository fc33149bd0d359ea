// CRestore: plays the blocks of a loaded version 2 backup file back to the display.
#pragma once

#include "app/engine/iqvr_engine.h"
#include "app/backup_format/bak_file.h"
#include "pages/archive/job_timer.h"
#include "pages/archive/progress_window.h"

namespace qvr::archive {

/* How long the display takes to restart after a restore, waited a second at a time. */
inline constexpr int kRestartWaitSeconds = 19;

class CRestore {
public:
    CRestore(ProgressFn progress, IJobTimer &timer, int from = 10, int to = 80);

    /* Sends the blocks of groups 50 to 53 of file in table order and skips the others; the bytes
     * are those file checked when it was loaded. 1 after the restart wait; the first failing
     * send's result otherwise, after the display was told to leave the user-setting mode when the
     * prepare block had put it there. -5000 when file holds no loaded table. */
    int Run(app::IQVREngine &engine, CBakFileV2 &file);

private:
    int sendBlocks(app::IQVREngine &engine, CBakFileV2 &file);

    ProgressWindow progress_;
    IJobTimer &timer_;
};

} // namespace qvr::archive
