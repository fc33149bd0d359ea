// The host side of the communication-wait window, for any window that answers the create and run
// messages (the main window, and the port dialog before the main window exists): at most one wait
// window at a time, created hidden, run modally until the job's worker has ended, then destroyed.
#pragma once

#include "app/client/comm_state_dlg.h"
#include "app/shell/wait_job.h"

#include <QPointer>
#include <QString>

#include <cstdint>

class QWidget;

namespace qvr::app {

class CCommWaitHost {
public:
    CCommWaitHost() = default;
    CCommWaitHost(const CCommWaitHost &) = delete;
    CCommWaitHost &operator=(const CCommWaitHost &) = delete;
    ~CCommWaitHost();

    /* The create message: a hidden wait window owned by owner with the caption; answers it as an
     * IHostWindow pointer, or 0 when one exists already. */
    std::intptr_t create(QWidget *owner, const QString &caption);

    /* The run message: disables the given window while the wait window runs modally for the job,
     * then destroys the wait window and enables the window again. 0, or -1 without a wait window. */
    std::intptr_t run(const shell::WaitJobDescriptor *job, QWidget *disable);

    CCommStateDlg *window() const { return window_; }

private:
    QPointer<CCommStateDlg> window_;
};

} // namespace qvr::app
