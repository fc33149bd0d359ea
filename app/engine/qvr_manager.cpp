/*
 * Drives the display through whichever connection is selected. On a display port it uses the
 * display engine directly. On a printer port it reaches the display by switching the printer's
 * output with the printer engine, and learns about it from the printer's device information
 * document. The manager and both engines share the one communicator set by AttachCommunicator, so
 * it must be attached first. Without it, IdentifyDevice, OpenDevice, CloseDevice and
 * ReadDeviceModelName refuse with kResultInvalid. IdentifyDevice opens, probes and closes the
 * port, while RunExitSequence leaves it open.
 */
#include "app/engine/qvr_manager.h"

#include "app/engine/result_codes.h"
#include "app/shell/json_parser.h"
#include "platform/utf.h"

#include <array>
#include <cstring>

namespace qvr::app {

namespace {

/* Printers that only give the short device information. */
bool asksShortInformation(const std::string &printerName)
{
    return printerName == "RK-Q25" || printerName == "RK-Q45";
}

/* The text of a zero-terminated buffer as UTF-16. */
std::u16string textOf(const char *buffer, std::size_t capacity)
{
    // strnlen stops at capacity, so an unterminated buffer is read no further than its end.
    return platform::utf8ToUtf16(std::string_view(buffer, strnlen(buffer, capacity)));
}

/* The text at a key path of the loaded device information, into a zeroed buffer; false when
 * nothing is loaded, the path is not found or the text does not fit. */
bool readDocumentText(IDeviceInformation &information, const char *path, std::array<char, 256> &buffer)
{
    shell::CJSONParser *document = nullptr;
    information.GetDeviceDocument(&document);
    std::size_t needed = 0;
    return document != nullptr && document->GetStringA(path, 1, buffer.data(), buffer.size(), &needed);
}

} // namespace

void CQVRManager::AttachCommunicator(ICommunicator *communicator)
{
    communicator_ = communicator;
    displayEngine_.SetCommunicator(communicator);
    printerEngine_.SetCommunicator(communicator);
}

int CQVRManager::IdentifyDevice(const comm::PortRecord *record)
{
    if (communicator_ == nullptr || record == nullptr)
        return kResultInvalid;
    communicator_->SelectPort(record);
    int result = OpenDevice();
    if (result == kResultOk) {
        // The printer's output is routed back to its own mechanism before probing. On a display
        // port, RouteToDisplay does nothing.
        RouteToDisplay(false);
        communicator_->DrainInput();
        // A display port is probed by initialising the display and reading its model name, any
        // other port by asking the printer its name. The names are dropped and only the result is
        // kept.
        if (record->DeviceType == comm::kDeviceTypeDisplay) {
            result = displayEngine_.InitializeDisplay();
            if (result == kResultOk) {
                std::u16string name;
                result = ReadDeviceModelName(name);
            }
        } else {
            std::string name;
            result = printerEngine_.GetPrinterInformation()->QueryPrinterName(name);
        }
    }
    // Reached on every path once a communicator and a record were given, even when opening failed.
    // The result of the open or the probe is returned, not the close's.
    CloseDevice();
    return result;
}

int CQVRManager::OpenDevice()
{
    if (communicator_ == nullptr)
        return kResultInvalid;
    const int result = communicator_->Open(1);
    // Input is drained after a successful open, so bytes already waiting do not reach the first
    // reply.
    if (result == kResultOk)
        communicator_->DrainInput();
    return result;
}

int CQVRManager::CloseDevice()
{
    return communicator_ ? communicator_->Close() : kResultInvalid;
}

int CQVRManager::RouteToDisplay(bool display)
{
    // A display port has no printer in between, so there is nothing to switch and success is
    // reported.
    if (IsDirectConnection())
        return kResultOk;
    return printerEngine_.SelectPeripheral(display);
}

int CQVRManager::ReadDeviceModelName(std::u16string &out)
{
    out.clear();
    if (communicator_ == nullptr)
        return kResultInvalid;
    comm::PortRecord record{};
    const int result = communicator_->GetSelectedPort(&record);
    if (result != kResultOk)
        return result;
    switch (record.DeviceType) {
    case comm::kDeviceTypeDisplay: {
        std::array<char, 256> buffer{};
        // Type 'C' of the display information is read as the model name. Any failure there becomes
        // kResultUnsupported.
        if (displayEngine_.GetDisplayInformation('C', buffer.data(), buffer.size()) != kResultOk)
            return kResultUnsupported;
        out = textOf(buffer.data(), buffer.size());
        return kResultOk;
    }
    case comm::kDeviceTypePrinter:
        return ReadModelNameThroughPrinter(out);
    // Other device types return kResultOk with an empty name.
    default:
        return kResultOk;
    }
}

int CQVRManager::ReadModelNameThroughPrinter(std::u16string &out)
{
    if (IsDirectConnection())
        return kResultDirectConnection;
    std::string printerName;
    printerEngine_.GetPrinterInformation()->QueryPrinterName(printerName); // unanswered: full information
    IDeviceInformation *information = printerEngine_.GetPrinterDeviceInformation();
    // The name only decides which information is loaded. The two listed names ask for the short
    // information; every other name, an empty one included, asks for the full one.
    if (information->LoadDeviceInformation(!asksShortInformation(printerName)) != kResultOk)
        return kResultUnsupported;
    std::array<char, 256> buffer{};
    if (!readDocumentText(*information, kCustomerDisplayPath, buffer))
        return kResultNoDisplay;
    out = textOf(buffer.data(), buffer.size());
    // A found but empty entry also counts as no display.
    return out.empty() ? kResultNoDisplay : kResultOk;
}

bool CQVRManager::CheckDisplaySupport()
{
    if (IsDirectConnection())
        return false;
    IDeviceInformation *information = printerEngine_.GetPrinterDeviceInformation();
    // Information that is already loaded is reused, whatever form it was loaded in. Only otherwise
    // is the full information loaded.
    if (!information->IsDeviceInformationLoaded() && information->LoadDeviceInformation(true) != kResultOk)
        return false;
    std::array<char, 256> buffer{};
    // Support holds only when the text at supportKey_ equals the literal exactly.
    return readDocumentText(*information, supportKey_.c_str(), buffer) && std::strcmp(buffer.data(), "Support") == 0;
}

bool CQVRManager::IsDirectConnection()
{
    if (communicator_ == nullptr)
        return false;
    comm::PortRecord record{};
    // A null communicator or a failed port query counts as not direct.
    return communicator_->GetSelectedPort(&record) == kResultOk && record.DeviceType == comm::kDeviceTypeDisplay;
}

int CQVRManager::RunExitSequence()
{
    int result = OpenDevice();
    if (result != kResultOk)
        return result;
    // The routing results are ignored and only the initialisation's result is returned. The output
    // is switched back to the printer even when initialisation fails.
    RouteToDisplay(true);
    result = displayEngine_.InitializeDisplay();
    RouteToDisplay(false);
    return result;
}

bool CQVRManager::IsDisplayBehindPrinter()
{
    std::u16string name;
    // True only when the printer's information names a non-empty customer display, so always false
    // on a direct connection.
    return ReadModelNameThroughPrinter(name) == kResultOk;
}

} // namespace qvr::app
