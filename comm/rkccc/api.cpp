// The exported functions of librkcccapi.so: one connection at a time, opened, read, written and closed
// through the calls of the communication library's direct transport.
#include "comm/rkccc/rkcccapi.h"

#include "comm/rkccc/connection.h"
#include "comm/rkccc/open_target.h"
#include "comm/rkccc/waker.h"
#include "platform/trace.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

using qvr::rkccc::Connection;

namespace {

constexpr std::string_view kTraceChannel = "rkccc";

// Channel name under which every open, close and error text of this library is traced.
struct Library {
    std::mutex openLock;  // one Open, Close or Terminate at a time
    std::mutex stateLock; // the fields below; held only briefly, never across I/O
    std::shared_ptr<Connection> connection;
    std::string lastError;
    int lastErrorNumber = 0;
    // Stall limit passed to each write. It is 2000 ms until the first Open replaces it with
    // timeoutOf of the open parameters.
    std::chrono::milliseconds writeStall{2000};
};

Library &library()
{
    // A function-local static is built on first use, and C++ makes that first construction
    // thread-safe.
    static Library instance;
    return instance;
}

/* The wake signal outlives every connection, so a wake never reaches a closed descriptor. */
const qvr::rkccc::Waker &waker()
{
    static qvr::rkccc::Waker instance;
    return instance;
}

// Returns a copy of the pointer taken under stateLock, so the caller's reference outlives a
// concurrent close.
std::shared_ptr<Connection> current()
{
    Library &lib = library();
    std::lock_guard<std::mutex> guard(lib.stateLock);
    return lib.connection;
}

// systemError defaults to 0, so an error with no system cause also resets the stored number.
void setLastError(std::string text, int systemError = 0)
{
    qvr::platform::trace::note(kTraceChannel, text);
    Library &lib = library();
    std::lock_guard<std::mutex> guard(lib.stateLock);
    lib.lastError = std::move(text);
    lib.lastErrorNumber = systemError;
}

/* Drops the connection (a read or write still running keeps it until it returns) and any wake meant
 * for a read of it. */
void closeConnection()
{
    Library &lib = library();
    std::shared_ptr<Connection> closing;
    {
        std::lock_guard<std::mutex> guard(lib.stateLock);
        // The pointer is swapped out under the lock but released outside it, so tearing the
        // connection down never happens while stateLock is held.
        closing.swap(lib.connection);
    }
    if (closing)
        qvr::platform::trace::note(kTraceChannel, "close " + closing->target());
    closing.reset();
    // The waker is cleared after the drop so that a wake raised for the old connection cannot cut
    // short the first read of the next one.
    waker().clear();
}

} // namespace

extern "C" {

int RKCCC_Open(const OpenParams *params)
{
    if (!params) {
        setLastError("no open parameters");
        return RKCCC_FAILED;
    }
    Library &lib = library();
    // openLock is held for the whole Open, so two opens cannot each close the connection and
    // install their own.
    std::lock_guard<std::mutex> opening(lib.openLock);
    if (!waker().valid()) {
        setLastError("cannot create the wake event");
        return RKCCC_FAILED;
    }
    // RKCCC_CONN_INIT only checks that the wake event exists; any current connection stays as it
    // is.
    if (params->connection == RKCCC_CONN_INIT)
        return RKCCC_OK;

    const std::string target = qvr::rkccc::targetOf(*params);
    // A still-open connection to the same target is kept. Otherwise the old one is closed even if
    // the new open then fails.
    if (auto open = current(); open && open->target() == target && open->isOpen())
        return RKCCC_OK_ALREADY;
    closeConnection();

    qvr::rkccc::OpenResult result = qvr::rkccc::openTarget(*params);
    // On failure the open result's own code is returned, and no connection remains.
    if (!result.channel) {
        setLastError(result.error, result.systemError);
        return result.code;
    }
    qvr::platform::trace::note(kTraceChannel, "open " + target + " on " + result.channel->name());
    auto connection = std::make_shared<Connection>(target, std::move(result.channel));
    // The connection and its stall limit are set in one lock hold, so a write never pairs the new
    // connection with the old limit.
    std::lock_guard<std::mutex> guard(lib.stateLock);
    lib.connection = std::move(connection);
    lib.writeStall = qvr::rkccc::timeoutOf(*params);
    return RKCCC_OK;
}

int RKCCC_Write(const uint8_t *bytes, int length, int *written)
{
    // Zeroing first leaves *written at 0 on every early return. Bad arguments record no error
    // text.
    if (written)
        *written = 0;
    if (length < 0 || (length > 0 && !bytes))
        return RKCCC_FAILED;
    std::shared_ptr<Connection> connection;
    std::chrono::milliseconds stall;
    {
        Library &lib = library();
        std::lock_guard<std::mutex> guard(lib.stateLock);
        connection = lib.connection;
        stall = lib.writeStall;
    }
    if (!connection)
        return RKCCC_FAILED;
    std::size_t taken = 0;
    int result = connection->write(bytes, static_cast<std::size_t>(length), taken, stall);
    if (written)
        *written = static_cast<int>(taken);
    return result;
}

int RKCCC_Read(uint8_t *buffer, int size, int *length)
{
    if (length)
        *length = 0;
    // A bad argument gives RKCCC_READ_ERROR, while having no connection gives RKCCC_READ_NOTHING.
    if (!buffer || size <= 0 || !length)
        return RKCCC_READ_ERROR;
    std::shared_ptr<Connection> connection = current();
    if (!connection)
        return RKCCC_READ_NOTHING;
    std::size_t got = 0;
    // Passing the waker lets RKCCC_Wake end a read that is blocked waiting.
    int result = connection->read(buffer, static_cast<std::size_t>(size), got, waker());
    *length = static_cast<int>(got);
    return result;
}

int RKCCC_Close(void)
{
    std::lock_guard<std::mutex> closing(library().openLock);
    closeConnection();
    return RKCCC_OK;
}

/* The lines never use hardware or software flow control, so there is nothing to switch off. */
int RKCCC_SetNoFlow(int)
{
    return RKCCC_OK;
}

int RKCCC_GetIsOpen(void)
{
    auto connection = current();
    return connection && connection->isOpen() ? 1 : 0;
}

int RKCCC_GetIsOnLine(void)
{
    auto connection = current();
    return connection && connection->isOnLine() ? 1 : 0;
}

int RKCCC_Terminate(void)
{
    // Terminate does exactly what Close does.
    return RKCCC_Close();
}

int FirmwareCompare(const char *)
{
    return RKCCC_NOT_SUPPORTED;
}

int FirmwareUpdate(const char *)
{
    return RKCCC_NOT_SUPPORTED;
}

int RegisteredCallbackProgress(void (*)(int))
{
    return RKCCC_NOT_SUPPORTED;
}

int GetFirmware(char *, int)
{
    return RKCCC_NOT_SUPPORTED;
}

int FirmwareUpload(const char *)
{
    return RKCCC_NOT_SUPPORTED;
}

void RKCCC_Wake(void)
{
    if (!waker().valid())
        return;
    // The wake event is signalled first, then any current connection is interrupted.
    waker().signal();
    if (auto connection = current())
        connection->interrupt();
}

int RKCCC_GetLastErrorText(char *out, int size)
{
    Library &lib = library();
    std::lock_guard<std::mutex> guard(lib.stateLock);
    const std::string &text = lib.lastError;
    if (out && size > 0) {
        // The copy is cut to size-1 bytes and always NUL-terminated, and the full length is
        // returned. For example, a 20-byte text with size 8 copies 7 bytes plus the NUL and
        // returns 20.
        std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
    }
    return static_cast<int>(text.size());
}

int RKCCC_GetLastErrorNumber(void)
{
    Library &lib = library();
    std::lock_guard<std::mutex> guard(lib.stateLock);
    return lib.lastErrorNumber;
}

} // extern "C"
