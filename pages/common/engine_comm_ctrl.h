// Runs one engine job on a worker thread while the host window shows its modal communication-wait
// window. The user-interface thread keeps running its event loop for the whole job; the worker
// reaches windows only through host messages. One job at a time, process-wide.
#pragma once

#include "app/shell/wait_job.h"

#include <atomic>
#include <cstdint>

namespace qvr::shell {
class IHostWindow;
}

namespace qvr::pages {

class CEngineCommCtrl {
public:
    using ThreadProcedure = int (*)(void *param);
    using ProgressCallback = void (*)(int percent, void *context);

    CEngineCommCtrl() = default;
    CEngineCommCtrl(const CEngineCommCtrl &) = delete;
    CEngineCommCtrl &operator=(const CEngineCommCtrl &) = delete;
    virtual ~CEngineCommCtrl() = default;

    /* The window that owns the wait window, normally the main frame. */
    void SetHostWindow(shell::IHostWindow *host) { host_ = host; }
    shell::IHostWindow *hostWindow() const { return host_; }
    /* The job: procedure and parameter, set before RunEngineJob. */
    void SetJob(ThreadProcedure procedure, void *param)
    {
        procedure_ = procedure;
        param_ = param;
    }
    /* What job procedures call with their progress (ReportJobProgress). */
    ProgressCallback progressCallback() const { return progress_; }

    /* Runs the job (kind 2 selects the second animation) and returns its exit code; -5000 when it
     * could not start (no host, a wait window already open, no thread), -24 without an exit code.
     * Call on the user-interface thread. */
    int RunEngineJob(int kind);

    /* Moves the running job's wait window to the percentage (a lower one than reported before is
     * ignored). Any thread; nothing happens while no job runs. */
    static void ReportJobProgress(int percent, void *context);

    /* The job running now, or null. */
    static CEngineCommCtrl *runningJob() { return running_.load(); }

    /* The delay before the wait window shows, in milliseconds. */
    static constexpr std::int32_t kShowDelayMs = 1;

private:
    /* How often the end of a job is looked for when the host ran no wait window for it. */
    static constexpr int kNoWindowPollMs = 20;
    void waitForEndWithoutWindow();

    shell::IHostWindow *waitWindow_ = nullptr;
    shell::IHostWindow *host_ = nullptr;
    ThreadProcedure procedure_ = nullptr;
    void *param_ = nullptr;
    shell::JobThread thread_;
    shell::JobEvent event_;
    ProgressCallback progress_ = &CEngineCommCtrl::ReportJobProgress;

    static std::atomic<CEngineCommCtrl *> running_;
};

} // namespace qvr::pages
