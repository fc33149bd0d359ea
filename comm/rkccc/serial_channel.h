// Serial ports (and Bluetooth serial ports) by COM number: the node the COM name maps to, set to raw
// mode with the requested speed, data bits and parity and no flow control.
#pragma once

#include "comm/rkccc/open_result.h"

namespace qvr::rkccc {

struct SerialSettings {
    int baudCode; // 0..7: 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200
    int dataBits; // 5..8
    int parity;   // 0 none, 1 odd, 2 even, 3 mark, 4 space
};

/* Opens COM(index + 1). A pseudo-terminal works as a port: modem-control requests it refuses are
 * left out. The open does not wait for the device. */
OpenResult openSerial(int index, const SerialSettings &settings);

} // namespace qvr::rkccc
