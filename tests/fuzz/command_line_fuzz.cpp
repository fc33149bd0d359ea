// Launch switches: arbitrary arguments (the input split at zero bytes) must give a known launch
// mode and texts within their bounds, and GetArgument never writes past the buffer it is given.
#include "app/shell/command_line.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using qvr::shell::CExtCommandLineInfo;

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::string> arguments{"program"};
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    arguments.push_back(current);
    std::vector<const char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(argument.c_str());

    CExtCommandLineInfo info;
    info.ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    require(info.GetLaunchMode() >= 0 && info.GetLaunchMode() <= 2);
    require(info.FileArgument().size() <= CExtCommandLineInfo::kMaxFileArgumentUnits);
    require(info.PortName().size() <= CExtCommandLineInfo::kMaxPortNameUnits);
    require(info.PortType() >= -1 && info.PortType() <= 5 && info.PortType() != 0);

    const std::size_t needed = info.FileArgument().size() + 1;
    for (std::size_t given : {std::size_t{1}, needed - 1, needed}) {
        if (given == 0)
            continue;
        // An allocation of exactly the given size, so a write past it is caught.
        auto buffer = std::make_unique<char16_t[]>(given);
        std::size_t length = given;
        const bool copied = info.GetArgument(CExtCommandLineInfo::kFileArgumentId, buffer.get(), &length);
        require(copied == (!info.FileArgument().empty() && needed <= given));
        require(info.FileArgument().empty() ? length == given : length == needed);
    }
    return 0;
}
