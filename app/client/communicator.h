// CCommunicator: the program's one communicator. It forwards to the communication library through
// its CCommManager, turns the library's results into the program's (translateResult), sends in
// chunks with retry, and hands out port lists as growable vectors.
#pragma once

#include "app/client/comm_manager.h"
#include "app/client/icommunicator.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace qvr::app {

/* The program's result code for a library result. */
int translateResult(std::uint32_t libraryResult);

/* The largest write Send hands the library at once. */
inline constexpr std::uint32_t kSendChunkBytes = 4 * 1024 * 1024;
/* Send's pause before writing again after the library wrote nothing. */
inline constexpr int kSendRetryPauseMs = 100;
/* DrainInput reads at most this many full 1024-byte blocks, since a device may never stop sending. */
inline constexpr int kMaxDrainRounds = 256;
/* Port lists start with room for this many records. */
inline constexpr std::int32_t kInitialPortCapacity = 32;
/* Port lists never grow past this many records, whatever count the library reports. */
inline constexpr std::int32_t kMaxPortRecords = 1024;

class CCommunicator final : public ICommunicator {
public:
    /* The library from the program folder. */
    CCommunicator();
    /* The library from the given (absolute) folder. */
    explicit CCommunicator(const std::filesystem::path &libraryFolder);
    /* A library object that is already there. */
    explicit CCommunicator(comm::IPortLink *link);
    ~CCommunicator() = default;

    CCommunicator(const CCommunicator &) = delete;
    CCommunicator &operator=(const CCommunicator &) = delete;

    /* The library as loaded, for the operations the communicator does not offer. */
    ICommManager &manager() { return manager_; }

    int SelectPort(const comm::PortRecord *record) override;
    int GetSelectedPort(comm::PortRecord *out) override;
    int RefreshSelectedPort() override;
    int Open(int claim) override;
    int Close() override;
    int Send(const std::uint8_t *bytes, std::uint32_t length, int timeoutMs) override;
    int Receive(std::uint8_t *buffer, std::uint32_t size, std::uint32_t *received, int timeoutMs) override;
    int DrainInput() override;
    int GetDeviceStatus() override;
    int EnumeratePorts(int type, PortList &out) override;
    int GetServicePorts(PortList &out) override;
    bool IsPortPresent(comm::PortRecord *record) override;
    int GetSavedPorts(PortList &out) override;
    int AddSavedPort(const comm::PortRecord *record) override;
    int RemoveSavedPort(const comm::PortRecord *record) override;
    void Reserved15() override;
    int PurgeReceived() override;
    int ResumeAfterError() override;
    int Unsupported(int flag, int value) override;
    void NoOperation19() override;
    int ReloadSavedPort(const comm::PortRecord *record, comm::PortRecord *out) override;
    int UpdateSavedPort(int index, const comm::PortRecord *record) override;
    std::string LastOpenError() override;
    /* The system's error number (errno) behind LastOpenError, 0 when it had none: what callers
     * decide by, as the text follows the system's language. */
    int LastOpenErrorNumber();

private:
    CCommManager manager_;
};

} // namespace qvr::app
