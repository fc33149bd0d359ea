// The description column of a port: the printer port named in a service port's pipe address, with
// the name of the point-of-sale printer configured on the same port number.
#pragma once

#include "comm/public/port_record.h"

#include <filesystem>
#include <string>

namespace qvr::ports {

/* The printer port of the record's PortPath after "pipe://rk/" or "pipe://qv/" ("esdprt..." or
 * "rksprt..." up to the next '"' or '/'), followed by "(<printer>)" when a printer of the file has the
 * same port number; empty when the path names no printer port. */
std::u16string PortDescription(const comm::PortRecord &record, const std::filesystem::path &printers);

} // namespace qvr::ports
