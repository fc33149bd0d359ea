/*
 * Wraps the loaded library for the rest of the program: every call goes through manager_ and,
 * where the library returns a result, through translateResult into the program's codes. Port lists
 * come from fetchPortList in at most two library calls, and enumerated COM and LPT ports are
 * marked as having no device when no matching system device exists. Send splits data into chunks
 * and retries stalled writes until a timeout passes without progress.
 */
#include "app/client/communicator.h"

#include "app/engine/result_codes.h"
#include "platform/deadline.h"
#include "platform/dosdevices.h"

#include <algorithm>
#include <string_view>

namespace qvr::app {
namespace {

using comm::PortRecord;

/* Fills a growable list through one of the library's fixed-array operations: first with room for
 * kInitialPortCapacity records, once more with room for the reported count when it was larger, then
 * cut to the count. */
template <typename Fetch>
int fetchPortList(PortList &out, Fetch fetch)
{
    // Example: the library reports 50 with room for 32, so the list grows to 50 and is fetched
    // again; a report of 5000 grows it only to 1024.
    PortList list(kInitialPortCapacity, comm::freshPortRecord());
    std::int32_t count = 0;
    int result = translateResult(fetch(list.data(), static_cast<std::int32_t>(list.size()), &count));
    if (result == kResultOk && count > static_cast<std::int32_t>(list.size())) {
        list.resize(static_cast<std::size_t>(std::min(count, kMaxPortRecords)), comm::freshPortRecord());
        count = 0;
        result = translateResult(fetch(list.data(), static_cast<std::int32_t>(list.size()), &count));
    }
    // The last count may still exceed the room or be negative; the clamp keeps the list between
    // empty and its current size, also after a failed call.
    list.resize(static_cast<std::size_t>(std::clamp<std::int32_t>(count, 0, static_cast<std::int32_t>(list.size()))));
    out = std::move(list);
    return result;
}

/* Whether a COM or LPT name stands for a real serial or parallel device; other names always do. */
bool backedByRealDevice(const PortRecord &record)
{
    const std::string name = comm::portTextUtf8(record.PortName);
    // substr keeps at most three characters, so a shorter name fails both prefix checks and counts
    // as backed.
    const std::string_view prefix = std::string_view(name).substr(0, 3);
    platform::DosDeviceKind wanted;
    if (prefix == "COM")
        wanted = platform::DosDeviceKind::Serial;
    else if (prefix == "LPT")
        wanted = platform::DosDeviceKind::Parallel;
    else
        return true;
    // A name with no system device, or with a device of the other kind, is not backed.
    const auto device = platform::lookupDosDevice(name);
    return device && device->kind == wanted;
}

bool sameText(const comm::PortText &a, const comm::PortText &b)
{
    return comm::portTextView(a) == comm::portTextView(b);
}

} // namespace

int translateResult(std::uint32_t libraryResult)
{
    switch (libraryResult) {
    case comm::PL_OK:
    case comm::PL_ERR_PORT_OPEN:
        return kResultOk;
    case comm::PL_ERR_NOT_OPEN:
    case comm::PL_ERR_UNREACHABLE:
    case comm::PL_ERR_RESERVED_9:
    case comm::PL_ERR_RESERVED_A:
    case comm::PL_ERR_USB_OPEN:
        return kResultCommFailed;
    case comm::PL_ERR_TIMEOUT:
        return kResultTimeout;
    case comm::PL_ERR_OVERFLOW:
        return kResultBufferSmall;
    case comm::PL_ERR_RESERVED_5:
        return kResultReserved72;
    case comm::PL_ERR_RESERVED_6:
        return kResultReserved73;
    case comm::PL_ERR_NOT_WRITTEN:
        return kResultNothingWritten;
    case comm::PL_ERR_OPEN:
        return kResultPortInUse;
    case comm::PL_ERR_ARGUMENT:
        return kResultInvalid;
    case comm::PL_ERR_NOT_SAVED:
        return kResultNothing;
    // Every other value, PL_ERR_FAILURE from a missing library among them, becomes
    // kResultNotImplemented.
    default:
        return kResultNotImplemented;
    }
}

CCommunicator::CCommunicator() = default;

CCommunicator::CCommunicator(const std::filesystem::path &libraryFolder) : manager_(libraryFolder) {}

CCommunicator::CCommunicator(comm::IPortLink *link) : manager_(link) {}

int CCommunicator::SelectPort(const PortRecord *record)
{
    return translateResult(manager_.SelectPort(record));
}

int CCommunicator::GetSelectedPort(PortRecord *out)
{
    return translateResult(manager_.GetSelectedPort(out));
}

int CCommunicator::RefreshSelectedPort()
{
    PortRecord selected = comm::freshPortRecord();
    int result = GetSelectedPort(&selected);
    if (result != kResultOk)
        return result;
    PortList ports;
    result = EnumeratePorts(selected.PortType, ports);
    if (result != kResultOk)
        return result;
    // Serial and network records carry no PortInfo; matching an empty one would swap the selection
    // for the first port of its type.
    if (comm::portTextView(selected.PortInfo).empty())
        return kResultOk;
    const auto match = std::find_if(ports.begin(), ports.end(),
                                    [&](const PortRecord &port) { return sameText(port.PortInfo, selected.PortInfo); });
    // The result of re-selecting is not checked; the refresh reports success whether or not a
    // match was found.
    if (match != ports.end())
        SelectPort(&*match);
    return kResultOk;
}

int CCommunicator::Open(int claim)
{
    return translateResult(manager_.Open(claim != 0));
}

int CCommunicator::Close()
{
    return translateResult(manager_.Close());
}

int CCommunicator::Send(const std::uint8_t *bytes, std::uint32_t length, int timeoutMs)
{
    if (!bytes || length == 0)
        return kResultInvalid;
    // The deadline measures time without progress: it restarts after every write that moves data,
    // so a large send can take much longer than timeoutMs in total.
    auto retryUntil = platform::Deadline::afterMs(timeoutMs);
    std::uint32_t sent = 0;
    while (true) {
        // Example: 10 MiB goes out as 4, 4 and 2 MiB when each write takes its whole chunk; after
        // a partial write the next chunk starts right after the bytes written.
        const std::uint32_t chunk = std::min(length - sent, kSendChunkBytes);
        std::uint32_t written = 0;
        int result = translateResult(manager_.Write(bytes + sent, chunk, &written, timeoutMs));
        // A library never moves past what it was given; a success that wrote nothing is retried as
        // "nothing written", so it cannot loop without end.
        written = std::min(written, chunk);
        sent += written;
        if (result == kResultOk && written == 0)
            result = kResultNothingWritten;
        if (result == kResultOk) {
            if (sent >= length)
                return kResultOk;
            retryUntil = platform::Deadline::afterMs(timeoutMs);
            continue;
        }
        // Only nothing-written and port-in-use are retried; every other failure returns at once.
        if (result != kResultNothingWritten && result != kResultPortInUse)
            return result;
        if (retryUntil.expired())
            return kResultTimeout;
        // Port in use is retried at once, without the pause.
        if (result == kResultNothingWritten)
            platform::sleepFor(std::chrono::milliseconds(kSendRetryPauseMs));
    }
}

int CCommunicator::Receive(std::uint8_t *buffer, std::uint32_t size, std::uint32_t *received, int timeoutMs)
{
    return translateResult(manager_.Read(buffer, size, received, timeoutMs));
}

int CCommunicator::DrainInput()
{
    constexpr std::uint32_t kBlock = 1024;
    constexpr int kPollMs = 100;
    std::uint8_t buffer[kBlock];
    int result = kResultOk;
    // Stops at the first failure or the first read shorter than a full block, or after 256 full
    // blocks (256 KiB); the last read's result is returned.
    for (int round = 0; round < kMaxDrainRounds; ++round) {
        std::uint32_t received = 0;
        result = Receive(buffer, kBlock, &received, kPollMs);
        if (result != kResultOk || received != kBlock)
            break;
    }
    return result;
}

int CCommunicator::GetDeviceStatus()
{
    // The library's result is dropped and only status comes back, so a failed call gives whatever
    // status holds, 0 unless written.
    std::int32_t status = 0;
    manager_.GetDeviceStatus(&status);
    return status;
}

int CCommunicator::EnumeratePorts(int type, PortList &out)
{
    const int result = fetchPortList(out, [&](PortRecord *records, std::int32_t capacity, std::int32_t *count) {
        return manager_.EnumeratePorts(type, records, capacity, count);
    });
    // The marking runs even after a failed fetch, over whatever records the list kept.
    for (PortRecord &port : out)
        if (!backedByRealDevice(port))
            port.DeviceType = comm::kDeviceTypeNoDevice;
    return result;
}

int CCommunicator::GetServicePorts(PortList &out)
{
    return fetchPortList(out, [&](PortRecord *records, std::int32_t capacity, std::int32_t *count) {
        return manager_.GetServicePorts(records, capacity, count);
    });
}

bool CCommunicator::IsPortPresent(PortRecord *record)
{
    if (!record)
        return false;
    PortList ports;
    // The enumeration's result is not checked; a failed fetch leaves a list cut to the reported
    // count, often empty, and then the answer is false.
    EnumeratePorts(record->PortType, ports);
    for (const PortRecord &port : ports) {
        bool match;
        // Each type is matched by its own identifying field: USB by PortInfo, Bluetooth by
        // address, serial, parallel and network by name.
        switch (port.PortType) {
        case comm::kPortUsb:
            match = sameText(port.PortInfo, record->PortInfo);
            break;
        case comm::kPortBluetooth:
            match = sameText(port.BtAddress, record->BtAddress);
            break;
        case comm::kPortSerial:
        case comm::kPortParallel:
        case comm::kPortNetwork:
            match = sameText(port.PortName, record->PortName);
            break;
        default:
            match = false;
        }
        if (match) {
            // A port marked as having no device still counts as present, but the caller's record
            // is left unchanged.
            if (port.DeviceType != comm::kDeviceTypeNoDevice)
                *record = port;
            return true;
        }
    }
    return false;
}

int CCommunicator::GetSavedPorts(PortList &out)
{
    return fetchPortList(out, [&](PortRecord *records, std::int32_t capacity, std::int32_t *count) {
        return manager_.GetSavedPorts(records, capacity, count);
    });
}

int CCommunicator::AddSavedPort(const PortRecord *record)
{
    return translateResult(manager_.AddSavedPort(record));
}

int CCommunicator::RemoveSavedPort(const PortRecord *record)
{
    return translateResult(manager_.RemoveSavedPort(record));
}

void CCommunicator::Reserved15() {}

int CCommunicator::PurgeReceived()
{
    return translateResult(manager_.PurgeReceived());
}

int CCommunicator::ResumeAfterError()
{
    return translateResult(manager_.ResumeAfterError());
}

int CCommunicator::Unsupported(int flag, int value)
{
    return translateResult(manager_.Unsupported(flag, value));
}

void CCommunicator::NoOperation19() {}

int CCommunicator::ReloadSavedPort(const PortRecord *record, PortRecord *out)
{
    // FindSavedPort gives -1 when the record is not saved and a negative PL_ERR_FAILURE without a
    // library; both fail here.
    const std::int32_t index = manager_.FindSavedPort(record);
    if (index < 0)
        return -1;
    // On success the saved index is returned instead of a result code, ready to pass to
    // UpdateSavedPort.
    return translateResult(manager_.GetSavedPort(index, out)) == kResultOk ? index : -1;
}

int CCommunicator::UpdateSavedPort(int index, const PortRecord *record)
{
    // A negative index, as ReloadSavedPort returns on failure, means nothing to update and reports
    // success.
    if (index < 0)
        return kResultOk;
    return translateResult(manager_.UpdateSavedPort(index, record));
}

std::string CCommunicator::LastOpenError()
{
    return manager_.lastOpenError();
}

int CCommunicator::LastOpenErrorNumber()
{
    return manager_.lastOpenErrorNumber();
}

} // namespace qvr::app
