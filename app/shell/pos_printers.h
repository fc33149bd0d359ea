// The point-of-sale printers configured on this machine: one INI file in the all-users data folder,
// a section per printer (its name) with its "Port" value ("ESDPRT1", ...). The port dialog's
// description column and the main window's header both name a printer port's printer from it.
#pragma once

#include <filesystem>
#include <string_view>

namespace qvr::shell {

std::filesystem::path PosPrinterFile();

/* The decimal number after a printer port's six-letter prefix ("ESDPRT12" gives 12); 0 when the text
 * is not longer than the prefix or holds no digit there. */
long PrinterPortNumber(std::string_view port);

} // namespace qvr::shell
