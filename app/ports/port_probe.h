// Talking to the device behind a port before it is accepted: the probe by device type, the model
// identification and the printer's display support. Runs on an engine job's worker thread; touches
// no window.
#pragma once

#include "comm/public/port_record.h"

#include <cstdint>
#include <string>

namespace qvr::app {
class ICommunicator;
class IQVRManager;
}
namespace qvr::shell {
class IModelInfoManager;
}

namespace qvr::ports {

struct ProbeServices {
    app::IQVRManager *manager = nullptr;
    app::ICommunicator *communicator = nullptr;
    shell::IModelInfoManager *models = nullptr;
};

/* The port selection dialog's check: a record of unknown device type is tried as a display, then as
 * a printer; the model read from the device becomes the current model. 1, or the failure code. The
 * record's DeviceType and (when empty) DeviceName are updated. */
int AcceptanceProbe(const ProbeServices &services, comm::PortRecord &record);

/* The add-port dialog's test: as above, except that a record of known device type is probed once
 * and a probe that reports an unsupported device fails with that code. */
int PortTestProbe(const ProbeServices &services, comm::PortRecord &record);

/* The message of the dialogs' text tables for a failure code: 5 unsupported printer, 2 unknown
 * model, 3 no display behind the printer, 4 not remembered, 1 any other. */
std::int32_t FailureMessageId(int code);

/* The operator-facing reason a port could not be opened, from the communication library's last
 * open error: 60 no permission, 61 port busy, 62 no such device, 0 when the text names none. */
std::int32_t OpenErrorMessageId(const std::string &error);

} // namespace qvr::ports
