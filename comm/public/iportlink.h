// IPortLink: the communication library's one object as the main program sees it. The main program
// calls it through this table, so the order of the operations is part of the contract: slot 0 is the
// virtual destructor, then the 34 operations in the order below. Nothing is thrown across it; every
// operation reports through its result (the PL_* codes of portlink_result.h unless said otherwise).
#pragma once

#include <cstdint>

#include "comm/public/port_record.h"
#include "comm/public/portlink_result.h"

namespace qvr::comm {

/* Device status codes (GetDeviceStatus, TranslateStatus, the battery report). */
inline constexpr std::int32_t kStatusNeverOpened = -1;
inline constexpr std::int32_t kStatusReady = 0;
inline constexpr std::int32_t kStatusOffline = 16;        // also from Open until the first status arrives
inline constexpr std::int32_t kStatusExtendedFault = 22;

/* Kinds of the status callback. */
inline constexpr std::int32_t kStatusKindStatus = 1;     // data: the 4 status bytes, or the value 8
inline constexpr std::int32_t kStatusKindBattery = 2;    // data: the 4 battery bytes
inline constexpr std::int32_t kStatusKindDeviceLost = 999; // data: null; the selected USB device was removed

/* Called as callback(kind, data, user). Runs on a thread of the library while the object lock is
 * held; it may unregister itself but must not call Open, Close or Shutdown. */
using StatusCallback = void (*)(std::int32_t kind, const void *data, std::uint32_t user);

/* Called as callback(data, length, id, user) with a reply block whose first bytes equal the
 * registered prefix; non-zero = the block is consumed and not queued for Read. Runs on the receive
 * thread while the object lock is held; it must not register or unregister receive callbacks, nor
 * call Open, Close or Shutdown. */
using ReceiveCallback = std::uint8_t (*)(const std::uint8_t *data, std::uint32_t length, std::uint32_t id,
                                         std::uint32_t user);

class IPortLink {
public:
    virtual ~IPortLink() = default;

    /* 1: the device status code of four status bytes. */
    virtual std::int32_t TranslateStatus(const std::uint8_t status[4]) = 0;
    /* 2: the current transport's answer (the direct transport: 0, state untouched); -1 without one. */
    virtual std::int32_t EvaluateDeviceState(std::int32_t *state) = 0;
    /* 3: the saved list: *count := entries, the first min(count, capacity) copied to out. */
    virtual std::uint32_t GetSavedPorts(PortRecord *out, std::int32_t capacity, std::int32_t *count) = 0;
    /* 4: the service-port list, which stays empty: *count := 0. */
    virtual std::uint32_t GetServicePorts(PortRecord *out, std::int32_t capacity, std::int32_t *count) = 0;
    /* 5: the machine's ports of a type (kPortSerial..kPortBluetooth); PL_ERR_FAILURE for another. */
    virtual std::uint32_t EnumeratePorts(std::int32_t type, PortRecord *out, std::int32_t capacity,
                                         std::int32_t *count) = 0;
    /* 6: index of the record in the saved list, or -1. */
    virtual std::int32_t FindSavedPort(const PortRecord *record) = 0;
    /* 7: makes the record the selected port; PL_ERR_PORT_OPEN while a port is open. */
    virtual std::uint32_t SelectPort(const PortRecord *record) = 0;
    /* 8: overwrites saved entry index. */
    virtual std::uint32_t UpdateSavedPort(std::int32_t index, const PortRecord *record) = 0;
    /* 9: a copy of the selected port, with a network port's interface identification. */
    virtual std::uint32_t GetSelectedPort(PortRecord *out) = 0;
    /* 10: reads saved entry index. */
    virtual std::uint32_t GetSavedPort(std::int32_t index, PortRecord *out) = 0;
    /* 11, 12: adds a record to / removes it from the saved list; PL_ERR_PORT_OPEN while a port is open. */
    virtual std::uint32_t AddSavedPort(const PortRecord *record) = 0;
    virtual std::uint32_t RemoveSavedPort(const PortRecord *record) = 0;
    /* 13: opens the selected port. */
    virtual std::uint32_t Open(bool claim) = 0;
    /* 14: closes it; PL_ERR_FAILURE when nothing was opened. */
    virtual std::uint32_t Close() = 0;
    /* 15: one received reply block; a time-out of -1 is the selected port's ReadTimeout. */
    virtual std::uint32_t Read(std::uint8_t *buffer, std::uint32_t size, std::uint32_t *length,
                               std::int32_t timeoutMs) = 0;
    /* 16: writes bytes to the device; a time-out of -1 is the selected port's WriteTimeout. */
    virtual std::uint32_t Write(const std::uint8_t *bytes, std::uint32_t length, std::uint32_t *written,
                                std::int32_t timeoutMs) = 0;
    /* 17: *status := the device status code. */
    virtual std::uint32_t GetDeviceStatus(std::int32_t *status) = 0;
    /* 18: restarts the device's automatic status, clearing its buffer first when asked. */
    virtual std::uint32_t RecoverDevice(bool clearBuffers) = 0;
    /* 19: drops every received block. */
    virtual std::uint32_t PurgeReceived() = 0;
    /* 20..21 */
    virtual std::uint32_t ResetDevice() = 0;
    virtual std::uint32_t CancelJob() = 0;
    /* 22: unloads the transport libraries. */
    virtual std::uint32_t Shutdown() = 0;
    /* 23..24 */
    virtual std::uint32_t ResumeAfterError() = 0;
    virtual std::uint32_t SetNoFlow(bool flag) = 0;
    /* 25: asks the device for automatic status (and ink and battery status where the model has them). */
    virtual std::uint32_t EnableStatusBack(bool flag) = 0;
    /* 26: empties the device's buffer and waits for its confirmation. */
    virtual std::uint32_t ClearDeviceBuffer() = 0;
    /* 27: whether a path (NUL-terminated UTF-16) names a network address ("tcp:", any case). */
    virtual bool IsNetworkPath(const char16_t *path) = 0;
    /* 28: printer-series mode := (value == 1); changes the status masks. */
    virtual std::uint32_t SetPrinterSeries(std::int32_t value) = 0;
    /* 29, 30: a level 0..4, kept and given back only. */
    virtual std::uint32_t SetServiceLevel(std::uint32_t level) = 0;
    virtual std::uint32_t GetServiceLevel(std::int32_t *level) = 0;
    /* 31, 32 */
    virtual std::uint32_t RegisterStatusCallback(StatusCallback callback, std::uint32_t user) = 0;
    virtual void UnregisterStatusCallback() = 0;
    /* 33, 34: receive callbacks, tried in registration order; ids 1, 2, 3, ... never reused. */
    virtual std::uint32_t RegisterReceiveCallback(const std::uint8_t *prefix, std::uint32_t prefixLength,
                                                  ReceiveCallback callback, std::uint32_t *id,
                                                  std::uint32_t user) = 0;
    virtual std::uint32_t UnregisterReceiveCallback(std::uint32_t id) = 0;
};

} // namespace qvr::comm
