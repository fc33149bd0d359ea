// Restoring a version 2 backup from the command line: the backup and restore jobs are wired in here.
#include "app/engine/result_codes.h"
#include "cli/command_output.h"
#include "cli/record_commands.h"

namespace qvr::cli {

int restoreBackup(DeviceSession &, const std::filesystem::path &, const GlobalOptions &options)
{
    return reportFailure(options, "apply", app::kResultNotImplemented,
                         "this qvrctl cannot restore version 2 backup files yet (result " +
                             std::to_string(app::kResultNotImplemented) + ")");
}

} // namespace qvr::cli
