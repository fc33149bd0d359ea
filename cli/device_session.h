// One qvrctl run's connection to a display: the port record from --port, the communicator over the
// communication library of the program folder, the display manager, the model information, and
// the page pattern (open, route to the display, work, route back, close).
#pragma once

#include "app/client/communicator.h"
#include "app/engine/qvr_manager.h"
#include "app/shell/model_info.h"
#include "cli/cli_options.h"
#include "comm/public/port_record.h"

#include <string>

namespace qvr::cli {

class DeviceSession {
public:
    explicit DeviceSession(const GlobalOptions &options);
    ~DeviceSession();
    DeviceSession(const DeviceSession &) = delete;
    DeviceSession &operator=(const DeviceSession &) = delete;

    /* Builds the port record from --port (TYPE,NAME[,SPEED,PARITY,DATABITS]; NAME is the address for
     * NET, the PortInfo for USB, the Bluetooth address for BT), or takes the first saved port.
     * kExitOk, kExitUsage for a malformed switch, kExitFailed when the port is not there; error
     * receives the reason. */
    int resolvePort(std::string &error);

    /* Probes the port as the port dialog does (the display itself first, then through a printer),
     * reads the model name and selects the model's information. The program's result code. */
    int identify();

    /* The page pattern's start: open the port and route to the display. The result code. */
    int begin();
    /* The page pattern's end: route back to the printer and close the port. */
    void end();

    /* After work that restarts the display (leaving its user-setting mode): waits until it answers
     * again, at most the restart time, so the next command finds it ready. The result code. */
    int waitForRestart();

    app::CQVRManager &manager() { return manager_; }
    app::IQVREngine &engine() { return *manager_.GetDisplayEngine(); }
    app::CCommunicator &communicator() { return communicator_; }
    shell::CModelInfoManager &models() { return models_; }

    const comm::PortRecord &port() const { return port_; }
    /* After identify: the display answers on the port itself (not through a printer). */
    bool direct() const { return port_.DeviceType == comm::kDeviceTypeDisplay; }
    /* After identify: the model name as the device gave it, and without its variant. */
    const std::string &model() const { return model_; }

    /* The operator's message for a failed result: the cause, the library's open failure text when
     * the port did not open, and the code. */
    std::string describe(int code);

private:
    int probe();
    void applyTimeout();

    GlobalOptions options_;
    app::CCommunicator communicator_;
    app::CQVRManager manager_;
    shell::CModelInfoManager models_;
    comm::PortRecord port_ = comm::freshPortRecord();
    std::string model_;
    bool open_ = false;
};

/* Resolves --port and identifies the display, reporting a failure as every command does (usage is
 * the command's usage text, shown for a malformed port switch). kExitOk when the display is
 * identified; otherwise the exit status, already reported. */
int connectSession(DeviceSession &session, const std::string &command, const char *usage,
                   const GlobalOptions &options);

} // namespace qvr::cli
