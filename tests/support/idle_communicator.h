// A communicator for engine tests: every port-management slot succeeds and does nothing, so a test
// scripts only what the engine uses (PurgeReceived, Send, Receive).
#pragma once

#include "app/client/icommunicator.h"
#include "app/engine/result_codes.h"

namespace qvr::test {

// Every slot reports success except Unsupported, which answers kResultNotImplemented;
// GetDeviceStatus answers 0, and IsPortPresent reports every port as present.
class IdleCommunicator : public app::ICommunicator {
public:
    int SelectPort(const comm::PortRecord *) override { return app::kResultOk; }
    int GetSelectedPort(comm::PortRecord *) override { return app::kResultOk; }
    int RefreshSelectedPort() override { return app::kResultOk; }
    int Open(int) override { return app::kResultOk; }
    int Close() override { return app::kResultOk; }
    int DrainInput() override { return app::kResultOk; }
    int GetDeviceStatus() override { return 0; }
    int EnumeratePorts(int, app::PortList &) override { return app::kResultOk; }
    int GetServicePorts(app::PortList &) override { return app::kResultOk; }
    bool IsPortPresent(comm::PortRecord *) override { return true; }
    int GetSavedPorts(app::PortList &) override { return app::kResultOk; }
    int AddSavedPort(const comm::PortRecord *) override { return app::kResultOk; }
    int RemoveSavedPort(const comm::PortRecord *) override { return app::kResultOk; }
    // Reserved15 and NoOperation19 return nothing and do nothing.
    void Reserved15() override {}
    int ResumeAfterError() override { return app::kResultOk; }
    int Unsupported(int, int) override { return app::kResultNotImplemented; }
    void NoOperation19() override {}
    int ReloadSavedPort(const comm::PortRecord *, comm::PortRecord *) override { return app::kResultOk; }
    int UpdateSavedPort(int, const comm::PortRecord *) override { return app::kResultOk; }
    // Empty, because Open here never fails.
    std::string LastOpenError() override { return {}; }

protected:
    // The protected destructor makes this usable only as a base: it cannot be created on its own
    // or deleted through a pointer to it, so a test creates a derived class such as
    // ScriptedCommunicator.
    ~IdleCommunicator() = default;
};

} // namespace qvr::test
