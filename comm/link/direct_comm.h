// CDirectComm: the transport through which every port is opened (serial, parallel, USB, network and
// Bluetooth, which is serial). It loads the device I/O library, turns the selected port into the
// library's OpenParams (open_params.h), runs the receive thread that sorts the device's blocks into
// the library object's receive queue, reconnects the selected USB device when it is plugged in again
// (usb_replug.cpp), and maps the I/O library's results to the library's result codes.
//
// Locks, always taken in this order: control (Open, Close, the reconnecting Write, plug events,
// starting and stopping the receive thread), write (around the I/O library's write and close, so a
// connection is never closed under a write), io (around the I/O library's open, read and close).
// The receive thread takes only the io lock, so a holder of the control lock may wait for it.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "comm/link/comm_base.h"
#include "comm/link/open_params.h"
#include "comm/public/port_record.h"
#include "comm/rkccc/rkcccapi.h"
#include "comm/discovery/usb_backend.h"

namespace qvr::comm {

class CDirectComm final : public CCommBase {
public:
    /* library: absolute path of the I/O library; it is never looked up through the search path. */
    CDirectComm(CPortLink &owner, std::filesystem::path library, UsbBackend &usb);
    ~CDirectComm() override;

    bool Load() override;
    std::uint32_t Open(bool claim) override;
    std::uint32_t Close() override;
    std::uint32_t Read(std::uint8_t *buffer, std::uint32_t size, std::uint32_t *length,
                       std::int32_t timeoutMs) override;
    std::uint32_t Write(const std::uint8_t *bytes, std::uint32_t length, std::uint32_t *written,
                        std::int32_t timeoutMs) override;
    std::uint32_t RestartStatus(bool clear) override;
    std::uint32_t Unload() override;
    std::uint32_t ResetDevice() override;
    std::uint32_t SetFlowSwitch(bool flag) override;

    bool loaded() const { return loaded_.load(std::memory_order_acquire); }
    /* The receive thread runs. */
    bool receiving() const;
    /* The text of the last open failure; see CPortLink::LastOpenError. */
    int lastOpenError(char *out, int size);
    /* The system's error number behind it; see CPortLink::LastOpenErrorNumber. */
    int lastOpenErrorNumber();
    /* The caller is the receive thread (a callback), which cannot stop itself. */
    bool callerIsReceiveThread() const { return receiveThreadId_.load() == std::this_thread::get_id(); }

private:
    struct Library {
        void *handle = nullptr;
        int (*open)(const OpenParams *) = nullptr;
        int (*write)(const std::uint8_t *, int, int *) = nullptr;
        int (*read)(std::uint8_t *, int, int *) = nullptr;
        int (*close)() = nullptr;
        int (*setNoFlow)(int) = nullptr;
        int (*getIsOpen)() = nullptr;
        int (*getIsOnLine)() = nullptr;
        int (*terminate)() = nullptr;
        void (*wake)() = nullptr;
        int (*getLastErrorText)(char *, int) = nullptr;
        int (*getLastErrorNumber)() = nullptr; // optional: a library without it gives no numbers
    };

    /* The library result code of an I/O library result. */
    static std::uint32_t MapResult(std::int32_t code);
    bool loadLibrary();
    std::uint32_t openLocked();
    std::uint32_t reconnect();
    void closeLocked();
    void closeConnection();
    bool reachable() const;
    void setError(std::string text, int systemError = 0);
    /* The device I/O library's text and error number of its last failure. */
    struct LibraryFailure {
        std::string text;
        int systemError = 0;
    };
    LibraryFailure libraryFailure();
    /* Whether an error number says only that no such device is there. */
    static bool isAbsence(int systemError);
    static void traceNote(const std::string &text);

    void startReceiving();
    void stopReceiving();
    void receiveLoop();
    void sortReply(const std::uint8_t *block, std::uint32_t length);
    void pause(int ms);
    void wakeIdle();

    // USB replug (usb_replug.cpp): the selected device's loss and return.
    void onPlug(bool arrived, const std::string &portInfo);
    bool deviceRemoved(const std::string &name); // true when the selected device was lost
    void deviceArrived(const std::string &name);

    const std::filesystem::path libraryPath_;
    UsbBackend &usb_;
    Library lib_;
    std::atomic<bool> loaded_{false};
    std::atomic<bool> watching_{false};
    std::atomic<bool> connected_{false};
    /* The receive thread found the open connection closed by the other end, after queuing all it
     * delivered: nothing more arrives until a new connection. */
    std::atomic<bool> lost_{false};
    std::atomic<std::int32_t> connection_{RKCCC_CONN_INIT}; // connection type of the open connection

    std::mutex controlLock_;
    std::mutex writeLock_;
    std::mutex ioLock_;

    std::mutex errorMutex_;
    std::string error_; // guarded by errorMutex_; empty: the I/O library's own text applies
    int errorNumber_ = 0; // guarded by errorMutex_: the system's error number behind error_

    // The receive thread; started and stopped under controlLock_.
    std::thread thread_;
    std::atomic<std::thread::id> receiveThreadId_{};
    std::atomic<bool> run_{false};
    mutable std::mutex idleMutex_;
    std::condition_variable idleCv_;
    bool idleWake_ = false;   // guarded by idleMutex_: end the current pause early
    bool threadDone_ = true;  // guarded by idleMutex_
};

} // namespace qvr::comm
