// Memory switch values typed by an operator: any text is refused or gives a record that reads back
// as the same bits.
#include "pages/dipconfig/switch_assignment.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::string reason;
    const auto record = qvr::pages::parseSwitchAssignment(text, reason);
    if (!record) {
        if (reason.empty())
            std::abort(); // every refusal names its reason
        return 0;
    }
    const std::string bits = qvr::pages::switchBitsText(*record);
    if (!reason.empty() || text.substr(text.find('=') + 1) != bits)
        std::abort();
    std::string again;
    const auto reparsed = qvr::pages::parseSwitchAssignment(std::to_string((*record)[0]) + "=" + bits, again);
    if (!reparsed || *reparsed != *record)
        std::abort();
    return 0;
}
