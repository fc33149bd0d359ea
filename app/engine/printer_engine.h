// CPrinterEngine: talks to a receipt printer that relays to a display: switches the printer's output
// between its own mechanism and the display, and owns the printer's information and its device
// information document.
#pragma once

#include "app/engine/device_information.h"
#include "app/engine/engine_base.h"
#include "app/engine/iqvr_manager.h"
#include "app/engine/printer_information.h"

namespace qvr::app {

class CPrinterEngine : public CEngineBase, public IPrinterEngine {
public:
    static constexpr int kSelectTimeoutMs = 5000;

    CPrinterEngine();
    ~CPrinterEngine() override = default;

    /* Also points the printer information and the device information at this engine. */
    void SetCommunicator(ICommunicator *communicator) override;

    IPrinterInformation *GetPrinterInformation() override { return &printerInformation_; }
    IDeviceInformation *GetPrinterDeviceInformation() override { return &deviceInformation_; }
    int SelectPeripheral(bool display) override;
    int ForwardBytes(const ByteVector &bytes, int timeoutMs) override;

private:
    CPrinterInformation printerInformation_;
    CDeviceInformation deviceInformation_;
};

} // namespace qvr::app
