// CPortLink: the communication library's one object. It keeps the selected port, the saved-port
// list, the receive queue, the device status and the callbacks, and opens every port through the
// direct transport (CDirectComm), which loads the device I/O library on the first call that needs
// it.
//
// Locks: the object lock (recursive, so a callback may call back into the object) guards the status
// callback and the receive callbacks; the selected port and the USB-port list have a lock each; the
// transport serialises its own port operations. The library's callers do not run two port
// operations at once; the receive thread and the USB plug events run beside them.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "comm/discovery/bluetooth_backend.h"
#include "comm/link/direct_comm.h"
#include "comm/public/iportlink.h"
#include "comm/link/receive_callbacks.h"
#include "comm/link/receive_queue.h"
#include "comm/ports/saved_port_list.h"
#include "comm/link/store_response.h"
#include "comm/discovery/usb_backend.h"

namespace qvr::comm {

/* What the object works with: real ones in the library, fakes in tests. */
struct PortLinkDependencies {
    std::filesystem::path ioLibrary; // absolute path of the device I/O library
    std::unique_ptr<UsbBackend> usb;
    std::unique_ptr<BluetoothBackend> bluetooth;
    std::filesystem::path savedList; // the saved-port list file
};

class CPortLink final : public IPortLink {
public:
    explicit CPortLink(PortLinkDependencies dependencies);
    /* Closes an open port and unloads the I/O library. */
    ~CPortLink() override;
    CPortLink(const CPortLink &) = delete;
    CPortLink &operator=(const CPortLink &) = delete;

    std::int32_t TranslateStatus(const std::uint8_t status[4]) override;
    std::int32_t EvaluateDeviceState(std::int32_t *state) override;
    std::uint32_t GetSavedPorts(PortRecord *out, std::int32_t capacity, std::int32_t *count) override;
    std::uint32_t GetServicePorts(PortRecord *out, std::int32_t capacity, std::int32_t *count) override;
    std::uint32_t EnumeratePorts(std::int32_t type, PortRecord *out, std::int32_t capacity,
                                 std::int32_t *count) override;
    std::int32_t FindSavedPort(const PortRecord *record) override;
    std::uint32_t SelectPort(const PortRecord *record) override;
    std::uint32_t UpdateSavedPort(std::int32_t index, const PortRecord *record) override;
    std::uint32_t GetSelectedPort(PortRecord *out) override;
    std::uint32_t GetSavedPort(std::int32_t index, PortRecord *out) override;
    std::uint32_t AddSavedPort(const PortRecord *record) override;
    std::uint32_t RemoveSavedPort(const PortRecord *record) override;
    std::uint32_t Open(bool claim) override;
    std::uint32_t Close() override;
    std::uint32_t Read(std::uint8_t *buffer, std::uint32_t size, std::uint32_t *length,
                       std::int32_t timeoutMs) override;
    std::uint32_t Write(const std::uint8_t *bytes, std::uint32_t length, std::uint32_t *written,
                        std::int32_t timeoutMs) override;
    std::uint32_t GetDeviceStatus(std::int32_t *status) override;
    std::uint32_t RecoverDevice(bool clearBuffers) override;
    std::uint32_t PurgeReceived() override;
    std::uint32_t ResetDevice() override;
    std::uint32_t CancelJob() override;
    std::uint32_t Shutdown() override;
    std::uint32_t ResumeAfterError() override;
    std::uint32_t SetNoFlow(bool flag) override;
    std::uint32_t EnableStatusBack(bool flag) override;
    std::uint32_t ClearDeviceBuffer() override;
    bool IsNetworkPath(const char16_t *path) override;
    std::uint32_t SetPrinterSeries(std::int32_t value) override;
    std::uint32_t SetServiceLevel(std::uint32_t level) override;
    std::uint32_t GetServiceLevel(std::int32_t *level) override;
    std::uint32_t RegisterStatusCallback(StatusCallback callback, std::uint32_t user) override;
    void UnregisterStatusCallback() override;
    std::uint32_t RegisterReceiveCallback(const std::uint8_t *prefix, std::uint32_t prefixLength,
                                          ReceiveCallback callback, std::uint32_t *id,
                                          std::uint32_t user) override;
    std::uint32_t UnregisterReceiveCallback(std::uint32_t id) override;

    /* The text of the last open failure (UTF-8), cut to size - 1 bytes and NUL-terminated; returns
     * its full length. */
    int LastOpenError(char *out, int size);
    /* The system's error number (errno) behind the last open failure, 0 when it had none. */
    int LastOpenErrorNumber();

    /* For the direct transport and its receive thread. */
    PortRecord selectedPort() const;
    void setSelectedPort(const PortRecord &record);
    void changeSelectedPort(const std::function<void(PortRecord &)> &change);
    SavedPortList &savedList() { return savedList_; }
    ReceiveQueue &receiveQueue() { return queue_; }
    void setDeviceStatus(std::int32_t status) { deviceStatus_.store(status); }
    bool realTimeStatus() const { return realTimeStatus_.load(); }
    bool printerSeries() const { return printerSeries_.load(); }
    /* A status or battery block: updates the device status and calls the status callback. */
    void statusReport(const std::uint8_t *block, std::uint32_t length);
    /* The selected USB device was removed: device status 16, then the status callback with kind 999
     * on a thread of its own. */
    void notifyDeviceLost();
    std::recursive_mutex &objectLock() { return objectLock_; }

private:
    void lazyStart();
    bool portOpen() const;
    void purgeReceived();
    void deriveModelFlags(const PortRecord &record);
    void listDosPorts(const char *prefix, std::int32_t type, PortRecord *out, std::int32_t capacity,
                      std::int32_t *count);
    void listNetworkPorts(PortRecord *out, std::int32_t capacity, std::int32_t *count);
    std::uint32_t listUsbPorts(PortRecord *out, std::int32_t capacity, std::int32_t *count);
    void identifyNetworkPort(PortRecord &out);
    std::uint32_t writeCommand(std::initializer_list<std::uint8_t> bytes);

    std::unique_ptr<UsbBackend> usb_;
    std::unique_ptr<BluetoothBackend> bluetooth_;
    SavedPortList savedList_;

    std::recursive_mutex objectLock_;
    StatusCallback statusCallback_ = nullptr; // guarded by objectLock_
    std::uint32_t statusUser_ = 0;            // guarded by objectLock_
    CReciveDataCallbackManager dispatcher_{objectLock_};
    CStoreResponse store_;
    ReceiveQueue queue_;

    std::mutex startMutex_; // guards started_
    bool started_ = false;  // the lazy start ran and no Shutdown followed
    CDirectComm direct_;
    std::atomic<CCommBase *> current_{nullptr};

    mutable std::mutex selectedMutex_;
    PortRecord selected_; // guarded by selectedMutex_

    std::mutex usbPortsMutex_;
    std::vector<PortRecord> usbPorts_; // guarded by usbPortsMutex_

    std::atomic<std::int32_t> deviceStatus_{kStatusNeverOpened};
    std::atomic<bool> printerSeries_{false};
    std::atomic<std::uint32_t> serviceLevel_{0};

    // Model flags, derived from the selected port's DeviceName at each Open.
    std::atomic<bool> realTimeStatus_{true};
    std::atomic<bool> hFamily_{false};
    std::atomic<bool> inkStatus_{false};
    std::atomic<bool> batteryStatus_{false};
    std::atomic<bool> extendedStatus_{false};

    std::mutex notifierMutex_;
    std::thread notifier_; // the device-lost notifier; guarded by notifierMutex_
};

} // namespace qvr::comm
