/*
 * Finds the shared point-of-sale printer INI file and reads a port's number. The digits after the
 * six-character prefix are read until the first non-digit, and any value above 1000000 gives 0.
 */
#include "app/shell/pos_printers.h"

#include "platform/folders.h"

namespace qvr::shell {

namespace {

constexpr std::size_t kPrefixLength = 6;
constexpr long kLargestNumber = 1000000;

} // namespace

std::filesystem::path PosPrinterFile()
{
    return platform::allUsersDataDir() / "KAVEL" / "OPOS" / "POSPrinter.ini";
}

long PrinterPortNumber(std::string_view port)
{
    // "ESDPRT" alone gives 0, and "ESDPRT7x" gives 7.
    if (port.size() <= kPrefixLength)
        return 0;
    long number = 0;
    for (char c : port.substr(kPrefixLength)) {
        if (c < '0' || c > '9')
            break;
        number = number * 10 + (c - '0');
        if (number > kLargestNumber)
            return 0;
    }
    return number;
}

} // namespace qvr::shell
