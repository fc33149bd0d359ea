// SHA-256 of a byte range, as the virtual display reports stored pictures and files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvr::sim {

/* The digest in lower-case hexadecimal (64 characters). */
std::string sha256Hex(const std::uint8_t *data, std::size_t length);

} // namespace qvr::sim
