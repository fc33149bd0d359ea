/*
 * Reads a relaying printer's device information document. LoadDeviceInformation initialises the
 * printer, switches it into information mode, sends one device information request and parses the
 * returned text as JSON. Once a request was built, it then tries to leave the mode whatever
 * happened before. The engine set by SetEngineComm carries every request, and the parsed document
 * is kept for GetDeviceDocument until the next load discards it.
 */
#include "app/engine/device_information.h"

#include "app/engine/display_commands.h"
#include "app/engine/display_parsers.h"
#include "app/engine/result_codes.h"
#include "platform/deadline.h"

namespace qvr::app {

namespace {

constexpr std::uint8_t kRealTimeInformationMode = 0x06;
constexpr std::uint8_t kEnter = 0x03;
constexpr std::uint8_t kLeave = 0x01;
constexpr std::uint8_t kStatusReady = 0x30;
constexpr std::uint8_t kDeviceInformationFunction = 0x31;
constexpr int kParserFull = 0x95;
constexpr int kParserShort = 0x31;

} // namespace

void CDeviceInformation::SetEngineComm(IEngineComm *comm)
{
    comm_ = comm;
}

int CDeviceInformation::GetDeviceDocument(shell::CJSONParser **out)
{
    if (out == nullptr)
        return kResultInvalid;
    *out = documents_.empty() ? nullptr : documents_.front().get();
    return kResultOk;
}

bool CDeviceInformation::IsDeviceInformationLoaded()
{
    // The reader only keeps documents whose root is an object, so a kept document counts.
    return loaded_ == 1 && !documents_.empty();
}

int CDeviceInformation::LoadDeviceInformation(bool full)
{
    // Old state is dropped first, so a failed load leaves nothing loaded rather than the previous
    // document.
    documents_.clear();
    loaded_ = 0;
    if (comm_ == nullptr)
        return kResultInvalid;

    comm_->SendBytes({0x1B, 0x40}, kInitializeTimeoutMs); // printer initialize; its result does not matter

    CDeviceInfoCommand request;
    // Function '1' with parameter byte 1 (full) or 0 (short). The parser gets the matching kind,
    // and CDeviceInfoParser falls back from the full to the short layout by itself when the
    // printer answers plainly.
    int result = request.Build(kDeviceInformationFunction, full ? 0x01 : 0x00, nullptr);
    if (result != kResultOk)
        return result;
    CDeviceInfoParser parser;
    parser.SetKind(full ? kParserFull : kParserShort);

    result = EnterInformationMode();
    if (result == kResultOk) {
        result = comm_->Transact(&request, &parser, kDocumentTimeoutMs);
        if (result == kResultOk) {
            ByteVector text;
            parser.GetData(text);
            auto document = std::make_unique<shell::CJSONParser>();
            // An empty reply (kResultNothing) is told apart from text that is not JSON
            // (kResultNotReply).
            if (text.empty()) {
                result = kResultNothing;
            } else if (!document->ParseBuffer(text)) {
                result = kResultNotReply;
            } else {
                documents_.push_back(std::move(document));
                loaded_ = 1;
            }
        }
    }
    // Runs even when entering or the transaction failed. Its own result is not returned, so the
    // caller sees the code from entering, transacting or parsing.
    LeaveInformationMode();
    return result;
}

int CDeviceInformation::SendInformationModeRequest(std::uint8_t action, int timeoutMs, ByteVector &status)
{
    status.clear();
    CRealTimeCommand command;
    const ByteVector data = {0x01, action};
    int result = command.Build(kRealTimeInformationMode, 0, &data);
    if (result != kResultOk)
        return result;
    CRealTimeParser parser;
    parser.SetKind(kRealTimeInformationMode);
    result = comm_->Transact(&command, &parser, timeoutMs);
    if (result == kResultOk)
        parser.GetData(status);
    return result;
}

int CDeviceInformation::EvaluateStatus(const ByteVector &status)
{
    if (status.empty())
        return kResultNothing;
    return status.front() == kStatusReady ? kResultOk : kResultCommFailed;
}

int CDeviceInformation::EnterInformationMode()
{
    // A printer busy with a job does not answer for a while: repeat the request until the window
    // closes.
    ByteVector status;
    const platform::Deadline window = platform::Deadline::afterMs(kEnterWindowMs);
    for (;;) {
        const platform::Deadline turn = platform::Deadline::afterMs(kEnterTryMs);
        // A transaction that succeeds ends the loop even when the status is not ready, so a
        // non-ready printer yields -1001 at once instead of being asked again.
        if (SendInformationModeRequest(kEnter, kEnterTryMs, status) == kResultOk)
            return EvaluateStatus(status);
        if (window.expired())
            return kResultNoInformationMode;
        // An attempt that failed at once (a write error) still waits its turn: one every 500 ms.
        turn.sleep();
    }
}

int CDeviceInformation::LeaveInformationMode()
{
    ByteVector status;
    const int result = SendInformationModeRequest(kLeave, kLeaveTimeoutMs, status);
    return result == kResultOk ? EvaluateStatus(status) : result;
}

} // namespace qvr::app
