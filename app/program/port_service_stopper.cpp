/*
 * Launches the stopper program detached from the program folder and records its process id. Stop
 * sends the pipe request only while an id is recorded, then clears it.
 */
#include "app/program/port_service_stopper.h"

#include "platform/process.h"
#include "platform/stop_pipe.h"

namespace qvr::program {

void PortServiceStopper::Start()
{
    Stop();
    const pid_t pid = platform::startDetachedProgram(folder_ / kProgramName);
    if (pid > 0)
        processId_ = pid;
}

void PortServiceStopper::Stop()
{
    if (processId_ == 0)
        return;
    platform::sendStopRequest();
    processId_ = 0;
}

} // namespace qvr::program
