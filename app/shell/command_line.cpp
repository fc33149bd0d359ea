/*
 * Parses the switches given on the command line into a launch mode, a file argument and a port
 * description. Each argument starting with '/' or '-' is read by its next letter: 'm' picks normal
 * or file mode, 'p' a port, and later switches overwrite earlier ones. GetArgument then hands out
 * the file argument with a size-query protocol.
 */
#include "app/shell/command_line.h"

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "platform/utf.h"

namespace qvr::shell {
namespace {

struct PortTypeName {
    std::string_view text;
    int type;
};
constexpr PortTypeName kPortTypes[] = {{"COM", 1}, {"LPT", 2}, {"USB", 3}, {"NET", 4}, {"BT", 5}};

/* The leading decimal number (blanks and a sign allowed), 0 when there is none, clamped to int. */
int leadingDecimal(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Capping at INT_MAX + 1 stops overflow on long digit runs and still lets "-2147483648"
        // reach INT_MIN; " +12x" gives 12.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    value = negative ? -value : value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

std::vector<std::string> splitAtCommas(std::string_view text)
{
    std::vector<std::string> parts;
    for (;;) {
        const std::size_t comma = text.find(',');
        // Empty fields are kept: "COM,,9600" gives three parts, the middle one empty.
        parts.emplace_back(text.substr(0, comma));
        if (comma == std::string_view::npos)
            return parts;
        text.remove_prefix(comma + 1);
    }
}

std::u16string cut(std::u16string text, std::size_t units)
{
    if (text.size() > units)
        text.resize(units);
    return text;
}

} // namespace

void CExtCommandLineInfo::ParseCommandLine(int argc, const char *const *argv)
{
    for (int i = 1; i < argc; ++i) {
        if (argv[i] != nullptr)
            ParseParam(platform::utf8ToUtf16(argv[i]));
    }
}

void CExtCommandLineInfo::ParseParam(std::u16string_view argument)
{
    if (argument.empty() || (argument.front() != u'/' && argument.front() != u'-'))
        return;
    const std::u16string_view text = argument.substr(1);
    if (text.starts_with(u'm')) {
        if (text.size() > 1 && text[1] == u'F') {
            launchMode_ = kLaunchFile;
            const std::u16string_view file = text.substr(2);
            // A file name longer than the limit is dropped entirely rather than cut, and the mode
            // stays file.
            fileArgument_ = file.size() <= kMaxFileArgumentUnits ? std::u16string(file) : std::u16string();
        } else {
            launchMode_ = kLaunchNormal;
        }
    } else if (text.starts_with(u'p')) {
        parsePortSwitch(text.substr(1));
    }
}

void CExtCommandLineInfo::parsePortSwitch(std::u16string_view text)
{
    const std::vector<std::string> parts = splitAtCommas(platform::utf16ToUtf8(text));
    // A port switch without a comma, such as "-pCOM", falls back to normal mode.
    if (parts.size() < 2) {
        launchMode_ = kLaunchNormal;
        return;
    }
    launchMode_ = kLaunchPort;
    portName_ = cut(platform::utf8ToUtf16(parts[1]), kMaxPortNameUnits);
    portType_ = -1;
    // Type names match exactly and case-sensitively; an unknown name leaves the type -1.
    for (const PortTypeName &known : kPortTypes) {
        if (parts[0] == known.text)
            portType_ = known.type;
    }
    // Speed, parity and data length are read only for type 1, and missing fields keep what they
    // held; e.g. "-pCOM,COM3,9600" sets only the speed, to 9600.
    if (portType_ != 1)
        return;
    if (parts.size() > 2)
        serialSpeed_ = leadingDecimal(parts[2]);
    if (parts.size() > 3)
        serialParity_ = leadingDecimal(parts[3]);
    if (parts.size() > 4)
        serialDataLength_ = leadingDecimal(parts[4]);
}

bool CExtCommandLineInfo::GetArgument(int id, char16_t *buffer, std::size_t *length)
{
    if (length == nullptr)
        return false;
    if (buffer != nullptr && *length > 0)
        buffer[0] = u'\0';
    if (id != kFileArgumentId || fileArgument_.empty())
        return false;
    // The needed length including the zero is reported even when the buffer is null or too small,
    // so a caller can query first: a 5-unit name needs 6.
    const std::size_t given = *length;
    *length = fileArgument_.size() + 1;
    if (buffer == nullptr || fileArgument_.size() >= given)
        return false;
    std::copy(fileArgument_.begin(), fileArgument_.end(), buffer);
    buffer[fileArgument_.size()] = u'\0';
    return true;
}

} // namespace qvr::shell
