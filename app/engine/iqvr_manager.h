// IQVRManager: the one object through which the program reaches a connected display, directly or
// through a receipt printer that relays to it; and the printer engine's interfaces it builds on.
// Results are the codes of app/engine/result_codes.h. The slot order is part of the contract.
#pragma once

#include "app/engine/byte_vector.h"
#include "app/engine/iqvr_engine.h"
#include "comm/public/port_record.h"

#include <cstdint>
#include <string>

namespace qvr::shell {
class CJSONParser;
}

namespace qvr::app {

/* The printer's own information (GS I n). */
class IPrinterInformation {
public:
    virtual ~IPrinterInformation() = default;                                  // 0
    /* GS I n; out receives the reply's data on success, is empty otherwise. */
    virtual int QueryPrinterInfo(std::uint8_t n, ByteVector &out) = 0;         // 1
    /* The printer's name (GS I 'C'); out is left empty when the query fails. */
    virtual int QueryPrinterName(std::string &out) = 0;                        // 2
};

/* The device information document a printer keeps (JSON, read in information mode). */
class IDeviceInformation {
public:
    virtual ~IDeviceInformation() = default;                                   // 0
    /* The loaded document (-5000 for a null out); null when nothing is loaded. */
    virtual int GetDeviceDocument(shell::CJSONParser **out) = 0;               // 1
    /* Reads the document: the full one, or the short one. */
    virtual int LoadDeviceInformation(bool full) = 0;                          // 2
    virtual bool IsDeviceInformationLoaded() = 0;                              // 3
};

class IPrinterEngine {
public:
    virtual ~IPrinterEngine() = default;                                       // 0
    virtual IPrinterInformation *GetPrinterInformation() = 0;                  // 1
    virtual IDeviceInformation *GetPrinterDeviceInformation() = 0;             // 2
    /* ESC = 2 (display) or ESC = 1 (printer). */
    virtual int SelectPeripheral(bool display) = 0;                            // 3
    virtual int ForwardBytes(const ByteVector &bytes, int timeoutMs) = 0;      // 4
};

/* No virtual destructor: the owner (the application object) destroys the concrete manager. */
class IQVRManager {
public:
    /* Connection test: select the port, open, ask the device, close whatever happened. */
    virtual int IdentifyDevice(const comm::PortRecord *record) = 0;            // 0
    virtual int OpenDevice() = 0;                                              // 1
    virtual int CloseDevice() = 0;                                             // 2
    /* Through a printer: route what follows to the display (true) or back (false); a direct
     * connection sends nothing and gives 1. */
    virtual int RouteToDisplay(bool display) = 0;                              // 3
    /* The display's model name, from the display itself or from the printer's information. */
    virtual int ReadDeviceModelName(std::u16string &out) = 0;                  // 4
    /* The printer reports "Support" at the support key. */
    virtual bool CheckDisplaySupport() = 0;                                    // 5
    /* The selected port leads to a display (DeviceType 2). */
    virtual bool IsDirectConnection() = 0;                                     // 6
    virtual bool IsDisplayBehindPrinter() = 0;                                 // 7
    virtual IQVREngine *GetDisplayEngine() = 0;                                // 8
    virtual IPrinterEngine *GetPrinterEngine() = 0;                            // 9
    virtual void SetSupportKey(const std::string &key) = 0;                    // 10

protected:
    ~IQVRManager() = default;
};

} // namespace qvr::app
