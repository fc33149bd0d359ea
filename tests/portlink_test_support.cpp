/*
 * Helpers for the port-link tests: a pseudo-terminal whose master end the test drives as the
 * device, lower-cased COM and LPT symlinks in the platform's device-name folder, a factory that
 * builds a link over a given I/O library with fake USB and Bluetooth backends and a fresh
 * saved-port file, a process-wide log of status callbacks, and a loader for a scripted I/O library
 * resolved symbol by symbol. A COM name links to the terminal's slave path, while the test writes
 * and reads the master with deadlines. Status events are appended under a mutex from the link's
 * callback thread and waited on through a condition variable.
 */
#include "tests/portlink_test_support.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <algorithm>
#include <termios.h>
#include <unistd.h>

#include "platform/dosdevices.h"
#include "platform/folders.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;

namespace qvr::test {

PtyDevice::PtyDevice()
{
    // Opened non-blocking so send and receive can wait with poll against a deadline; on any
    // failure below master_ is left at -1.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ < 0)
        return;
    char name[128];
    // The slave can be opened only after grantpt and unlockpt succeed; ptsname_r gives its path.
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
        ::close(master_);
        master_ = -1;
        return;
    }
    slave_ = name;
    // Raw until the host configures the line, so nothing the test sends is echoed or changed.
    termios mode{};
    if (tcgetattr(master_, &mode) == 0) {
        cfmakeraw(&mode);
        tcsetattr(master_, TCSANOW, &mode);
    }
}

PtyDevice::~PtyDevice()
{
    if (master_ >= 0)
        ::close(master_);
}

void linkDosDevice(const std::string &name, const fs::path &target)
{
    // Lower-cases the name, so COM5 becomes com5.
    std::string link = name;
    for (char &c : link)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const fs::path dir = platform::dosDevicesDir();
    fs::create_directories(dir);
    std::error_code ec;
    // Any existing entry is removed first so a test can re-point a name; a missing entry is
    // ignored through the error code, but create_symlink still throws on failure.
    fs::remove(dir / link, ec);
    fs::create_symlink(target, dir / link);
}

void PtyDevice::linkAs(const std::string &name) const
{
    linkDosDevice(name, slave_);
}

bool PtyDevice::send(const Bytes &bytes, const platform::Deadline &until) const
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Writes until all bytes are out: EINTR retries at once, and a full terminal buffer
        // (EAGAIN) waits on poll for room until the deadline; a write error or poll timeout
        // returns false.
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        pollfd p{master_, POLLOUT, 0};
        if (::poll(&p, 1, until.remainingMs()) == 0)
            return false;
    }
    return true;
}

void PtyDevice::send(const Bytes &bytes) const
{
    send(bytes, platform::Deadline::afterMs(10000));
}

Bytes PtyDevice::receive(std::size_t n, const platform::Deadline &until) const
{
    Bytes got;
    while (got.size() < n) {
        pollfd p{master_, POLLIN, 0};
        int ready = ::poll(&p, 1, until.remainingMs());
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        std::uint8_t chunk[4096];
        // Never asks for more than remains, so extra bytes stay in the terminal for the next call;
        // a deadline or end of data returns fewer than n bytes, for the caller to compare.
        ssize_t r = ::read(master_, chunk, std::min(sizeof chunk, n - got.size()));
        if (r < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (r <= 0)
            break;
        got.insert(got.end(), chunk, chunk + r);
    }
    return got;
}

LinkUnderTest makeLink(const fs::path &ioLibrary)
{
    LinkUnderTest made;
    auto usb = std::make_unique<FakeUsbBackend>();
    auto bluetooth = std::make_unique<FakeBluetoothBackend>();
    // Raw pointers are kept before ownership moves into the link, so tests can script the backends
    // while the link owns them; they stay valid only as long as made.link does.
    made.usb = usb.get();
    made.bluetooth = bluetooth.get();
    made.savedList = freshDir("saved") / "PortLink.ini";
    made.link = std::make_unique<comm::CPortLink>(
        comm::PortLinkDependencies{ioLibrary, std::move(usb), std::move(bluetooth), made.savedList});
    return made;
}

fs::path realIoLibrary()
{
    return platform::programDir() / "librkcccapi.so";
}

comm::PortRecord serialPort(const std::string &name, std::int32_t speed)
{
    comm::PortRecord port = comm::freshPortRecord();
    comm::setPortText(port.PortTypeName, std::string_view("COM"));
    comm::setPortText(port.PortName, std::string_view(name));
    port.PortType = comm::kPortSerial;
    port.SerialSpeed = speed;
    return port;
}

// ---- status callbacks ----

StatusLog &StatusLog::instance()
{
    static StatusLog log;
    return log;
}

void StatusLog::callback(std::int32_t kind, const void *data, std::uint32_t user)
{
    StatusLog &log = instance();
    Event event{kind, {}, user};
    if (data) {
        const auto *bytes = static_cast<const std::uint8_t *>(data);
        // Exactly four bytes are copied from each non-null payload; a null payload leaves data
        // empty.
        event.data.assign(bytes, bytes + 4);
    }
    std::lock_guard lock(log.mutex_);
    log.events_.push_back(std::move(event));
    // Wakes any waitForCount so it can recheck the event count.
    log.changed_.notify_all();
}

void StatusLog::clear()
{
    std::lock_guard lock(mutex_);
    events_.clear();
}

bool StatusLog::waitForCount(std::size_t count, const platform::Deadline &until)
{
    std::unique_lock lock(mutex_);
    // True once at least count events exist, false if the deadline passes first.
    return until.wait(changed_, lock, [&] { return events_.size() >= count; });
}

std::vector<StatusLog::Event> StatusLog::events()
{
    std::lock_guard lock(mutex_);
    return events_;
}

// ---- the scripted I/O library ----

fs::path FakeIo::path()
{
    return QVR_FAKE_RKCCC_PATH;
}

fs::path FakeIo::incompletePath()
{
    return QVR_FAKE_RKCCC_INCOMPLETE_PATH;
}

FakeIo &FakeIo::instance()
{
    static FakeIo io;
    return io;
}

template <class Function>
static void bind(void *handle, const char *name, Function &function)
{
    // Resolves the symbol and casts it to the function pointer type; a missing symbol throws with
    // its name.
    void *address = dlsym(handle, name);
    if (!address)
        throw std::runtime_error(std::string("fake I/O library lacks ") + name);
    function = reinterpret_cast<Function>(address);
}

FakeIo::FakeIo()
{
    // RTLD_NOW resolves every symbol at load, so a broken library fails here with dlerror's text.
    handle_ = dlopen(path().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_)
        throw std::runtime_error(std::string("cannot load the fake I/O library: ") + dlerror());
    bind(handle_, "FakeRkccc_Reset", reset_);
    bind(handle_, "FakeRkccc_ScriptOpen", scriptOpen_);
    bind(handle_, "FakeRkccc_ScriptRead", scriptRead_);
    bind(handle_, "FakeRkccc_Disconnect", disconnect_);
    bind(handle_, "FakeRkccc_WaitIdleRead", waitIdleRead_);
    bind(handle_, "FakeRkccc_OpenCount", openCount_);
    bind(handle_, "FakeRkccc_OpenParams", openParams_);
    bind(handle_, "FakeRkccc_Counter", counter_);
    bind(handle_, "FakeRkccc_Written", written_);
}

OpenParams FakeIo::openParams(int index) const
{
    OpenParams params{};
    openParams_(index, &params);
    return params;
}

Bytes FakeIo::written() const
{
    // The first call, with a null buffer, only returns the size; the second fills the sized
    // buffer.
    Bytes bytes(static_cast<std::size_t>(written_(nullptr, 0)));
    written_(bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

} // namespace qvr::test
