#include "comm/link/direct_comm.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <utility>
#include <vector>

#include "comm/public/nwc.h"
#include "comm/link/portlink.h"
#include "platform/deadline.h"
#include "platform/trace.h"

namespace qvr::comm {
namespace {

constexpr int kIdleMs = 1000;       // after an empty read
constexpr int kBlockPauseMs = 1;    // after each block
constexpr int kWakeRetryMs = 100;   // while stopping the receive thread

/* Looks a function up; when it is missing, its name goes to missing. */
template <class Function>
bool resolve(void *handle, const char *name, Function &function, std::string &missing)
{
    void *address = dlsym(handle, name);
    if (!address) {
        missing = name;
        return false;
    }
    function = reinterpret_cast<Function>(address);
    return true;
}

bool present(void *handle, const char *name, std::string &missing)
{
    void *address = nullptr;
    return resolve(handle, name, address, missing);
}

} // namespace

CDirectComm::CDirectComm(CPortLink &owner, std::filesystem::path library, UsbBackend &usb)
    : CCommBase(owner), libraryPath_(std::move(library)), usb_(usb)
{
}

CDirectComm::~CDirectComm()
{
    Unload();
}

void CDirectComm::traceNote(const std::string &text)
{
    if (platform::trace::enabled())
        platform::trace::note("portlink", text);
}

void CDirectComm::setError(std::string text, int systemError)
{
    std::lock_guard guard(errorMutex_);
    error_ = std::move(text);
    errorNumber_ = systemError;
}

int CDirectComm::lastOpenError(char *out, int size)
{
    std::string text;
    {
        std::lock_guard guard(errorMutex_);
        text = error_;
    }
    if (text.empty() && loaded())
        return lib_.getLastErrorText(out, size);
    if (out && size > 0) {
        std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
    }
    return static_cast<int>(std::min(text.size(), static_cast<std::size_t>(INT_MAX)));
}

int CDirectComm::lastOpenErrorNumber()
{
    {
        std::lock_guard guard(errorMutex_);
        if (!error_.empty())
            return errorNumber_; // a failure this layer chose to report
    }
    return loaded() && lib_.getLastErrorNumber ? lib_.getLastErrorNumber() : 0;
}

bool CDirectComm::loadLibrary()
{
    if (!libraryPath_.is_absolute()) {
        setError("the device I/O library path \"" + libraryPath_.string() + "\" is not absolute");
        return false;
    }
    void *handle = dlopen(libraryPath_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        setError(std::string("cannot load the device I/O library: ") + (why ? why : libraryPath_.string()));
        return false;
    }
    Library lib;
    lib.handle = handle;
    std::string missing;
    // Every function must be there, the firmware ones included, though they are never called.
    bool complete = present(handle, "FirmwareCompare", missing) && present(handle, "FirmwareUpdate", missing) &&
                    present(handle, "RegisteredCallbackProgress", missing) &&
                    present(handle, "GetFirmware", missing) && present(handle, "FirmwareUpload", missing) &&
                    resolve(handle, "RKCCC_Open", lib.open, missing) &&
                    resolve(handle, "RKCCC_Write", lib.write, missing) &&
                    resolve(handle, "RKCCC_Read", lib.read, missing) &&
                    resolve(handle, "RKCCC_Close", lib.close, missing) &&
                    resolve(handle, "RKCCC_SetNoFlow", lib.setNoFlow, missing) &&
                    resolve(handle, "RKCCC_GetIsOpen", lib.getIsOpen, missing) &&
                    resolve(handle, "RKCCC_GetIsOnLine", lib.getIsOnLine, missing) &&
                    resolve(handle, "RKCCC_Terminate", lib.terminate, missing) &&
                    resolve(handle, "RKCCC_Wake", lib.wake, missing) &&
                    resolve(handle, "RKCCC_GetLastErrorText", lib.getLastErrorText, missing);
    if (!complete) {
        setError(libraryPath_.string() + " lacks the function " + missing);
        dlclose(handle);
        return false;
    }
    std::string optional;
    resolve(handle, "RKCCC_GetLastErrorNumber", lib.getLastErrorNumber, optional);
    lib_ = lib;
    setError({});
    loaded_.store(true, std::memory_order_release);
    return true;
}

bool CDirectComm::Load()
{
    {
        std::lock_guard control(controlLock_);
        if (loaded())
            return true;
        if (!loadLibrary())
            return false;
        OpenParams init{};
        init.connection = RKCCC_CONN_INIT;
        init.always1 = 1;
        init.timeoutMs = 2000;
        std::lock_guard io(ioLock_);
        lib_.open(&init);
    }
    // Plug events from now on; their handler takes the control lock.
    if (usb_.watch([this](bool arrived, const std::string &portInfo) { onPlug(arrived, portInfo); }))
        watching_.store(true);
    return true;
}

std::uint32_t CDirectComm::Unload()
{
    // First the plug events, whose handler takes the control lock.
    if (watching_.exchange(false))
        usb_.unwatch();
    std::lock_guard control(controlLock_);
    if (!loaded())
        return PL_OK;
    closeLocked();
    lib_.terminate();
    loaded_.store(false, std::memory_order_release);
    dlclose(lib_.handle);
    lib_ = Library{};
    return PL_OK;
}

std::uint32_t CDirectComm::MapResult(std::int32_t code)
{
    switch (code) {
    case RKCCC_OK:
    case RKCCC_OK_ALREADY:
        return PL_OK;
    case RKCCC_NO_ANSWER:
        return PL_ERR_TIMEOUT;
    default:
        return PL_ERR_FAILURE;
    }
}

CDirectComm::LibraryFailure CDirectComm::libraryFailure()
{
    LibraryFailure failure;
    if (!loaded())
        return failure;
    char text[512] = {};
    lib_.getLastErrorText(text, sizeof text);
    failure.text = text;
    failure.systemError = lib_.getLastErrorNumber ? lib_.getLastErrorNumber() : 0;
    return failure;
}

bool CDirectComm::isAbsence(int systemError)
{
    return systemError == ENODEV || systemError == ENOENT || systemError == ENXIO;
}

std::uint32_t CDirectComm::Open(bool /*claim*/)
{
    std::lock_guard control(controlLock_);
    return openLocked();
}

std::uint32_t CDirectComm::openLocked()
{
    if (!loaded())
        return PL_ERR_FAILURE; // the load failure's text stays as the last error
    OpenParams params;
    std::string error;
    if (!buildOpenParams(owner_.selectedPort(), params, error)) {
        setError(error);
        return PL_ERR_FAILURE;
    }
    setError({});
    auto openWith = [&] {
        std::lock_guard io(ioLock_);
        return MapResult(lib_.open(&params));
    };
    std::uint32_t result = openWith();
    markOpen();
    owner_.setDeviceStatus(kStatusOffline);
    const std::int32_t type = owner_.selectedPort().PortType;
    if (result != PL_OK) {
        traceNote("open failed: " + std::to_string(result));
        if (type == kPortUsb && result != PL_ERR_TIMEOUT) {
            // The device may be served by the other USB class: try that one once.
            params.connection =
                params.connection == RKCCC_CONN_USB_PRINTER ? RKCCC_CONN_USB_VENDOR : RKCCC_CONN_USB_PRINTER;
            const std::int32_t usbClass = params.connection == RKCCC_CONN_USB_VENDOR ? 1 : 0;
            owner_.changeSelectedPort([usbClass](PortRecord &port) { port.USBClass = usbClass; });
            const LibraryFailure first = libraryFailure();
            result = openWith();
            if (result != PL_OK) {
                // A class the device does not have only says it is not there; when the other class
                // found the device, its reason (permissions, a busy device) is the one to tell.
                if (isAbsence(libraryFailure().systemError) && !isAbsence(first.systemError))
                    setError(first.text, first.systemError);
                closeLocked();
                owner_.receiveQueue().purge();
                return result == PL_ERR_TIMEOUT ? PL_ERR_OPEN : PL_ERR_USB_OPEN;
            }
        } else if ((type == kPortNetwork || type == kPortBluetooth) && result != PL_ERR_TIMEOUT) {
            // Reported as opened, but not connected: the first Write reconnects and reports the
            // real failure.
            return PL_OK;
        } else {
            closeLocked();
            owner_.receiveQueue().purge();
            return PL_ERR_OPEN;
        }
    }
    connected_.store(true);
    lost_.store(false);
    connection_.store(params.connection);
    // Saved entries follow the port, so a USB class that had to be switched is kept.
    PortRecord port = owner_.selectedPort();
    SavedPortList &saved = owner_.savedList();
    if (std::int32_t index = saved.findSavedPort(port); index >= 0)
        saved.updateSavedPort(index, port);
    if (port.DeviceType == kDeviceTypeDisplay)
        owner_.setDeviceStatus(kStatusReady);
    startReceiving();
    traceNote("opened, connection " + std::to_string(params.connection));
    return PL_OK;
}

std::uint32_t CDirectComm::Close()
{
    std::lock_guard control(controlLock_);
    if (!loaded()) {
        const bool wasOpen = isOpen();
        markClosed();
        return wasOpen ? PL_OK : PL_ERR_NOT_OPEN;
    }
    closeLocked();
    return PL_OK;
}

void CDirectComm::closeLocked()
{
    // The thread goes first: it needs the io lock, and the library must not close under its read.
    stopReceiving();
    closeConnection();
    markClosed();
}

void CDirectComm::closeConnection()
{
    std::lock_guard write(writeLock_);
    std::lock_guard io(ioLock_);
    lib_.close();
    connected_.store(false);
}

bool CDirectComm::reachable() const
{
    std::array<std::uint8_t, 4> address;
    if (!parseDottedAddress(portTextView(owner_.selectedPort().PortName), address))
        return false;
    std::uint32_t ip;
    std::memcpy(&ip, address.data(), sizeof ip);
    NicInfo nic{};
    return NWCGetNICInfo(ip, &nic) == NWC_OK;
}

std::uint32_t CDirectComm::Read(std::uint8_t *buffer, std::uint32_t size, std::uint32_t *length,
                                std::int32_t timeoutMs)
{
    if (!loaded() || !connected_.load())
        return PL_ERR_FAILURE;
    if (owner_.selectedPort().PortType == kPortNetwork && !reachable())
        return PL_ERR_UNREACHABLE;
    ReceiveQueue &queue = owner_.receiveQueue();
    // A reply awaited over a lost connection is a failure, not a device slow to answer. Taken before
    // the wait: once it is set, everything the connection delivered is already queued.
    const bool lost = lost_.load();
    if (!queue.waitForBlock(platform::Deadline::afterMs(lost ? 0 : timeoutMs)))
        return lost ? PL_ERR_FAILURE : PL_ERR_TIMEOUT;
    // Empty here only when the queue was purged meanwhile: nothing to hand out.
    return queue.take(buffer, size, length) == ReceiveQueue::Take::TooSmall ? PL_ERR_OVERFLOW : PL_OK;
}

std::uint32_t CDirectComm::reconnect()
{
    std::lock_guard control(controlLock_);
    if (connected_.load())
        return PL_OK;
    if (!isOpen())
        return PL_ERR_NOT_OPEN;
    OpenParams params;
    std::string error;
    if (!buildOpenParams(owner_.selectedPort(), params, error)) {
        setError(error);
        return PL_ERR_FAILURE;
    }
    setError({});
    std::uint32_t result;
    {
        std::lock_guard io(ioLock_);
        result = MapResult(lib_.open(&params));
    }
    if (result != PL_OK)
        return result;
    connected_.store(true);
    lost_.store(false);
    connection_.store(params.connection);
    startReceiving();
    return PL_OK;
}

std::uint32_t CDirectComm::Write(const std::uint8_t *bytes, std::uint32_t length, std::uint32_t *written,
                                 std::int32_t /*timeoutMs*/)
{
    if (!isOpen())
        return PL_ERR_NOT_OPEN;
    if (!loaded())
        return PL_ERR_FAILURE;
    if (owner_.selectedPort().PortType == kPortNetwork && !reachable())
        return PL_ERR_UNREACHABLE;
    // The receive thread runs only while connected, so a callback's Write never gets here.
    if (!connected_.load()) {
        if (std::uint32_t result = reconnect(); result != PL_OK)
            return result;
    }
    const int chunk = static_cast<int>(std::min<std::uint32_t>(length, INT_MAX));
    int accepted = 0;
    int result;
    {
        std::lock_guard write(writeLock_);
        result = lib_.write(bytes, chunk, &accepted);
    }
    // A reply is on its way: the receive thread should not sit out its idle pause.
    wakeIdle();
    accepted = std::clamp(accepted, 0, chunk);
    *written = static_cast<std::uint32_t>(accepted);
    if (accepted > 0)
        return PL_OK;
    const std::uint32_t mapped = MapResult(result);
    return mapped != PL_OK ? mapped : PL_ERR_NOT_WRITTEN;
}

std::uint32_t CDirectComm::RestartStatus(bool clear)
{
    owner_.receiveQueue().purge();
    bool flowSwitched = false;
    if (loaded() && owner_.realTimeStatus() && !owner_.printerSeries()) {
        if (!(receiving() && lib_.getIsOnLine())) {
            lib_.setNoFlow(1);
            flowSwitched = true;
        }
    }
    if (clear)
        owner_.ClearDeviceBuffer();
    std::uint32_t result = owner_.EnableStatusBack(flowSwitched);
    if (flowSwitched)
        lib_.setNoFlow(0);
    return result;
}

std::uint32_t CDirectComm::ResetDevice()
{
    return loaded() ? PL_ERR_FAILURE : PL_OK;
}

std::uint32_t CDirectComm::SetFlowSwitch(bool flag)
{
    return loaded() && lib_.setNoFlow(flag ? 1 : 0) == 1 ? PL_OK : PL_ERR_FAILURE;
}

// ---- receive thread ----

bool CDirectComm::receiving() const
{
    std::lock_guard guard(idleMutex_);
    return !threadDone_;
}

void CDirectComm::startReceiving()
{
    if (thread_.joinable()) {
        if (receiving())
            return;
        thread_.join(); // ended by itself
    }
    run_.store(true);
    {
        std::lock_guard guard(idleMutex_);
        threadDone_ = false;
        idleWake_ = false;
    }
    thread_ = std::thread([this] { receiveLoop(); });
}

void CDirectComm::stopReceiving()
{
    if (!thread_.joinable())
        return;
    run_.store(false);
    wakeIdle();
    owner_.receiveQueue().wakeWaiters();
    {
        // The read may be waiting for its first byte: wake it, again until the thread is out.
        std::unique_lock lock(idleMutex_);
        while (!threadDone_) {
            lock.unlock();
            lib_.wake();
            lock.lock();
            platform::Deadline::afterMs(kWakeRetryMs).wait(idleCv_, lock, [this] { return threadDone_; });
        }
    }
    thread_.join();
}

void CDirectComm::wakeIdle()
{
    {
        std::lock_guard guard(idleMutex_);
        idleWake_ = true;
    }
    idleCv_.notify_all();
}

void CDirectComm::pause(int ms)
{
    std::unique_lock lock(idleMutex_);
    platform::Deadline::afterMs(ms).wait(idleCv_, lock, [this] { return idleWake_ || !run_.load(); });
    idleWake_ = false;
}

void CDirectComm::receiveLoop()
{
    receiveThreadId_.store(std::this_thread::get_id());
    std::vector<std::uint8_t> buffer(RKCCC_MAX_BLOCK);
    ReceiveQueue &queue = owner_.receiveQueue();
    bool firstPass = true;
    while (run_.load()) {
        // A device that floods the port waits here until the reader catches up.
        if (!queue.waitForRoom([this] { return !run_.load(); }))
            break;
        if (firstPass && connection_.load() == RKCCC_CONN_NETWORK && isOpen() && !lib_.getIsOpen()) {
            OpenParams params;
            std::string error;
            if (!buildOpenParams(owner_.selectedPort(), params, error)) {
                setError(error);
                break;
            }
            std::lock_guard io(ioLock_);
            lib_.open(&params);
        }
        firstPass = false;

        int length = 0;
        int result;
        {
            std::lock_guard io(ioLock_);
            result = lib_.read(buffer.data(), RKCCC_MAX_BLOCK, &length);
        }
        const auto got = static_cast<std::uint32_t>(std::clamp(length, 0, RKCCC_MAX_BLOCK));
        switch (result) {
        case RKCCC_READ_NOTHING:
            pause(kIdleMs);
            break;
        case RKCCC_READ_STATUS:
            owner_.statusReport(buffer.data(), got);
            pause(kBlockPauseMs);
            break;
        case RKCCC_READ_REPLY:
            sortReply(buffer.data(), got);
            break;
        default:
            // Queued as it is; a failed connection that gave no bytes is treated as a quiet one,
            // unless the I/O library no longer holds it open.
            if (got == 0) {
                if (result == RKCCC_READ_ERROR && !lib_.getIsOpen())
                    lost_.store(true);
                pause(kIdleMs);
                break;
            }
            queue.append(buffer.data(), got);
            pause(kBlockPauseMs);
            break;
        }
    }
    receiveThreadId_.store(std::thread::id());
    {
        std::lock_guard guard(idleMutex_);
        threadDone_ = true;
    }
    idleCv_.notify_all();
}

void CDirectComm::sortReply(const std::uint8_t *block, std::uint32_t length)
{
    // 39 or 35, two bytes with bit 0x40, then 0: a 0x39 block (dropped) or a battery report.
    if (length == 4 && (block[0] == 0x39 || block[0] == 0x35) && (block[1] & 0x40) && (block[2] & 0x40) &&
        block[3] == 0) {
        if (block[0] == 0x35)
            owner_.statusReport(block, length);
        pause(kBlockPauseMs);
        return;
    }
    // 37 45 x y 00: an extended status report, consumed.
    if (length == 5 && block[0] == 0x37 && block[1] == 0x45 && (block[2] == 0x30 || block[2] == 0x31) &&
        block[3] >= 0x30 && block[3] <= 0x36 && block[4] == 0) {
        pause(kBlockPauseMs);
        return;
    }
    if (length == 0)
        return;
    IReciveDataCallbackManager *dispatcher = dispatcher_.load();
    if (dispatcher && dispatcher->Dispatch(block, length) == PL_OK)
        return;
    owner_.receiveQueue().append(block, length);
    pause(kBlockPauseMs);
}

} // namespace qvr::comm
