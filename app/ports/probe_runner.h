// Runs a port probe as an engine job behind the communication-wait window owned by a dialog, so
// the dialog stays painted (and takes no input) while the device is asked; and turns a failure into
// the operator's message.
#pragma once

#include "app/client/comm_wait_host.h"
#include "app/ports/port_probe.h"
#include "app/shell/host_window.h"

#include <QString>

namespace qvr::lang {
class CLangResMgr;
}

namespace qvr::ports {

class CProbeRunner final : public shell::IHostWindow {
public:
    using Probe = int (*)(const ProbeServices &services, comm::PortRecord &record);

    /* owner: the dialog that owns the wait window and is disabled while it runs. */
    CProbeRunner(QWidget *owner, QString caption) : owner_(owner), caption_(std::move(caption)) {}

    /* Runs the probe on the record (updated by it) and returns its result; -5000 when no job could
     * start. */
    int Run(Probe probe, const ProbeServices &services, comm::PortRecord &record);

    std::intptr_t OnHostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override;
    QWidget *HostWidget() override { return owner_; }

private:
    QWidget *owner_;
    QString caption_;
    app::CCommWaitHost waitHost_;
};

/* The warning of a failed probe: the message of the code, text 50 after it when withHint, and for a
 * port that could not be opened the reason in the operator's words with the library's own text. */
std::u16string FailureText(const lang::CLangResMgr &texts, int code, bool withHint, const std::string &openError);

} // namespace qvr::ports
