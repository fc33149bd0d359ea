// ICommunicator: the one way the program talks to the communication library. Results are the
// program's result codes (app/engine/result_codes.h): 1 success, negative failures. The slot order is
// part of the contract; the owner (the application object) deletes the object, callers never do.
#pragma once

#include "comm/public/port_record.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qvr::app {

using PortList = std::vector<comm::PortRecord>;

class ICommunicator {
public:
    virtual int SelectPort(const comm::PortRecord *record) = 0;                               // 0
    virtual int GetSelectedPort(comm::PortRecord *out) = 0;                                   // 1
    virtual int RefreshSelectedPort() = 0;                                                    // 2
    virtual int Open(int claim) = 0;                                                          // 3
    virtual int Close() = 0;                                                                  // 4
    virtual int Send(const std::uint8_t *bytes, std::uint32_t length, int timeoutMs) = 0;     // 5
    virtual int Receive(std::uint8_t *buffer, std::uint32_t size, std::uint32_t *received,
                        int timeoutMs) = 0;                                                   // 6
    virtual int DrainInput() = 0;                                                             // 7
    virtual int GetDeviceStatus() = 0;                                                        // 8
    virtual int EnumeratePorts(int type, PortList &out) = 0;                                  // 9
    virtual int GetServicePorts(PortList &out) = 0;                                           // 10
    virtual bool IsPortPresent(comm::PortRecord *record) = 0;                                 // 11
    virtual int GetSavedPorts(PortList &out) = 0;                                             // 12
    virtual int AddSavedPort(const comm::PortRecord *record) = 0;                             // 13
    virtual int RemoveSavedPort(const comm::PortRecord *record) = 0;                          // 14
    virtual void Reserved15() = 0;                                                            // 15
    virtual int PurgeReceived() = 0;                                                          // 16
    virtual int ResumeAfterError() = 0;                                                       // 17
    virtual int Unsupported(int flag, int value) = 0;                                         // 18
    virtual void NoOperation19() = 0;                                                         // 19
    virtual int ReloadSavedPort(const comm::PortRecord *record, comm::PortRecord *out) = 0;   // 20
    virtual int UpdateSavedPort(int index, const comm::PortRecord *record) = 0;               // 21
    /* Beyond the specified slots: the text of the library's last open failure (system error and
     * device path), empty when there is none, so callers can tell the operator what to fix. */
    virtual std::string LastOpenError() = 0;                                                  // 22

protected:
    ~ICommunicator() = default;
};

} // namespace qvr::app
