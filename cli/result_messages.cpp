#include "cli/result_messages.h"

#include "app/engine/batch_save.h"
#include "app/engine/result_codes.h"

#include <string_view>

namespace qvr::cli {

namespace {

struct ResultText {
    int code;
    const char *text;
};

constexpr ResultText kResultTexts[] = {
    {app::kResultOk, "done"},
    {app::kBatchSavedWithoutSwitches, "done (no memory switches to write)"},
    {app::kResultNothing, "the device sent nothing"},
    {app::kResultCommFailed, "the port could not be reached (no port open, device unreachable or unplugged)"},
    {app::kResultTimeout, "time-out: the device did not answer; check that it is switched on and connected, "
                          "and the port's speed"},
    {app::kResultNotReply, "the device answered something unexpected"},
    {app::kResultMalformed, "the device's answer was damaged"},
    {kResultUnknownModel, "unknown model: the device did not name a display model this program knows"},
    {kResultNoDisplaySupport, "the printer on this port does not support a customer display"},
    {app::kBatchNoDisplayBehindPrinter, "no display behind the printer: connect the display to the printer, "
                                        "or give the display's own port"},
    {app::kResultInvalid, "invalid argument or nothing to send"},
    {app::kResultBufferSmall, "the device's data are larger than expected"},
    {app::kResultPortInUse, "the port could not be opened (in use, switched off or not there)"},
    {app::kResultNothingWritten, "nothing was written to the port"},
    {app::kBatchFileNotWritten, "the settings file could not be written"},
    {app::kResultNotImplemented, "the communication library failed"},
};

bool mentions(const std::string &text, std::string_view what)
{
    return text.find(what) != std::string::npos;
}

} // namespace

std::string resultMessage(int code)
{
    for (const ResultText &entry : kResultTexts)
        if (entry.code == code)
            return entry.text;
    return "the operation failed";
}

std::string openFailureMessage(const std::string &systemText)
{
    if (systemText.empty())
        return {};
    if (mentions(systemText, "Permission denied") || mentions(systemText, "Operation not permitted"))
        return "permission denied on the device node (" + systemText +
               "): add your user to the group that owns it (for serial ports usually \"dialout\", for "
               "parallel ports \"lp\") and log in again, or ask the administrator";
    if (mentions(systemText, "busy") || mentions(systemText, "in use") || mentions(systemText, "locked"))
        return "port busy (" + systemText + "): another program holds the port; close it and try again";
    if (mentions(systemText, "No such file") || mentions(systemText, "No such device") ||
        mentions(systemText, "does not exist") || mentions(systemText, "no device is assigned"))
        return "the port is not there (" + systemText + "): check the port name and the cable";
    if (mentions(systemText, "refused") || mentions(systemText, "unreachable"))
        return "the device cannot be reached (" + systemText +
               "): check the address and that the device is switched on and connected";
    return systemText;
}

} // namespace qvr::cli
