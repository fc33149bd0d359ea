#include "app/engine/printer_information.h"

#include "app/engine/display_commands.h"
#include "app/engine/display_parsers.h"
#include "app/engine/result_codes.h"

#include <algorithm>

namespace qvr::app {

int CPrinterInformation::QueryPrinterInfo(std::uint8_t n, ByteVector &out)
{
    // out is cleared first, so every failure, including a detached engine, returns it empty.
    out.clear();
    if (comm_ == nullptr)
        return kResultInvalid;
    CPrinterInfoCommand command;
    int result = command.Build(n, 0, nullptr);
    if (result != kResultOk)
        return result;
    CPrinterInfoParser parser;
    parser.SetKind(n);
    result = comm_->Transact(&command, &parser, kTimeoutMs);
    if (result == kResultOk)
        parser.GetData(out);
    return result;
}

int CPrinterInformation::QueryPrinterName(std::string &out)
{
    out.clear();
    ByteVector data;
    const int result = QueryPrinterInfo(kNameQuery, data);
    if (result != kResultOk)
        return result;
    // The name is the text up to its first zero byte.
    const auto end = std::find(data.begin(), data.end(), std::uint8_t{0});
    out.assign(data.begin(), end);
    return result;
}

} // namespace qvr::app
