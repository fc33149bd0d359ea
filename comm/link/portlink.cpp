/*
 * Implements CPortLink: it keeps the selected port record, the saved-port list and model flags
 * derived from the device name, and forwards port operations to its one transport, direct_,
 * through the atomic current_ pointer, which is either null or &direct_. Most entry points call
 * lazyStart first, which loads the transport once until Shutdown resets it. Open wires the
 * response store and dispatcher into the transport before opening; Close detaches it and purges
 * received data. Status blocks come back through statusReport, which updates deviceStatus_ and
 * calls the status callback under objectLock_.
 */
#include "comm/link/portlink.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "comm/discovery/bt_search.h"
#include "comm/link/open_params.h"
#include "comm/link/status_translation.h"
#include "comm/public/nwc.h"
#include "comm/nwc/nwc_identify.h"
#include "comm/discovery/usb_enumeration.h"
#include "platform/deadline.h"
#include "platform/dosdevices.h"

namespace qvr::comm {
namespace {

constexpr std::int32_t kDefaultTimeoutMs = 2000;
constexpr std::uint32_t kBroadcast = 0xFFFFFFFF;
constexpr int kSearchSeconds = 3;
constexpr int kClearTries = 10;
constexpr std::uint32_t kClearReplySize = 80;

/* A time-out argument: -1 is the port's own, and that one's -1 the default. Other negative values
 * do not wait. */
std::int32_t resolveTimeout(std::int32_t timeoutMs, std::int32_t portTimeoutMs)
{
    // -1 takes the port's own time-out, and -1 there the default; anything below zero becomes 0.
    // So (-1, 500) gives 500, (-1, -1) gives 2000 and (-7, 500) gives 0.
    if (timeoutMs == -1)
        timeoutMs = portTimeoutMs == -1 ? kDefaultTimeoutMs : portTimeoutMs;
    return std::max(timeoutMs, 0);
}

std::u16string dottedText(const std::uint8_t (&address)[4])
{
    std::string text = std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
                       std::to_string(address[2]) + "." + std::to_string(address[3]);
    // The digits and dots are ASCII, so widening each byte to char16_t keeps the text.
    return std::u16string(text.begin(), text.end());
}

} // namespace

CPortLink::CPortLink(PortLinkDependencies dependencies)
    : usb_(std::move(dependencies.usb)),
      bluetooth_(std::move(dependencies.bluetooth)),
      savedList_(std::move(dependencies.savedList)),
      direct_(*this, std::move(dependencies.ioLibrary), *usb_),
      selected_(freshPortRecord())
{
}

CPortLink::~CPortLink()
{
    // The transport is unloaded before the last notifier thread is joined; that thread only takes
    // objectLock_ to run the status callback.
    direct_.Unload();
    std::lock_guard guard(notifierMutex_);
    if (notifier_.joinable())
        notifier_.join();
}

void CPortLink::lazyStart()
{
    // The first caller loads the transport while any others wait on startMutex_.
    std::lock_guard guard(startMutex_);
    if (started_)
        return;
    direct_.Load();
    purgeReceived();
    started_ = true;
}

bool CPortLink::portOpen() const
{
    CCommBase *transport = current_.load();
    return transport && transport->isOpen();
}

PortRecord CPortLink::selectedPort() const
{
    std::lock_guard guard(selectedMutex_);
    return selected_;
}

void CPortLink::setSelectedPort(const PortRecord &record)
{
    std::lock_guard guard(selectedMutex_);
    selected_ = record;
}

void CPortLink::changeSelectedPort(const std::function<void(PortRecord &)> &change)
{
    std::lock_guard guard(selectedMutex_);
    change(selected_);
}

// ---- status ----

std::int32_t CPortLink::TranslateStatus(const std::uint8_t status[4])
{
    ModelFlags flags;
    flags.hFamily = hFamily_.load();
    flags.extendedStatus = extendedStatus_.load();
    return translateStatus(status, printerSeries_.load(), flags);
}

void CPortLink::statusReport(const std::uint8_t *block, std::uint32_t length)
{
    // Only 4-byte blocks are reports. A block starting with 0x35 is taken as a battery report with
    // its level in the second byte; any other is translated as device status using the model
    // flags.
    if (length != 4)
        return;
    std::int32_t kind = kStatusKindStatus;
    if (block[0] == 0x35) {
        kind = kStatusKindBattery;
        deviceStatus_.store(translateBattery(block[1]));
    } else {
        deviceStatus_.store(TranslateStatus(block));
    }
    // deviceStatus_ is stored before the callback runs, so GetDeviceStatus from inside it sees the
    // new value; objectLock_ keeps the callback and user value from being swapped mid-call.
    std::lock_guard guard(objectLock_);
    if (statusCallback_)
        statusCallback_(kind, block, statusUser_);
}

void CPortLink::notifyDeviceLost()
{
    deviceStatus_.store(kStatusOffline);
    std::lock_guard guard(notifierMutex_);
    // Joining the previous notifier keeps at most one such thread, which the destructor joins; the
    // callback runs on it, not on the caller's thread.
    if (notifier_.joinable())
        notifier_.join();
    notifier_ = std::thread([this] {
        std::lock_guard object(objectLock_);
        if (statusCallback_)
            statusCallback_(kStatusKindDeviceLost, nullptr, statusUser_);
    });
}

std::int32_t CPortLink::EvaluateDeviceState(std::int32_t *state)
{
    CCommBase *transport = current_.load();
    return transport ? transport->EvaluateDeviceState(state) : -1;
}

std::uint32_t CPortLink::GetDeviceStatus(std::int32_t *status)
{
    lazyStart();
    if (!status)
        return PL_ERR_ARGUMENT;
    *status = deviceStatus_.load();
    return PL_OK;
}

void CPortLink::deriveModelFlags(const PortRecord &record)
{
    const ModelFlags flags = modelFlagsOf(portTextView(record.DeviceName));
    realTimeStatus_.store(flags.realTimeStatus);
    hFamily_.store(flags.hFamily);
    inkStatus_.store(flags.inkStatus);
    batteryStatus_.store(flags.batteryStatus);
    extendedStatus_.store(flags.extendedStatus);
}

// ---- saved list and selection ----

std::uint32_t CPortLink::GetSavedPorts(PortRecord *out, std::int32_t capacity, std::int32_t *count)
{
    lazyStart();
    return savedList_.getSavedPorts(out, capacity, count);
}

std::uint32_t CPortLink::GetServicePorts(PortRecord * /*out*/, std::int32_t /*capacity*/, std::int32_t *count)
{
    lazyStart();
    // Always reports an empty list; out and capacity are not read.
    if (!count)
        return PL_ERR_ARGUMENT;
    *count = 0;
    return PL_OK;
}

std::int32_t CPortLink::FindSavedPort(const PortRecord *record)
{
    return record ? savedList_.findSavedPort(*record) : -1;
}

std::uint32_t CPortLink::SelectPort(const PortRecord *record)
{
    // A null record selects a zeroed record. If the record matches a saved entry, that entry is
    // overwritten with it too.
    PortRecord copy;
    if (record)
        copy = *record;
    else
        std::memset(&copy, 0, sizeof copy);
    lazyStart();
    if (portOpen())
        return PL_ERR_PORT_OPEN;
    if (std::int32_t index = savedList_.findSavedPort(copy); index >= 0)
        savedList_.updateSavedPort(index, copy);
    setSelectedPort(copy);
    return PL_OK;
}

std::uint32_t CPortLink::UpdateSavedPort(std::int32_t index, const PortRecord *record)
{
    if (!record)
        return PL_ERR_ARGUMENT;
    return savedList_.updateSavedPort(index, *record);
}

std::uint32_t CPortLink::GetSelectedPort(PortRecord *out)
{
    lazyStart();
    if (!out)
        return PL_ERR_ARGUMENT;
    *out = selectedPort();
    // Refreshing happens only while no port is open: a USB record is written back over its saved
    // entry, and a network record is filled in by querying the device. The result reaches out and
    // the saved list, never selected_.
    if (portOpen())
        return PL_OK;
    if (out->PortType == kPortUsb) {
        if (std::int32_t index = savedList_.findSavedPort(*out); index >= 0)
            savedList_.updateSavedPort(index, *out);
    } else if (out->PortType == kPortNetwork) {
        identifyNetworkPort(*out);
    }
    return PL_OK;
}

void CPortLink::identifyNetworkPort(PortRecord &out)
{
    std::array<std::uint8_t, 4> address;
    if (!parseDottedAddress(portTextView(out.PortName), address))
        return;
    // The bytes are copied in text order, so ip holds a, b, c, d in memory order, the same layout
    // listNetworkPorts reads from nic.ip.
    std::uint32_t ip;
    std::memcpy(&ip, address.data(), sizeof ip);
    const nwc::InterfaceIdentity identity = nwc::identifyInterface(ip);
    if (!identity.identityAnswered)
        return;
    setPortText(out.PortInfo, std::string_view(identity.portInfo));
    setPortText(out.IFName, std::string_view(identity.ifName));
    setPortText(out.IFVersion, std::string_view(identity.ifVersion));
    setPortText(out.IFSoftVer, std::string_view(identity.ifSoftVer));
    // Interface fields are filled whenever the identity answered; the saved list is updated only
    // when the settings answered too.
    if (!identity.settingsAnswered)
        return;
    if (std::int32_t index = savedList_.findSavedPort(out); index >= 0)
        savedList_.updateSavedPort(index, out);
}

std::uint32_t CPortLink::GetSavedPort(std::int32_t index, PortRecord *out)
{
    return savedList_.getSavedPort(index, out);
}

std::uint32_t CPortLink::AddSavedPort(const PortRecord *record)
{
    lazyStart();
    if (!record)
        return PL_ERR_ARGUMENT;
    if (portOpen())
        return PL_ERR_PORT_OPEN;
    // usbPortsMutex_ guards usbPorts_, the last USB enumeration, which addSavedPort receives with
    // the record.
    std::lock_guard guard(usbPortsMutex_);
    return savedList_.addSavedPort(*record, usbPorts_);
}

std::uint32_t CPortLink::RemoveSavedPort(const PortRecord *record)
{
    lazyStart();
    if (!record)
        return PL_ERR_ARGUMENT;
    if (portOpen())
        return PL_ERR_PORT_OPEN;
    return savedList_.removeSavedPort(*record);
}

// ---- enumeration ----

std::uint32_t CPortLink::EnumeratePorts(std::int32_t type, PortRecord *out, std::int32_t capacity,
                                        std::int32_t *count)
{
    lazyStart();
    if (!count)
        return PL_ERR_ARGUMENT;
    savedList_.refresh();
    *count = 0;
    // With no out array, capacity becomes 0 so nothing is written; a negative capacity is treated
    // as 0.
    capacity = out ? std::max(capacity, 0) : 0;
    switch (type) {
    case kPortSerial:
        listDosPorts("COM", kPortSerial, out, capacity, count);
        return PL_OK;
    case kPortParallel:
        listDosPorts("LPT", kPortParallel, out, capacity, count);
        return PL_OK;
    case kPortUsb:
        return listUsbPorts(out, capacity, count);
    case kPortNetwork:
        listNetworkPorts(out, capacity, count);
        return PL_OK;
    case kPortBluetooth:
        // When the Bluetooth search fails, the count is reset and plain COM ports are listed
        // instead, typed as serial.
        if (!listBluetoothPorts(*bluetooth_, out, capacity, count)) {
            *count = 0;
            listDosPorts("COM", kPortSerial, out, capacity, count);
        }
        return PL_OK;
    default:
        return PL_ERR_FAILURE;
    }
}

void CPortLink::listDosPorts(const char *prefix, std::int32_t type, PortRecord *out, std::int32_t capacity,
                             std::int32_t *count)
{
    const std::u16string typeName(prefix, prefix + std::strlen(prefix));
    for (const platform::DosDevice &device : platform::listDosDevices(prefix)) {
        // Stops silently at capacity, so count is the number written, not the number present.
        if (*count >= capacity)
            break;
        PortRecord record = freshPortRecord();
        setPortText(record.PortTypeName, typeName);
        setPortText(record.PortName, std::string_view(device.name));
        record.PortType = type;
        out[(*count)++] = record;
    }
}

std::uint32_t CPortLink::listUsbPorts(PortRecord *out, std::int32_t capacity, std::int32_t *count)
{
    std::lock_guard guard(usbPortsMutex_);
    usbPorts_ = enumerateUsbPorts(*usb_);
    *count = static_cast<std::int32_t>(usbPorts_.size());
    // All or nothing: when the list does not fit, nothing is copied but count still holds the full
    // size, so a caller can ask again with that much room.
    if (*count <= capacity)
        std::copy(usbPorts_.begin(), usbPorts_.end(), out);
    return PL_OK;
}

void CPortLink::listNetworkPorts(PortRecord *out, std::int32_t capacity, std::int32_t *count)
{
    NWCWSAStartup();
    // A broadcast search lasting kSearchSeconds; NICs whose details cannot be read are skipped and
    // take no room.
    const int found = NWCListUp(kBroadcast, kSearchSeconds);
    for (int i = 0; i < found && *count < capacity; ++i) {
        NicInfo nic{};
        if (NWCGetNIC(i, &nic) != NWC_OK)
            continue;
        const std::uint32_t ip = nic.ip; // network order: the address's bytes in memory order
        std::uint8_t address[4];
        std::memcpy(address, &ip, sizeof address);
        PortRecord record = freshPortRecord();
        setPortText(record.PortTypeName, std::u16string_view(u"NET"));
        setPortText(record.PortName, dottedText(address));
        record.PortType = kPortNetwork;
        out[(*count)++] = record;
    }
}

// ---- the port ----

std::uint32_t CPortLink::Open(bool claim)
{
    lazyStart();
    // The receive thread cannot open or close the port it serves, so such a call fails at once.
    if (direct_.callerIsReceiveThread())
        return PL_ERR_FAILURE;
    if (portOpen())
        return PL_ERR_PORT_OPEN;
    const PortRecord port = selectedPort();
    // Model flags come from the device name before opening, so status commands and translation
    // follow the selected model.
    deriveModelFlags(port);
    if (port.PortHander == 1) {
        // A port of the maker's port service: no transport serves it here.
        current_.store(nullptr);
        return PL_ERR_FAILURE;
    }
    // Store and dispatcher are attached before current_ is set and the transport opened, so
    // replies are sorted into a cleared store from the first block. current_ stays set when the
    // open fails; portOpen still asks the transport, and Close clears it.
    store_.Clear();
    store_.Connect(&dispatcher_);
    direct_.SetResponseStore(&store_);
    direct_.SetDispatcher(&dispatcher_);
    current_.store(&direct_);
    return direct_.Open(claim);
}

std::uint32_t CPortLink::Close()
{
    lazyStart();
    if (direct_.callerIsReceiveThread())
        return PL_ERR_FAILURE;
    // exchange hands the transport to only one of two concurrent closers; the other gets
    // PL_ERR_FAILURE. As current_ is already null, the purge that follows clears only queue_ and
    // store_.
    CCommBase *transport = current_.exchange(nullptr);
    const std::uint32_t result = transport ? transport->Close() : PL_ERR_FAILURE;
    purgeReceived();
    return result;
}

std::uint32_t CPortLink::Read(std::uint8_t *buffer, std::uint32_t size, std::uint32_t *length,
                              std::int32_t timeoutMs)
{
    lazyStart();
    CCommBase *transport = current_.load();
    if (!transport || !transport->isOpen())
        return PL_ERR_NOT_OPEN;
    // The open check comes first, so a closed port reports PL_ERR_NOT_OPEN even with bad
    // arguments; a null buffer is allowed only with size 0.
    if (!length || (!buffer && size > 0))
        return PL_ERR_ARGUMENT;
    const std::int32_t timeout = resolveTimeout(timeoutMs, selectedPort().ReadTimeout);
    *length = 0;
    return transport->Read(buffer, size, length, timeout);
}

std::uint32_t CPortLink::Write(const std::uint8_t *bytes, std::uint32_t length, std::uint32_t *written,
                               std::int32_t timeoutMs)
{
    // A zero-length write fails before the open check; a null written is replaced by a local so
    // the transport can always store its count.
    if (length == 0)
        return PL_ERR_FAILURE;
    CCommBase *transport = current_.load();
    if (!transport || !transport->isOpen())
        return PL_ERR_NOT_OPEN;
    if (!bytes)
        return PL_ERR_ARGUMENT;
    std::uint32_t discarded;
    if (!written)
        written = &discarded;
    const std::int32_t timeout = resolveTimeout(timeoutMs, selectedPort().WriteTimeout);
    *written = 0;
    return transport->Write(bytes, length, written, timeout);
}

std::uint32_t CPortLink::writeCommand(std::initializer_list<std::uint8_t> bytes)
{
    std::uint32_t written = 0;
    return Write(bytes.begin(), static_cast<std::uint32_t>(bytes.size()), &written, -1);
}

std::uint32_t CPortLink::EnableStatusBack(bool flag)
{
    std::uint32_t result;
    // The result returned is that of the last command sent; earlier results are overwritten.
    if (realTimeStatus_.load() && flag) {
        writeCommand({0x1D, 0x61, 0xFF});
        result = writeCommand({0x10, 0x14, 0x07, 0x01});
    } else {
        result = writeCommand({0x1D, 0x61, 0xFF});
    }
    if (inkStatus_.load())
        result = writeCommand({0x1D, 0x6A, 0xFF});
    if (batteryStatus_.load())
        result = writeCommand({0x10, 0x14, 0x07, 0x05});
    return result;
}

std::uint32_t CPortLink::ClearDeviceBuffer()
{
    if (!realTimeStatus_.load())
        return PL_OK;
    if (std::uint32_t result = writeCommand({0x10, 0x14, 0x08, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08});
        result != PL_OK)
        return result;
    // Up to kClearTries reads, each with the port's read time-out, until the exact three-byte
    // reply arrives; a read error ends the wait. With the 2000 ms default this can last about 20
    // seconds.
    for (int attempt = 0; attempt < kClearTries; ++attempt) {
        std::uint8_t reply[kClearReplySize];
        std::uint32_t length = 0;
        if (Read(reply, sizeof reply, &length, -1) != PL_OK)
            return PL_ERR_FAILURE;
        if (length == 3 && reply[0] == 0x37 && reply[1] == 0x25 && reply[2] == 0x00)
            return PL_OK;
        platform::sleepFor(std::chrono::milliseconds(1));
    }
    return PL_ERR_FAILURE;
}

void CPortLink::purgeReceived()
{
    // Transport buffers are dropped only while one is current; the queue and store are always
    // emptied.
    if (CCommBase *transport = current_.load())
        transport->DropBuffers();
    queue_.purge();
    store_.Clear();
}

std::uint32_t CPortLink::PurgeReceived()
{
    lazyStart();
    purgeReceived();
    return PL_OK;
}

std::uint32_t CPortLink::RecoverDevice(bool clearBuffers)
{
    lazyStart();
    CCommBase *transport = current_.load();
    if (!transport || !transport->isOpen())
        return PL_ERR_NOT_OPEN;
    // Recover's result is not used; the caller gets RestartStatus's.
    transport->Recover();
    return transport->RestartStatus(clearBuffers);
}

std::uint32_t CPortLink::ResetDevice()
{
    lazyStart();
    CCommBase *transport = current_.load();
    return transport && transport->isOpen() ? transport->ResetDevice() : PL_ERR_NOT_OPEN;
}

std::uint32_t CPortLink::CancelJob()
{
    CCommBase *transport = current_.load();
    return transport && transport->isOpen() ? transport->CancelJob() : PL_ERR_NOT_OPEN;
}

std::uint32_t CPortLink::ResumeAfterError()
{
    CCommBase *transport = current_.load();
    return transport && transport->isOpen() ? transport->Recover() : PL_ERR_NOT_OPEN;
}

std::uint32_t CPortLink::SetNoFlow(bool flag)
{
    CCommBase *transport = current_.load();
    return transport && transport->isOpen() ? transport->SetFlowSwitch(flag) : PL_ERR_NOT_OPEN;
}

std::uint32_t CPortLink::Shutdown()
{
    if (direct_.callerIsReceiveThread())
        return PL_ERR_FAILURE;
    // Holding startMutex_ keeps a concurrent lazyStart from loading between the unload and the
    // reset of started_.
    std::lock_guard guard(startMutex_);
    direct_.Unload();
    current_.store(nullptr);
    started_ = false; // the next call loads the transport again
    return PL_OK;
}

int CPortLink::LastOpenErrorNumber()
{
    return direct_.lastOpenErrorNumber();
}

int CPortLink::LastOpenError(char *out, int size)
{
    return direct_.lastOpenError(out, size);
}

// ---- small settings ----

bool CPortLink::IsNetworkPath(const char16_t *path)
{
    if (!path)
        return false;
    std::u16string lower(path);
    // ASCII-only lowercasing: "tcp:" in any case and at any place, as in "Tcp:printer", makes a
    // network path.
    for (char16_t &c : lower)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return lower.find(u"tcp:") != std::u16string::npos;
}

std::uint32_t CPortLink::SetPrinterSeries(std::int32_t value)
{
    // Only the value 1 sets the series flag; every other value clears it.
    printerSeries_.store(value == 1);
    return PL_OK;
}

std::uint32_t CPortLink::SetServiceLevel(std::uint32_t level)
{
    // Levels 0 to 4 are kept; 5 and up are refused and the old level stays.
    if (level > 4)
        return PL_ERR_ARGUMENT;
    serviceLevel_.store(level);
    return PL_OK;
}

std::uint32_t CPortLink::GetServiceLevel(std::int32_t *level)
{
    if (!level)
        return PL_ERR_ARGUMENT;
    *level = static_cast<std::int32_t>(serviceLevel_.load());
    return PL_OK;
}

// ---- callbacks ----

std::uint32_t CPortLink::RegisterStatusCallback(StatusCallback callback, std::uint32_t user)
{
    std::lock_guard guard(objectLock_);
    statusCallback_ = callback;
    statusUser_ = user;
    // A callback registered while no port is open is called at once, still under objectLock_, with
    // code 8; it must not register or unregister from inside, as that locks objectLock_ again on
    // the same thread.
    if (callback && !portOpen()) {
        const std::int32_t noPort = 8;
        callback(kStatusKindStatus, &noPort, user);
    }
    return PL_OK;
}

void CPortLink::UnregisterStatusCallback()
{
    std::lock_guard guard(objectLock_);
    statusCallback_ = nullptr;
}

std::uint32_t CPortLink::RegisterReceiveCallback(const std::uint8_t *prefix, std::uint32_t prefixLength,
                                                 ReceiveCallback callback, std::uint32_t *id, std::uint32_t user)
{
    return dispatcher_.Register(prefix, prefixLength, callback, id, user);
}

std::uint32_t CPortLink::UnregisterReceiveCallback(std::uint32_t id)
{
    return dispatcher_.Unregister(id);
}

} // namespace qvr::comm
