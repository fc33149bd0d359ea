/*
 * Turns result codes and failed port opens into text an operator can act on. One table pairs each
 * code with the name --json reports and a sentence, and compile-time checks keep every code and
 * name in it unique. For a permission error, openFailureMessage takes the device node out of the
 * library's text and asks the file system which group owns it. It then advises either installing
 * the udev rule or joining that group.
 */
#include "cli/result_messages.h"

#include "app/engine/batch_save.h"
#include "app/engine/qvr_manager.h"
#include "app/engine/result_codes.h"
#include "pages/archive/backup.h"

#include <string_view>
#include <sys/stat.h>
#include <grp.h>

namespace qvr::cli {

namespace {

struct ResultText {
    int code;
    const char *name;
    const char *text;
};

// Codes from several layers share this table, so their numbers must not collide; the checks below
// enforce it. Row order only affects lookup speed, since find returns the first match.
constexpr ResultText kResultTexts[] = {
    {app::kResultOk, "OK", "done"},
    {app::kBatchSavedWithoutSwitches, "SAVED_WITHOUT_SWITCHES", "done (no memory switches to write)"},
    {app::kResultNothing, "NOTHING", "the device sent nothing"},
    {app::kResultCommFailed, "NOT_CONNECTED",
     "the port could not be reached (no port open, device unreachable or unplugged)"},
    {app::kResultTimeout, "TIMEOUT",
     "time-out: the device did not answer; check that it is switched on and connected, and the port's speed"},
    {app::kBatchNoDisplayBehindPrinter, "NO_DISPLAY_BEHIND_PRINTER",
     "no display behind the printer: connect the display to the printer, or give the display's own port"},
    {app::kResultNotReply, "UNEXPECTED_REPLY", "the device answered something unexpected"},
    {app::kResultMalformed, "MALFORMED_REPLY", "the device's answer was damaged"},
    {app::kResultUnsupported, "NOT_SUPPORTED", "the display or its model does not offer this"},
    {app::kResultRefused, "REFUSED", "the device refused what it was sent"},
    {app::CQVRManager::kResultDirectConnection, "DIRECT_CONNECTION",
     "the display itself answers on this port, not a printer"},
    {kResultUnknownModel, "UNKNOWN_MODEL", "unknown model: this program has no model information for it"},
    {kResultModelMismatch, "MODEL_MISMATCH", "the file is for another display model"},
    {kResultNoDisplaySupport, "NO_DISPLAY_SUPPORT", "the printer on this port does not support a customer display"},
    {app::kResultInvalid, "INVALID", "invalid argument or nothing to send"},
    {app::kResultBufferSmall, "TOO_LARGE", "the device's data are larger than expected"},
    {app::kResultPortInUse, "OPEN_FAILED", "the port could not be opened (in use, switched off or not there)"},
    {app::kResultNothingWritten, "NOTHING_WRITTEN", "nothing was written to the port"},
    {archive::kResultBackupFile, "FILE_NOT_WRITTEN", "the file could not be written or read back"},
    {app::kResultNotImplemented, "LIBRARY_FAILURE", "the communication library failed"},
};

/* Every code, and every name, once. */
consteval bool eachOnce()
{
    // Each pair is compared once, with i below j, so a table of n rows costs n(n-1)/2 comparisons
    // at compile time. Names compare as text, not as pointers.
    for (std::size_t i = 0; i < std::size(kResultTexts); ++i)
        for (std::size_t j = i + 1; j < std::size(kResultTexts); ++j)
            if (kResultTexts[i].code == kResultTexts[j].code ||
                std::string_view(kResultTexts[i].name) == kResultTexts[j].name)
                return false;
    return true;
}
static_assert(eachOnce(), "a result code or name appears twice");
// The batch save's and the archive's file-not-written codes share the single FILE_NOT_WRITTEN row.
// If they ever differed, the batch code would be reported as UNKNOWN.
static_assert(app::kBatchFileNotWritten == archive::kResultBackupFile, "one code for a file not written");

const ResultText *find(int code)
{
    for (const ResultText &entry : kResultTexts)
        if (entry.code == code)
            return &entry;
    return nullptr;
}

/* The device node a library text names ("cannot open NODE: reason"), or empty. */
std::string nodeOf(const std::string &systemText)
{
    // Example: "cannot open /dev/usb/lp0: Permission denied" gives "/dev/usb/lp0". The lead may
    // sit anywhere in the text, and without a following ": " the node runs to the end.
    constexpr std::string_view kLead = "cannot open ";
    const std::size_t start = systemText.find(kLead);
    if (start == std::string::npos)
        return {};
    const std::size_t from = start + kLead.size();
    const std::size_t end = systemText.find(": ", from);
    return systemText.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

/* Whether a node is a USB device node (usbfs or usblp), which the package's udev rule gives to the
 * operators' group for the displays. */
bool isUsbNode(const std::string &node)
{
    // rfind from position 0 can only match at the start, so this is a prefix test on either path.
    return node.rfind("/dev/bus/usb/", 0) == 0 || node.rfind("/dev/usb/", 0) == 0;
}

/* The group that owns a file, or empty. */
std::string owningGroup(const std::string &node)
{
    struct stat info {};
    // An empty node skips stat. A node that cannot be stat'ed, or a group id with no entry, gives
    // empty, which the caller treats as an unknown group.
    if (node.empty() || ::stat(node.c_str(), &info) != 0)
        return {};
    const struct group *owner = ::getgrgid(info.st_gid);
    return owner ? owner->gr_name : std::string();
}

} // namespace

const char *resultName(int code)
{
    const ResultText *entry = find(code);
    return entry ? entry->name : "UNKNOWN";
}

std::string resultMessage(int code)
{
    const ResultText *entry = find(code);
    return entry ? entry->text : "the operation failed";
}

std::string openFailureMessage(int systemError, const std::string &systemText, const std::string &port)
{
    // Non-empty library text is appended in parentheses after the port or node; empty text adds
    // nothing.
    const std::string detail = systemText.empty() ? std::string() : " (" + systemText + ")";
    switch (systemError) {
    case EACCES:
    case EPERM: {
        const std::string node = nodeOf(systemText);
        const std::string group = owningGroup(node);
        // With no node parsed, the message names only the port; otherwise it names the node first,
        // then the port.
        const std::string denied =
            "permission denied on " + (node.empty() ? "the " + port : node + ", the " + port) + detail;
        // A display's USB node left to root: the package's udev rule did not hand it to the operators.
        if (isUsbNode(node) && (group.empty() || group == "root"))
            return denied + ": the display's USB device is not given to the operators' group; ask the administrator "
                            "to install this program's udev rule, then plug the display in again";
        // Any other owning group, or a node that is not USB, means the user lacks that group's
        // membership. An unknown group falls back to a generic phrase.
        return denied + ": add your user to the group " +
               (group.empty() ? std::string("that owns the device node") : "\"" + group + "\"") +
               " and log in again, or ask the administrator";
    }
    case EBUSY:
    case EAGAIN:
        return "the " + port + " is busy" + detail + ": another program holds it; close that program and try again";
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return "the " + port + " is not there" + detail + ": check the port name and the cable";
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ETIMEDOUT:
        return "nothing answers on the " + port + detail +
               ": check the address and that the device is switched on and connected";
    default:
        // Any other error number passes the library's text through unchanged, which is empty when
        // the library gave none.
        return systemText;
    }
}

} // namespace qvr::cli
