// Printer-port nodes: a parallel port (/dev/lpN, by LPT number) and the kernel's USB printer node
// (/dev/usb/lpN). Both answer the printer status request that tells whether the device is on line.
#pragma once

#include "comm/rkccc/open_result.h"

namespace qvr::rkccc {

/* Opens the node of LPT(index + 1). */
OpenResult openParallel(int index);

/* Opens an lp or usblp node by path. */
OpenResult openPrinterNode(const std::string &path);

} // namespace qvr::rkccc
