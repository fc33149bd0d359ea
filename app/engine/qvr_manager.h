// CQVRManager: the display manager. Owns the display engine and the printer engine, opens and
// closes the port, tells a direct display connection from a display behind a relaying printer, and
// routes the printer's output to the display and back.
#pragma once

#include "app/client/icommunicator.h"
#include "app/engine/iqvr_manager.h"
#include "app/engine/printer_engine.h"
#include "app/engine/qvr_engine.h"

#include <string>

namespace qvr::app {

class CQVRManager : public IQVRManager {
public:
    /* The printer path of ReadDeviceModelName on a direct display connection. */
    static constexpr int kResultDirectConnection = -1103;
    /* The printer's information names no customer display. */
    static constexpr int kResultNoDisplay = -1003;
    /* Where the printer's device information names its customer display. */
    static constexpr const char *kCustomerDisplayPath = "PrinterSpec/Device/CustomerDisplay";

    CQVRManager() = default;
    virtual ~CQVRManager() = default;
    CQVRManager(const CQVRManager &) = delete;
    CQVRManager &operator=(const CQVRManager &) = delete;

    /* Start-up wiring: the manager and both engines use the program's one communicator (not owned). */
    void AttachCommunicator(ICommunicator *communicator);

    int IdentifyDevice(const comm::PortRecord *record) override;
    int OpenDevice() override;
    int CloseDevice() override;
    int RouteToDisplay(bool display) override;
    int ReadDeviceModelName(std::u16string &out) override;
    bool CheckDisplaySupport() override;
    bool IsDirectConnection() override;
    bool IsDisplayBehindPrinter() override;
    IQVREngine *GetDisplayEngine() override { return &displayEngine_; }
    IPrinterEngine *GetPrinterEngine() override { return &printerEngine_; }
    void SetSupportKey(const std::string &key) override { supportKey_ = key; }

    /* What the program does at exit (outside file mode): open, route to the display, initialise
     * it, route back. The port stays open for the program's own close. */
    int RunExitSequence();

    /* The engines' base objects, for their clocks and job contexts. */
    CQVREngine &displayEngine() { return displayEngine_; }
    CPrinterEngine &printerEngine() { return printerEngine_; }

private:
    /* The display's model name through the printer: its device information's customer display. */
    int ReadModelNameThroughPrinter(std::u16string &out);

    ICommunicator *communicator_ = nullptr;
    CQVREngine displayEngine_;
    CPrinterEngine printerEngine_;
    std::string supportKey_;
};

} // namespace qvr::app
