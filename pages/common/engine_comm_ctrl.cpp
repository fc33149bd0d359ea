/*
 * Runs a page's engine job: RunEngineJob opens the host's wait window, starts the worker with the
 * procedure set by SetJob, lets the host run the wait window (or polls itself when the host does
 * not), then joins the worker. running_ points at the running controller, so the static progress
 * callback, called from the worker, finds the wait window.
 */
#include "pages/common/engine_comm_ctrl.h"

#include "app/shell/app_services.h"
#include "app/shell/host_window.h"
#include "pages/common/plugin_menu.h"

#include <QEventLoop>
#include <QTimer>
#include <QWidget>

namespace qvr::pages {

std::atomic<CEngineCommCtrl *> CEngineCommCtrl::running_{nullptr};

int CEngineCommCtrl::RunEngineJob(int kind)
{
    if (!host_)
        return kPageJobNotStarted;
    auto *wait = reinterpret_cast<shell::IHostWindow *>(shell::SendHostMessage(host_, shell::kHostCreateWaitWindow));
    if (!wait)
        return kPageJobNotStarted;
    waitWindow_ = wait;
    event_.reset();

    shell::WaitJobDescriptor job{&thread_, &event_, kind, kShowDelayMs};
    // Set before the thread starts, so progress reported at once already finds this job.
    running_.store(this);
    if (!thread_.start(procedure_, param_)) {
        // Left open, the wait window would make every later job fail: destroy it with the job.
        running_.store(nullptr);
        delete wait->HostWidget();
        waitWindow_ = nullptr;
        return kPageJobNotStarted;
    }
    // A nonzero answer means the host ran no wait window for the job, so its end is awaited here.
    if (shell::SendHostMessage(host_, shell::kHostRunWaitWindow, reinterpret_cast<std::uintptr_t>(&job), 0) != 0)
        waitForEndWithoutWindow();

    const int exitCode = thread_.join();
    waitWindow_ = nullptr;
    running_.store(nullptr);
    return exitCode;
}

void CEngineCommCtrl::waitForEndWithoutWindow()
{
    // The worker may be sending host messages: keep the event loop running until it ends.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [this, &loop] {
        if (thread_.hasEnded())
            loop.quit();
    });
    poll.start(kNoWindowPollMs);
    loop.exec();
}

void CEngineCommCtrl::ReportJobProgress(int percent, void *)
{
    CEngineCommCtrl *job = running_.load();
    if (!job || !job->waitWindow_)
        return;
    shell::SendHostMessage(job->waitWindow_, shell::kWaitProgress, static_cast<std::uintptr_t>(percent), 0);
    job->event_.set();
}

} // namespace qvr::pages
