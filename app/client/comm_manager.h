// ICommManager: the communication library as the program loads it. Each operation forwards to the
// library object and returns the library's raw result (comm/public/portlink_result.h), or
// PL_ERR_FAILURE when the library or its object is missing. The slot order is part of the contract.
#pragma once

#include "comm/public/iportlink.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace qvr::app {

class ICommManager {
public:
    virtual ~ICommManager() = default;                                                        // 0

    virtual std::uint32_t GetSavedPorts(comm::PortRecord *out, std::int32_t capacity,
                                        std::int32_t *count) = 0;                             // 1
    virtual std::uint32_t GetServicePorts(comm::PortRecord *out, std::int32_t capacity,
                                          std::int32_t *count) = 0;                           // 2
    virtual std::uint32_t EnumeratePorts(std::int32_t type, comm::PortRecord *out, std::int32_t capacity,
                                         std::int32_t *count) = 0;                            // 3
    /* The index in the saved list, -1 when not there; PL_ERR_FAILURE (negative) without a library. */
    virtual std::int32_t FindSavedPort(const comm::PortRecord *record) = 0;                   // 4
    virtual std::uint32_t SelectPort(const comm::PortRecord *record) = 0;                     // 5
    virtual std::uint32_t UpdateSavedPort(std::int32_t index, const comm::PortRecord *record) = 0; // 6
    virtual std::uint32_t GetSelectedPort(comm::PortRecord *out) = 0;                         // 7
    virtual std::uint32_t GetSavedPort(std::int32_t index, comm::PortRecord *out) = 0;        // 8
    virtual std::uint32_t AddSavedPort(const comm::PortRecord *record) = 0;                   // 9
    virtual std::uint32_t RemoveSavedPort(const comm::PortRecord *record) = 0;                // 10
    virtual std::uint32_t Open(bool claim) = 0;                                               // 11
    virtual std::uint32_t Close() = 0;                                                        // 12
    virtual std::uint32_t Read(std::uint8_t *buffer, std::uint32_t size, std::uint32_t *length,
                               std::int32_t timeoutMs) = 0;                                   // 13
    virtual std::uint32_t Write(const std::uint8_t *bytes, std::uint32_t length, std::uint32_t *written,
                                std::int32_t timeoutMs) = 0;                                  // 14
    virtual std::uint32_t GetDeviceStatus(std::int32_t *status) = 0;                          // 15
    /* Restarts the device's automatic status without clearing its buffer. */
    virtual std::uint32_t RecoverDevice() = 0;                                                // 16
    virtual std::uint32_t Shutdown() = 0;                                                     // 17
    virtual std::uint32_t PurgeReceived() = 0;                                                // 18
    virtual std::uint32_t ResetDevice() = 0;                                                  // 19
    virtual std::uint32_t CancelJob() = 0;                                                    // 20
    virtual std::uint32_t SetNoFlow(bool flag) = 0;                                           // 21
    virtual std::uint32_t ResumeAfterError() = 0;                                             // 22
    virtual std::uint32_t RegisterReceiveCallback(const std::uint8_t *prefix, std::uint32_t prefixLength,
                                                  comm::ReceiveCallback callback, std::uint32_t *id,
                                                  std::uint32_t user) = 0;                    // 23
    virtual std::uint32_t UnregisterReceiveCallback(std::uint32_t id) = 0;                    // 24
    /* PL_ERR_FAILURE for a non-zero flag, else PL_ERR_ARGUMENT; the value is ignored. */
    virtual std::uint32_t Unsupported(std::int32_t flag, std::int32_t value) = 0;             // 25
    virtual void NoOperation26() = 0;                                                         // 26
};

/* Loads libPortLink.so by absolute path, never through the library search path, and keeps its one
 * object for the manager's lifetime. At destruction it shuts the object down, then unloads the
 * library (the object belongs to the library and is never deleted here). */
class CCommManager final : public ICommManager {
public:
    /* The library from the program folder. */
    CCommManager();
    /* The library from the given folder; a relative or empty folder loads nothing. */
    explicit CCommManager(const std::filesystem::path &folder);
    /* A library object that is already there (no library is loaded or unloaded). */
    explicit CCommManager(comm::IPortLink *link);
    ~CCommManager() override;

    CCommManager(const CCommManager &) = delete;
    CCommManager &operator=(const CCommManager &) = delete;

    /* Whether the library object is there. */
    bool loaded() const { return link_ != nullptr; }

    /* The text of the library's last failure to open a port; empty when there was none or the
     * library does not tell. */
    std::string lastOpenError() const;
    /* The system's error number (errno) behind it; 0 when it had none or the library does not tell. */
    int lastOpenErrorNumber() const;

    std::uint32_t GetSavedPorts(comm::PortRecord *out, std::int32_t capacity, std::int32_t *count) override;
    std::uint32_t GetServicePorts(comm::PortRecord *out, std::int32_t capacity, std::int32_t *count) override;
    std::uint32_t EnumeratePorts(std::int32_t type, comm::PortRecord *out, std::int32_t capacity,
                                 std::int32_t *count) override;
    std::int32_t FindSavedPort(const comm::PortRecord *record) override;
    std::uint32_t SelectPort(const comm::PortRecord *record) override;
    std::uint32_t UpdateSavedPort(std::int32_t index, const comm::PortRecord *record) override;
    std::uint32_t GetSelectedPort(comm::PortRecord *out) override;
    std::uint32_t GetSavedPort(std::int32_t index, comm::PortRecord *out) override;
    std::uint32_t AddSavedPort(const comm::PortRecord *record) override;
    std::uint32_t RemoveSavedPort(const comm::PortRecord *record) override;
    std::uint32_t Open(bool claim) override;
    std::uint32_t Close() override;
    std::uint32_t Read(std::uint8_t *buffer, std::uint32_t size, std::uint32_t *length,
                       std::int32_t timeoutMs) override;
    std::uint32_t Write(const std::uint8_t *bytes, std::uint32_t length, std::uint32_t *written,
                        std::int32_t timeoutMs) override;
    std::uint32_t GetDeviceStatus(std::int32_t *status) override;
    std::uint32_t RecoverDevice() override;
    std::uint32_t Shutdown() override;
    std::uint32_t PurgeReceived() override;
    std::uint32_t ResetDevice() override;
    std::uint32_t CancelJob() override;
    std::uint32_t SetNoFlow(bool flag) override;
    std::uint32_t ResumeAfterError() override;
    std::uint32_t RegisterReceiveCallback(const std::uint8_t *prefix, std::uint32_t prefixLength,
                                          comm::ReceiveCallback callback, std::uint32_t *id,
                                          std::uint32_t user) override;
    std::uint32_t UnregisterReceiveCallback(std::uint32_t id) override;
    std::uint32_t Unsupported(std::int32_t flag, std::int32_t value) override;
    void NoOperation26() override;

private:
    using LastOpenErrorFn = int (*)(char *out, int size);
    using LastOpenErrorNumberFn = int (*)();

    void *library_ = nullptr;
    comm::IPortLink *link_ = nullptr;
    LastOpenErrorFn lastOpenError_ = nullptr;
    LastOpenErrorNumberFn lastOpenErrorNumber_ = nullptr;
};

} // namespace qvr::app
