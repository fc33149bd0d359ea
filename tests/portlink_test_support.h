// What the library object's tests share: a pseudo-terminal that plays the device behind a COM name,
// the library object built with fake USB and Bluetooth backends, a recorder of status callbacks,
// and the controls of the scripted I/O library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <string>
#include <vector>

#include "comm/link/portlink.h"
#include "comm/rkccc/rkcccapi.h"
#include "platform/deadline.h"
#include "tests/support/fake_bluetooth_backend.h"
#include "tests/support/fake_usb_backend.h"

namespace qvr::test {

using Bytes = std::vector<std::uint8_t>;

/* A pseudo-terminal; the test holds the master end and plays the device. */
class PtyDevice {
public:
    PtyDevice();
    ~PtyDevice();
    PtyDevice(const PtyDevice &) = delete;
    PtyDevice &operator=(const PtyDevice &) = delete;

    bool valid() const { return master_ >= 0; }
    const std::string &slavePath() const { return slave_; }

    /* Makes a DOS device name ("COM5") stand for the slave end: a link in the dosdevices folder. */
    void linkAs(const std::string &name) const;

    /* Writes every byte, waiting while the line's buffer is full; false when the deadline passes
     * first (the host stopped reading). */
    bool send(const Bytes &bytes, const platform::Deadline &until) const;
    /* The same within 10 s; a failure shows as bytes missing on the host's side. */
    void send(const Bytes &bytes) const;
    /* The next n bytes the host wrote; fewer when the deadline passes first. */
    Bytes receive(std::size_t n, const platform::Deadline &until) const;

private:
    int master_ = -1;
    std::string slave_;
};

/* Links a DOS device name to any path (a missing node, a file). */
void linkDosDevice(const std::string &name, const std::filesystem::path &target);

/* A library object with fake USB and Bluetooth backends and a saved list in a fresh folder. */
struct LinkUnderTest {
    FakeUsbBackend *usb = nullptr;
    FakeBluetoothBackend *bluetooth = nullptr;
    std::filesystem::path savedList;
    std::unique_ptr<comm::CPortLink> link;
};
LinkUnderTest makeLink(const std::filesystem::path &ioLibrary);

/* The real device I/O library, where the library would find it: beside the program. */
std::filesystem::path realIoLibrary();

comm::PortRecord serialPort(const std::string &name, std::int32_t speed = 115200);

/* Every status callback the library makes, in order; register callback() with any user value. */
class StatusLog {
public:
    struct Event {
        std::int32_t kind;
        Bytes data; // the 4 bytes of kinds 1 and 2, or the 4 bytes of the value 8
        std::uint32_t user;
    };
    static StatusLog &instance();
    static void callback(std::int32_t kind, const void *data, std::uint32_t user);

    void clear();
    bool waitForCount(std::size_t count, const platform::Deadline &until);
    std::vector<Event> events();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

/* The scripted I/O library (tests/support/fake_rkccc.cpp), reached through its own exports. */
class FakeIo {
public:
    enum Counter { ReadsInProgress, ReadsEndedByWake, Closes, ClosesDuringRead, Terminates, ReadCalls,
                   NoFlowCalls, Connected };

    static FakeIo &instance();
    static std::filesystem::path path();
    static std::filesystem::path incompletePath();

    void reset() const { reset_(); }
    void scriptOpen(int connection, int result) const { scriptOpen_(connection, result); }
    void scriptRead(int result, const Bytes &bytes) const
    {
        scriptRead_(result, bytes.data(), static_cast<int>(bytes.size()));
    }
    void disconnect() const { disconnect_(); }
    bool waitIdleRead(int timeoutMs = 10000) const { return waitIdleRead_(timeoutMs) != 0; }
    int openCount() const { return openCount_(); }
    OpenParams openParams(int index) const;
    int counter(Counter which) const { return counter_(which); }
    Bytes written() const;

private:
    FakeIo();
    void *handle_ = nullptr;
    void (*reset_)() = nullptr;
    void (*scriptOpen_)(int, int) = nullptr;
    void (*scriptRead_)(int, const std::uint8_t *, int) = nullptr;
    void (*disconnect_)() = nullptr;
    int (*waitIdleRead_)(int) = nullptr;
    int (*openCount_)() = nullptr;
    int (*openParams_)(int, OpenParams *) = nullptr;
    int (*counter_)(int) = nullptr;
    int (*written_)(std::uint8_t *, int) = nullptr;
};

} // namespace qvr::test
