// CDeviceInformation: the JSON document a relaying printer keeps about itself, read in the printer's
// information mode. The display manager learns from it whether a display is attached and which.
#pragma once

#include "app/engine/engine_base.h"
#include "app/engine/iqvr_manager.h"
#include "app/shell/json_parser.h"

#include <memory>
#include <vector>

namespace qvr::app {

class CDeviceInformation : public IDeviceInformation {
public:
    static constexpr int kInitializeTimeoutMs = 5000;
    static constexpr int kDocumentTimeoutMs = 60000;
    /* The enter request is repeated every kEnterTryMs for kEnterWindowMs; the leave request waits
     * once for kLeaveTimeoutMs. */
    static constexpr int kEnterTryMs = 500;
    static constexpr int kEnterWindowMs = 15000;
    static constexpr int kLeaveTimeoutMs = 15000;
    /* The printer never entered the information mode. */
    static constexpr int kResultNoInformationMode = -64;

    /* The engine it sends through, not owned. */
    void SetEngineComm(IEngineComm *comm);

    int GetDeviceDocument(shell::CJSONParser **out) override;
    int LoadDeviceInformation(bool full) override;
    bool IsDeviceInformationLoaded() override;

private:
    int EnterInformationMode();
    int LeaveInformationMode();
    /* One information mode request (data 01 03 enter, 01 01 leave); status receives the reply's
     * text when the transaction succeeds. */
    int SendInformationModeRequest(std::uint8_t action, int timeoutMs, ByteVector &status);
    /* 1 for the ready status '0', -1001 for any other, -1000 for none. */
    static int EvaluateStatus(const ByteVector &status);

    IEngineComm *comm_ = nullptr;
    std::vector<std::unique_ptr<shell::CJSONParser>> documents_;
    int loaded_ = 0;
};

} // namespace qvr::app
