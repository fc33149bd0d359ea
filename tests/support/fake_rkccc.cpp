// A scripted stand-in for the device I/O library, built as a shared library of the same name in a
// test folder, for the paths the real one cannot take on this machine (USB devices) and for block
// sequences that must reach the receive thread exactly as scripted. The test drives it through the
// FakeRkccc_* exports, reached with dlopen of the same path (so it is the same instance the library
// object loaded).
//
// Open answers by connection type as scripted (RKCCC_OK unless told otherwise). Read hands out the
// scripted results one per call; with none scripted it waits until a block is scripted, RKCCC_Wake
// is called or the connection is closed, for at most 30 s, and then answers RKCCC_READ_NOTHING.
// Built with FAKE_RKCCC_WITHOUT_WAKE it lacks RKCCC_Wake, so loading it must fail.
#include "comm/rkccc/rkcccapi.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Scripted {
    int result;
    std::vector<std::uint8_t> bytes;
};

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<int, std::deque<int>> openResults; // by connection type
    std::vector<OpenParams> opens;
    bool connected = false;
    std::deque<Scripted> reads;
    bool wake = false;
    int readsInProgress = 0;
    int readsEndedByWake = 0;
    int readCalls = 0;
    int closes = 0;
    int closesDuringRead = 0;
    int terminates = 0;
    int noFlowCalls = 0;
    std::vector<std::uint8_t> written;
    std::string lastError;
};

State &state()
{
    static State instance;
    return instance;
}

} // namespace

// ---- the I/O library's API ----

extern "C" {

int RKCCC_Open(const OpenParams *params)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.opens.push_back(*params);
    if (params->connection == RKCCC_CONN_INIT)
        return RKCCC_OK;
    int result = RKCCC_OK;
    if (auto &scripted = s.openResults[params->connection]; !scripted.empty()) {
        result = scripted.front();
        scripted.pop_front();
    }
    s.connected = result == RKCCC_OK || result == RKCCC_OK_ALREADY;
    s.lastError = s.connected ? "" : "fake open failure for connection " + std::to_string(params->connection);
    return result;
}

int RKCCC_Write(const std::uint8_t *bytes, int length, int *written)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    *written = 0;
    if (!s.connected)
        return RKCCC_FAILED;
    s.written.insert(s.written.end(), bytes, bytes + length);
    *written = length;
    return RKCCC_OK;
}

int RKCCC_Read(std::uint8_t *buffer, int size, int *length)
{
    State &s = state();
    std::unique_lock lock(s.mutex);
    *length = 0;
    ++s.readCalls;
    ++s.readsInProgress;
    s.changed.notify_all();
    s.changed.wait_for(lock, std::chrono::seconds(30), [&] { return !s.reads.empty() || s.wake || !s.connected; });
    --s.readsInProgress;
    if (s.wake) {
        s.wake = false;
        ++s.readsEndedByWake;
        s.changed.notify_all();
        return RKCCC_READ_NOTHING;
    }
    if (s.reads.empty() || !s.connected)
        return RKCCC_READ_NOTHING;
    Scripted next = std::move(s.reads.front());
    s.reads.pop_front();
    const int n = std::min(size, static_cast<int>(next.bytes.size()));
    if (n > 0)
        std::memcpy(buffer, next.bytes.data(), static_cast<std::size_t>(n));
    *length = n;
    s.changed.notify_all();
    return next.result;
}

int RKCCC_Close(void)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    ++s.closes;
    if (s.readsInProgress > 0)
        ++s.closesDuringRead;
    s.connected = false;
    s.wake = false;
    s.changed.notify_all();
    return RKCCC_OK;
}

int RKCCC_SetNoFlow(int)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    ++s.noFlowCalls;
    return RKCCC_OK;
}

int RKCCC_GetIsOpen(void)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    return s.connected ? 1 : 0;
}

int RKCCC_GetIsOnLine(void)
{
    return RKCCC_GetIsOpen();
}

int RKCCC_Terminate(void)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    ++s.terminates;
    s.connected = false;
    s.changed.notify_all();
    return RKCCC_OK;
}

int FirmwareCompare(const char *) { return RKCCC_NOT_SUPPORTED; }
int FirmwareUpdate(const char *) { return RKCCC_NOT_SUPPORTED; }
int RegisteredCallbackProgress(void (*)(int)) { return RKCCC_NOT_SUPPORTED; }
int GetFirmware(char *, int) { return RKCCC_NOT_SUPPORTED; }
int FirmwareUpload(const char *) { return RKCCC_NOT_SUPPORTED; }

#ifndef FAKE_RKCCC_WITHOUT_WAKE
void RKCCC_Wake(void)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.wake = s.readsInProgress > 0 || s.wake;
    s.changed.notify_all();
}
#endif

int RKCCC_GetLastErrorText(char *out, int size)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    if (out && size > 0) {
        std::size_t n = std::min(s.lastError.size(), static_cast<std::size_t>(size - 1));
        std::memcpy(out, s.lastError.data(), n);
        out[n] = '\0';
    }
    return static_cast<int>(s.lastError.size());
}

} // extern "C"

// ---- the test's controls ----

FAKE_EXPORT void FakeRkccc_Reset(void)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.openResults.clear();
    s.opens.clear();
    s.connected = false;
    s.reads.clear();
    s.wake = false;
    s.readsEndedByWake = s.readCalls = s.closes = s.closesDuringRead = s.terminates = s.noFlowCalls = 0;
    s.written.clear();
    s.lastError.clear();
    s.changed.notify_all();
}

/* The next Open of this connection type answers result (once per call of this function). */
FAKE_EXPORT void FakeRkccc_ScriptOpen(int connection, int result)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.openResults[connection].push_back(result);
}

/* One Read answers result with these bytes. */
FAKE_EXPORT void FakeRkccc_ScriptRead(int result, const std::uint8_t *bytes, int length)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.reads.push_back({result, std::vector<std::uint8_t>(bytes, bytes + length)});
    s.changed.notify_all();
}

/* The device drops the connection without a Close (a pulled cable). */
FAKE_EXPORT void FakeRkccc_Disconnect(void)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.connected = false;
    s.changed.notify_all();
}

/* Waits up to timeoutMs until every scripted read was handed out and a Read waits again. */
FAKE_EXPORT int FakeRkccc_WaitIdleRead(int timeoutMs)
{
    State &s = state();
    std::unique_lock lock(s.mutex);
    return s.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return s.reads.empty() && s.readsInProgress > 0; })
               ? 1
               : 0;
}

/* The number of Open calls so far (the load's included); the parameters of call index. */
FAKE_EXPORT int FakeRkccc_OpenCount(void)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    return static_cast<int>(s.opens.size());
}

FAKE_EXPORT int FakeRkccc_OpenParams(int index, OpenParams *out)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    if (index < 0 || index >= static_cast<int>(s.opens.size()))
        return 0;
    *out = s.opens[static_cast<std::size_t>(index)];
    return 1;
}

/* Counters: 0 reads in progress, 1 reads ended by a wake, 2 closes, 3 closes while a read ran,
 * 4 terminates, 5 Read calls, 6 SetNoFlow calls, 7 connected. */
FAKE_EXPORT int FakeRkccc_Counter(int which)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    const int values[] = {s.readsInProgress, s.readsEndedByWake, s.closes, s.closesDuringRead,
                          s.terminates,      s.readCalls,        s.noFlowCalls, s.connected ? 1 : 0};
    return which >= 0 && which < 8 ? values[which] : -1;
}

/* Copies up to size written bytes; returns how many were written in all. */
FAKE_EXPORT int FakeRkccc_Written(std::uint8_t *out, int size)
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    const int n = std::min(size, static_cast<int>(s.written.size()));
    if (out && n > 0)
        std::memcpy(out, s.written.data(), static_cast<std::size_t>(n));
    return static_cast<int>(s.written.size());
}
