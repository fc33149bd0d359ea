// The communication-wait window: an animation and a progress bar shown while an engine job runs on
// its worker thread. It shows after the job's delay, polls the job every 500 ms, moves the bar to
// the highest percentage reported, and closes itself once the worker has ended (after at least one
// second on screen, so it never merely flickers). The operator cannot close it.
#pragma once

#include "app/shell/host_window.h"
#include "app/shell/wait_job.h"
#include "platform/clock.h"

#include <QDialog>
#include <QTimer>

#include <memory>
#include <optional>

namespace Ui {
class CCommStateDlg;
}

namespace qvr::app {

class CCommAnimation;

class CCommStateDlg : public QDialog, public shell::IHostWindow {
    Q_OBJECT
public:
    static constexpr int kPollMs = 500;
    static constexpr int kMinimumShownMs = 1000;

    explicit CCommStateDlg(QWidget *owner = nullptr);
    ~CCommStateDlg() override;

    /* Takes the job to watch; the start message (kWaitStart) starts the timers. */
    void setJob(const shell::WaitJobDescriptor &job) { job_ = job; }

    /* kWaitStart starts the timers; kWaitProgress stores a percentage (0) unless it is lower than
     * the stored one (-1). */
    std::intptr_t OnHostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override;
    QWidget *HostWidget() override { return this; }

    /* Runs the window modally until it closes itself; the event loop keeps running. */
    void runModal();

    int storedProgress() const { return stored_; }
    int shownProgress() const;
    CCommAnimation *animation() const;

    void reject() override;

signals:
    /* Every percentage the job reported, in arrival order, also one lower than the stored one. */
    void progressReceived(int percent);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void start();
    void showNow();
    void poll();

    std::unique_ptr<Ui::CCommStateDlg> ui_;
    shell::WaitJobDescriptor job_;
    QTimer showTimer_;
    QTimer pollTimer_;
    std::optional<platform::TimePoint> shownAt_;
    std::optional<platform::TimePoint> closeAt_;
    int stored_ = 0;
    bool closing_ = false;
};

} // namespace qvr::app
