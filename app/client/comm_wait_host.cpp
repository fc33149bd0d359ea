/*
 * Keeps at most one wait window in a QPointer, which reads null once the window is deleted, and
 * carries it from the create message to the run message.
 */
#include "app/client/comm_wait_host.h"

#include "app/client/comm_state_dlg.h"
#include "app/shell/app_services.h"

#include <QApplication>
#include <QWidget>

namespace qvr::app {

CCommWaitHost::~CCommWaitHost() { delete window_.data(); }

std::intptr_t CCommWaitHost::create(QWidget *owner, const QString &caption)
{
    if (window_)
        return 0;
    window_ = new CCommStateDlg(owner);
    window_->setWindowTitle(caption);
    window_->hide();
    // Cast up to IHostWindow first, so the answer points at that interface and not at the dialog.
    return reinterpret_cast<std::intptr_t>(static_cast<shell::IHostWindow *>(window_.data()));
}

std::intptr_t CCommWaitHost::run(const shell::WaitJobDescriptor *job, QWidget *disable)
{
    if (!window_)
        return -1;
    // A QPointer, so a window destroyed during the modal wait is not touched afterwards.
    QPointer<QWidget> disabled = disable;
    const bool wasEnabled = disable && disable->isEnabled();
    if (wasEnabled)
        disable->setEnabled(false);
    if (job)
        window_->setJob(*job);
    window_->OnHostMessage(shell::kWaitStart, 0, 0);
    window_->setEnabled(true);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    window_->runModal();
    QApplication::restoreOverrideCursor();
    // Deleting the window nulls window_, so the next create makes a new one.
    delete window_.data();
    if (wasEnabled && disabled)
        disabled->setEnabled(true);
    return 0;
}

} // namespace qvr::app
