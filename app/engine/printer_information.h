// CPrinterInformation: the relaying printer's own information (GS I n), asked through the printer
// engine's transactions.
#pragma once

#include "app/engine/engine_base.h"
#include "app/engine/iqvr_manager.h"

namespace qvr::app {

class CPrinterInformation : public IPrinterInformation {
public:
    static constexpr int kTimeoutMs = 5000;
    /* GS I 'C': the printer's name. */
    static constexpr std::uint8_t kNameQuery = 0x43;

    /* The engine it sends through, not owned (null detaches). */
    void SetEngineComm(IEngineComm *comm) { comm_ = comm; }

    int QueryPrinterInfo(std::uint8_t n, ByteVector &out) override;
    int QueryPrinterName(std::string &out) override;

private:
    IEngineComm *comm_ = nullptr;
};

} // namespace qvr::app
