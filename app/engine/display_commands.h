// Builders of the display's commands and of the relaying printer's commands.
#pragma once

#include "app/engine/commander.h"

namespace qvr::app {

/* US-prefixed display commands. Kinds: 0 US ( B, 1 US ( E, 2 US ( G, 3 US ( H, 4 US ( K, 6 US ( M
 * (2-byte length); 5 US 8 L (4-byte length, 30 before the function); 7 US 8 I (4-byte length). */
class CQVCommand : public CBaseCommand {
public:
    int Build(std::uint8_t kind, std::uint8_t function, const ByteVector *data) override;
};

/* DLE DC4 real-time request: 10 14 kind, data; kinds 06 and 08 end with 01 03 14 01 06 02 08.
 * function is not used. */
class CRealTimeCommand : public CBaseCommand {
public:
    int Build(std::uint8_t kind, std::uint8_t function, const ByteVector *data) override;
};

/* GS I n, n = kind; function and data are not used. */
class CPrinterInfoCommand : public CBaseCommand {
public:
    int Build(std::uint8_t kind, std::uint8_t function, const ByteVector *data) override;
};

/* GS r n, n = kind 01 or 51; function and data are not used. */
class CTransmitStatusCommand : public CBaseCommand {
public:
    int Build(std::uint8_t kind, std::uint8_t function, const ByteVector *data) override;
};

/* Device information request: kind is fn '1'..'6', function the parameter byte m (FF: none).
 * GS ( I with a 2-byte length for fn '1', '4', '5', '6'; GS 8 I with a 4-byte length for '2', '3'. */
class CDeviceInfoCommand : public CBaseCommand {
public:
    int Build(std::uint8_t kind, std::uint8_t function, const ByteVector *data) override;
};

} // namespace qvr::app
