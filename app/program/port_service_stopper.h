// PortServiceStopper: starts the stopper program (qvr-stopper from the program folder) at launch and
// tells it to finish with the stop request on its pipe.
#pragma once

#include <filesystem>
#include <sys/types.h>

namespace qvr::program {

class PortServiceStopper {
public:
    static constexpr char kProgramName[] = "qvr-stopper";

    void SetFolder(std::filesystem::path folder) { folder_ = std::move(folder); }
    /* Stops a stopper still recorded, then starts the program; a start that fails is not reported. */
    void Start();
    /* Sends the stop request when a stopper was started and not yet stopped; forgets it either way. */
    void Stop();

    /* The recorded stopper's process id, 0 when none is recorded. */
    pid_t processId() const { return processId_; }

private:
    std::filesystem::path folder_;
    pid_t processId_ = 0;
};

} // namespace qvr::program
