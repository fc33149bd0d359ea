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

    /* Builds the port record from --port (TYPE,NAME[,SPEED,PARITY,DATABITS][,direct|printer]; NAME is
     * the address for NET, the PortInfo for USB, the Bluetooth address for BT; the last word says
     * what answers on the port), or takes the first saved port.
     * kExitOk, kExitUsage for a malformed switch, kExitFailed when the port is not there; error
     * receives the reason. */
    int resolvePort(std::string &error);

    /* How identify treats what the display shows: the port dialog's probe re-initialises it; for
     * stepping through the display's own settings pages it is left as it is. */
    enum class Screen { Reset, Keep };

    /* Probes the port and reads the model name, then selects the model's information. What answered
     * on the port before (kept in the saved-port list) or the --port hint is tried first; a port not
     * known yet is tried as the port dialog does, the display itself first, then through a printer.
     * What answered is remembered in the saved-port list. The program's result code. */
    int identify(Screen screen = Screen::Reset);

    /* The page pattern's start: open the port and route to the display. The result code. */
    int begin();
    /* The page pattern's end: route back to the printer and close the port. */
    void end();

    /* After work that restarts the display (leaving its user-setting mode): waits until it answers
     * again, at most the restart time, so the next command finds it ready. The result code. */
    int waitForRestart();
    /* After work that may have left the user-setting mode and so restarted the display (a failure
     * path, or commands played from a file), which ended with `result`: asks the display once;
     * when it does not answer, waits for it as waitForRestart does; then ends the page pattern.
     * Nothing when the connection was lost (the display cannot have been told to leave the mode)
     * or the port cannot be opened. */
    void waitIfRestarting(int result);

    app::CQVRManager &manager() { return manager_; }
    app::IQVREngine &engine() { return *manager_.GetDisplayEngine(); }
    app::CCommunicator &communicator() { return communicator_; }
    shell::CModelInfoManager &models() { return models_; }

    const comm::PortRecord &port() const { return port_; }
    /* After identify: the display answers on the port itself (not through a printer). */
    bool direct() const { return port_.DeviceType == comm::kDeviceTypeDisplay; }
    /* After identify: the model name as the device gave it, and without its variant. */
    const std::string &model() const { return model_; }

    /* The operator's message for a failed result: the cause (when the port did not open, chosen by
     * the system's error number, with the library's text), and the code. */
    std::string describe(int code);
    /* The same for work that sends data in parts (a restore, a picture transfer): a connection lost
     * on the way, or data the display refused, names the port, says what the display holds and
     * what to do (`again`, for example "restore FILE again"). */
    std::string describeInterrupted(int code, const std::string &again);

    /* The port in the operator's words ("serial port COM5", "network port 127.0.0.1"). */
    std::string portLabel() const;

private:
    int probe(Screen screen);
    int probeAs(std::int32_t deviceType, Screen screen);
    void recall();
    void remember();
    void applyTimeout();

    GlobalOptions options_;
    app::CCommunicator communicator_;
    app::CQVRManager manager_;
    shell::CModelInfoManager models_;
    comm::PortRecord port_ = comm::freshPortRecord();
    /* What to try first: the --port hint or what answered before; kDeviceTypeUnknown for neither. */
    std::int32_t expected_ = comm::kDeviceTypeUnknown;
    bool hinted_ = false; // the hint is the only way tried
    std::string model_;
    bool open_ = false;
};

/* Resolves --port and identifies the display, reporting a failure as every command does (usage is
 * the command's usage text, shown for a malformed port switch). kExitOk when the display is
 * identified; otherwise the exit status, already reported. */
int connectSession(DeviceSession &session, const std::string &command, const char *usage,
                   const GlobalOptions &options, DeviceSession::Screen screen = DeviceSession::Screen::Reset);

} // namespace qvr::cli
