/*
 * Handles USB plug events for the direct transport. Events whose lowercased port text carries
 * either device id pattern are acted on under the control lock; a removal of the selected device
 * drops its connection while the port stays marked open, and a return of it reopens through the
 * I/O library, rewrites the selected and saved port records, and restarts receiving.
 */
#include "comm/link/direct_comm.h"

#include "comm/link/open_params.h"
#include "comm/link/portlink.h"

namespace qvr::comm {
namespace {

std::string lowerAscii(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

// ---- USB plug events ----

void CDirectComm::onPlug(bool arrived, const std::string &portInfo)
{
    const std::string name = lowerAscii(portInfo);
    if (name.find("vid_ffa1&pid_0202") == std::string::npos && name.find("vid_ffa1&pid_0e") == std::string::npos)
        return;
    bool lost = false;
    {
        std::lock_guard control(controlLock_);
        if (!loaded())
            return;
        if (arrived)
            deviceArrived(name);
        else
            lost = deviceRemoved(name);
    }
    // Outside the control lock, so a notifier still running from an earlier loss can finish.
    if (lost)
        owner_.notifyDeviceLost();
}

bool CDirectComm::deviceRemoved(const std::string &name)
{
    PortRecord port = owner_.selectedPort();
    // Only a selected port with PortHander 0 whose lowercased PortInfo contains the event text
    // counts, and only while connected_ is set.
    if (port.PortHander != 0 || !connected_.load() ||
        lowerAscii(portTextUtf8(port.PortInfo)).find(name) == std::string::npos)
        return false;
    traceNote("selected USB device removed: " + name);
    stopReceiving();
    closeConnection(); // the port stays marked open, so its return reconnects it
    return true;
}

void CDirectComm::deviceArrived(const std::string &name)
{
    PortRecord port = owner_.selectedPort();
    if (port.PortHander != 0 || port.PortType != kPortUsb || !isOpen() ||
        lowerAscii(portTextUtf8(port.PortInfo)).find(name) == std::string::npos || lib_.getIsOpen())
        return;
    OpenParams params;
    std::string error;
    if (!buildOpenParams(port, params, error)) {
        setError(error);
        return;
    }
    auto openWith = [&] {
        std::lock_guard io(ioLock_);
        return MapResult(lib_.open(&params));
    };
    bool switched = false;
    // When the first open fails the connection is flipped between USB printer and USB vendor and
    // tried once more; a second failure returns without marking the port connected and without
    // recording an error.
    if (openWith() != PL_OK) {
        params.connection =
            params.connection == RKCCC_CONN_USB_PRINTER ? RKCCC_CONN_USB_VENDOR : RKCCC_CONN_USB_PRINTER;
        switched = true;
        if (openWith() != PL_OK)
            return;
    }
    const std::int32_t usbClass = params.connection == RKCCC_CONN_USB_VENDOR ? 1 : 0;
    if (switched)
        owner_.changeSelectedPort([usbClass](PortRecord &selected) { selected.USBClass = usbClass; });
    SavedPortList &saved = owner_.savedList();
    if (std::int32_t index = saved.findSavedPort(owner_.selectedPort()); index >= 0) {
        PortRecord entry;
        if (saved.getSavedPort(index, &entry) == PL_OK) {
            if (switched)
                entry.USBClass = usbClass;
            // The saved entry's PortInfo becomes the lowercased event text, and that entry then
            // replaces the selected port.
            setPortText(entry.PortInfo, std::string_view(name));
            saved.updateSavedPort(index, entry);
            owner_.setSelectedPort(entry);
        }
    }
    connected_.store(true);
    lost_.store(false);
    connection_.store(params.connection);
    startReceiving();
    traceNote("selected USB device back: " + name);
}

} // namespace qvr::comm
