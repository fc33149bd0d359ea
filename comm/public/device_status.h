// Device status codes of the communication library (GetDeviceStatus): what TranslateStatus makes of
// a printer's four status bytes s[0..3], and what a battery report sets. The library passes the
// codes on without acting on them; those it gives no meaning of its own are named by the status bit
// that sets them. TranslateStatus gives the code of the first bit set, in the order below, and
// kStatusNearEnd or kStatusByte1Mask04 when none of them is.
#pragma once

#include <cstdint>

namespace qvr::comm {

inline constexpr std::int32_t kStatusNeverOpened = -1;  // no port opened since the library was loaded
inline constexpr std::int32_t kStatusReady = 0;         // no status bit set; a display's status from Open on
inline constexpr std::int32_t kStatusByte1Mask20 = 3;   // s[1] & 0x20
inline constexpr std::int32_t kStatusByte1Mask40 = 5;   // s[1] & 0x40
inline constexpr std::int32_t kStatusByte0Mask20 = 6;   // s[0] & 0x20
inline constexpr std::int32_t kStatusEnd = 7;           // s[2] & the model's end mask
inline constexpr std::int32_t kStatusExtendedFault = 22; // extended-status models: s[1] & 0x04
inline constexpr std::int32_t kStatusByte1Mask08 = 9;   // s[1] & 0x08
inline constexpr std::int32_t kStatusByte0Mask40 = 14;  // s[0] & 0x40
inline constexpr std::int32_t kStatusOffline = 16;      // s[0] & 0x08; also from Open until the first status arrives
/* Without any of the bits above. */
inline constexpr std::int32_t kStatusByte1Mask04 = 17; // s[1] & 0x04 with s[2] & 0x01; extended-status models: s[3] & 0x01
inline constexpr std::int32_t kStatusNearEnd = 18;     // s[2] & the model's near-end mask (17 goes first)

/* A battery report: the first of its second byte's bits that is set. */
inline constexpr std::int32_t kBatteryMask04 = 10;
inline constexpr std::int32_t kBatteryMask02 = 12;
inline constexpr std::int32_t kBatteryMask20 = 15;
inline constexpr std::int32_t kBatteryMask01 = 20;
inline constexpr std::int32_t kBatteryNoBit = 100;

} // namespace qvr::comm
