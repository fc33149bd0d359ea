// CBatchSave: writes what every participant holds to the display in one fixed sequence of steps
// (open, route through a printer, prepare, data, settings, memory switches inside user-setting mode,
// then re-initialise or wait for the restart, and close), or in file mode records the same command
// stream into a version 1 settings file instead of sending it.
#pragma once

#include "app/engine/batch_step.h"
#include "app/engine/display_restart.h"
#include "app/engine/iqvr_manager.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qvr::app {

class ICommunicator;

/* The result of a save that had no memory switches to write. */
inline constexpr int kBatchSavedWithoutSwitches = 6;
/* The result of a file-mode save whose settings file was not written. */
inline constexpr int kBatchFileNotWritten = -42;
/* The result when the printer on the port has no display attached. */
inline constexpr int kBatchNoDisplayBehindPrinter = -1003;

struct BatchSaveOptions {
    /* Record into a settings file instead of opening the port. */
    bool fileMode = false;
    /* File mode: the settings file to write and the model named in its header. */
    std::filesystem::path settingsFile;
    std::string modelName;
    /* Percentages as the save advances; may be empty. */
    std::function<void(int percent)> progress;
    /* How the save waits for a printer-attached display to restart. */
    RestartWait restartWait = RestartWait::Fixed;
    /* Called after a successful device-mode save, where the window's header is refreshed. */
    std::function<void()> saved;
};

class CBatchSave {
public:
    /* The manager's engines and the communicator (for the selected port's type) are used as they
     * are; the handlers are asked in list order, null entries are skipped. */
    CBatchSave(IQVRManager &manager, ICommunicator &communicator,
               std::vector<IBatchStepHandler *> handlers, BatchSaveOptions options);
    virtual ~CBatchSave() = default;

    /* 1 success; 6 finished without a memory switch write; -1003 the printer has no display
     * attached; -42 the settings file was not written (file mode); otherwise the failing code. */
    virtual int RunBatchSave();

    /* The combined answer of every handler to one step: -5000 without any handler; 4 unless a
     * handler answered otherwise; -1102 answers are ignored, 4 never replaces anything, and the
     * first failure (0 or below) stays: a later participant's success does not hide it. */
    int RunPageStep(int step, int fallback);

    /* The participant whose failure ended the last step that failed; null when none failed. */
    IBatchStepHandler *failedParticipant() const { return failed_; }

private:
    int connect();
    int writeSettingsFile();
    void releaseAfterFailure();
    void waitForRestart();
    void report(int percent);

    IQVRManager &manager_;
    ICommunicator &communicator_;
    std::vector<IBatchStepHandler *> handlers_;
    BatchSaveOptions options_;
    IQVREngine *engine_ = nullptr;
    IPrinterEngine *printer_ = nullptr;
    bool behindPrinter_ = false;
    bool prepared_ = false;
    /* Device mode: the port was opened, the output routed to the display, the wait-for-reply flag
     * cleared; what a failed save undoes. */
    bool opened_ = false;
    bool routed_ = false;
    bool replyWaitCleared_ = false;
    IBatchStepHandler *failed_ = nullptr;
};

} // namespace qvr::app
