/*
 * Drives the wait window from two timers: the host's start message arms a single-shot show timer
 * for the job's delay and a repeating poll timer, and each poll copies the stored percentage to
 * the bar when the job's event is set and then decides whether to close. Closing needs the worker
 * thread to have ended (or no thread at all) and the window to have had its minimum time on
 * screen. It then stops both timers and the animation and ends the dialog, and closing_ keeps a
 * late show timer, runModal and close events from undoing that.
 */
#include "app/client/comm_state_dlg.h"

#include "app/client/comm_animation.h"
#include "app/shell/app_services.h"
#include "ui_comm_state_dlg.h"

#include <QCloseEvent>
#include <QEventLoop>

#include <chrono>

namespace qvr::app {

CCommStateDlg::CCommStateDlg(QWidget *owner) : QDialog(owner), ui_(std::make_unique<Ui::CCommStateDlg>())
{
    ui_->setupUi(this);
    // These flags leave out a close button, so only poll ends the dialog.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    showTimer_.setSingleShot(true);
    connect(&showTimer_, &QTimer::timeout, this, &CCommStateDlg::showNow);
    pollTimer_.setInterval(kPollMs);
    pollTimer_.setTimerType(Qt::PreciseTimer);
    connect(&pollTimer_, &QTimer::timeout, this, &CCommStateDlg::poll);
}

CCommStateDlg::~CCommStateDlg() = default;

CCommAnimation *CCommStateDlg::animation() const { return ui_->animation; }

int CCommStateDlg::shownProgress() const { return ui_->progress->value(); }

std::intptr_t CCommStateDlg::OnHostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t)
{
    switch (message) {
    case shell::kWaitStart:
        start();
        return 0;
    case shell::kWaitProgress: {
        const int value = static_cast<int>(wParam);
        emit progressReceived(value);
        // A lower percentage is answered with -1 and leaves the stored one alone, so the bar only
        // moves forward: 40 then 30 keeps 40.
        if (value < stored_)
            return -1;
        stored_ = value;
        return 0;
    }
    default:
        return 0;
    }
}

void CCommStateDlg::start()
{
    // A negative delay becomes 0, so the window shows on the next pass of the event loop.
    showTimer_.start(std::max(0, static_cast<int>(job_.showDelayMs)));
    pollTimer_.start();
}

void CCommStateDlg::showNow()
{
    if (closing_)
        return;
    show();
    shownAt_ = platform::clock().now();
    ui_->animation->play(job_.kind);
}

void CCommStateDlg::poll()
{
    using std::chrono::milliseconds;
    if (job_.event && job_.event->isSet()) {
        // The clamp keeps a report above 100 within the bar's range.
        ui_->progress->setValue(std::clamp(stored_, 0, 100));
        job_.event->reset();
    }
    const platform::TimePoint now = platform::clock().now();
    if (closeAt_) {
        if (now < *closeAt_) {
            // Before the close time, the timer is restarted for exactly the time left, rounded up
            // to whole milliseconds so it does not fire early.
            pollTimer_.start(static_cast<int>(std::chrono::ceil<milliseconds>(*closeAt_ - now).count()));
            return;
        }
    } else if (!job_.thread || job_.thread->hasEnded()) {
        // A window that has been on screen for at most a second stays one second more; the wait
        // runs on the event loop, so the window keeps painting.
        if (shownAt_ && now - *shownAt_ <= milliseconds(kMinimumShownMs)) {
            closeAt_ = now + milliseconds(kMinimumShownMs);
            pollTimer_.start(kMinimumShownMs);
            return;
        }
    } else {
        return;
    }
    // Reached when the close time has passed, or when the worker has ended and the window was
    // never shown or has been up more than a second.
    closing_ = true;
    showTimer_.stop();
    pollTimer_.stop();
    ui_->animation->stop();
    done(QDialog::Accepted);
}

void CCommStateDlg::runModal()
{
    // A dialog that already closed itself has emitted finished, so a new loop would wait for a
    // signal that never comes.
    if (closing_)
        return;
    setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::DialogExec);
}

void CCommStateDlg::reject()
{
    // Escape does not end the wait; the window closes itself when the job has ended.
}

void CCommStateDlg::closeEvent(QCloseEvent *event)
{
    // Close requests are ignored until poll has set closing_.
    if (!closing_)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

} // namespace qvr::app
