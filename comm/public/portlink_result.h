// Result codes of every operation of the communication library's port object: 0 is success, failures
// have the top bit set. The main program translates them into its own codes.
#pragma once

#include <cstdint>

namespace qvr::comm {

inline constexpr std::uint32_t PL_OK = 0x00000000;              // success
inline constexpr std::uint32_t PL_ERR_FAILURE = 0x80000000;     // general failure: transport not loaded, unsupported operation, unknown port type, port cannot be opened
inline constexpr std::uint32_t PL_ERR_NOT_OPEN = 0x80000001;    // no port is open
inline constexpr std::uint32_t PL_ERR_PORT_OPEN = 0x80000002;   // a port is open, so the port list or the selected port may not change
inline constexpr std::uint32_t PL_ERR_TIMEOUT = 0x80000003;     // no reply within the time-out, or no answer to the open request
inline constexpr std::uint32_t PL_ERR_OVERFLOW = 0x80000004;    // the reply is longer than the caller's buffer
inline constexpr std::uint32_t PL_ERR_RESERVED_5 = 0x80000005;  // reserved, never returned
inline constexpr std::uint32_t PL_ERR_RESERVED_6 = 0x80000006;  // reserved, never returned
inline constexpr std::uint32_t PL_ERR_NOT_WRITTEN = 0x80000007; // nothing was written
inline constexpr std::uint32_t PL_ERR_UNREACHABLE = 0x80000008; // a network device does not answer the reachability query
inline constexpr std::uint32_t PL_ERR_RESERVED_9 = 0x80000009;  // reserved, never returned
inline constexpr std::uint32_t PL_ERR_RESERVED_A = 0x8000000A;  // reserved, never returned
inline constexpr std::uint32_t PL_ERR_OPEN = 0x8000000B;        // the port could not be opened (in use, off, or no answer)
inline constexpr std::uint32_t PL_ERR_ARGUMENT = 0x8000000C;    // invalid argument
inline constexpr std::uint32_t PL_ERR_NOT_SAVED = 0x8000000D;   // the port is not in the saved list
inline constexpr std::uint32_t PL_ERR_USB_OPEN = 0x8000000E;    // a USB port failed to open in both USB classes

} // namespace qvr::comm
