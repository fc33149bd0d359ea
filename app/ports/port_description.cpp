#include "app/ports/port_description.h"

#include "app/shell/pos_printers.h"
#include "platform/private_profile.h"
#include "platform/utf.h"

#include <algorithm>
#include <cctype>

namespace qvr::ports {

namespace {

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

std::u16string PortDescription(const comm::PortRecord &record, const std::filesystem::path &printers)
{
    const std::string path = comm::portTextUtf8(record.PortPath);
    // Lowercasing works byte by byte and keeps the length, so offsets found in lower are valid in
    // path.
    const std::string lower = lowerCase(path);
    std::size_t pipe = lower.find("pipe://rk/");
    if (pipe == std::string::npos)
        pipe = lower.find("pipe://qv/");
    if (pipe == std::string::npos)
        return {};
    const std::size_t from = pipe + 5; // after "pipe:"
    std::size_t start = lower.find("esdprt", from);
    if (start == std::string::npos)
        start = lower.find("rksprt", from);
    if (start == std::string::npos)
        return {};
    // If there is no '"' or '/' after the name, the name runs to the end of the path.
    const std::size_t end = path.find_first_of("\"/", start);
    std::string port = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (port.empty())
        return {};

    // Only a positive number is looked up, so a name without a usable number is returned
    // unadorned.
    const long number = shell::PrinterPortNumber(port);
    if (number > 0) {
        const platform::ProfileFile file = platform::ProfileFile::load(printers);
        for (const std::string &printer : file.sectionNames()) {
            if (shell::PrinterPortNumber(file.string(printer, "Port", "")) == number) {
                port += "(" + printer + ")";
                // The first section with a matching number wins.
                break;
            }
        }
    }
    return platform::utf8ToUtf16(port);
}

} // namespace qvr::ports
