// Parsers of the display's replies and of the relaying printer's replies. Each checks its fixed
// header bytes in order against what was received and stops at the first wrong or missing byte.
#pragma once

#include "app/engine/parser.h"

namespace qvr::app {

/* Display information (kinds 24, 31, 32, 41..45): 57 20 30 1F, then text up to a zero byte. */
class CQVParserInformation : public CBaseParser {
public:
    int Parse(ReplyWindow window) override;
};

/* User-setting replies (kind 01: 57 23 ..., kind 04: 57 24 ...): text after the first 1F byte. */
class CQVParserUserSettings : public CBaseParser {
public:
    int Parse(ReplyWindow window) override;
};

/* File replies of the display (kind 33 write, kind 34 read in blocks): 73 20 m 1F or 75 23 m 1F.
 * A write reply's status byte 00 is success; any other is the display's refusal (-1104).
 * Keeps its data between calls so the blocks of one read accumulate. */
class CQVDeviceInfoParser : public CBaseParser {
public:
    void SetParameter(std::uint8_t m) { parameter_ = m; }
    std::uint8_t GetParameter() const { return parameter_; }
    int Parse(ReplyWindow window) override;

private:
    std::uint8_t parameter_ = 0x30;
};

/* Real-time replies (kinds 06, 08, 66): the first 37 byte, its identifier, then text. */
class CRealTimeParser : public CBaseParser {
public:
    int Parse(ReplyWindow window) override;
};

/* Printer information replies (kinds 01, 02, 24, 60, 41..45, 6F, 70). */
class CPrinterInfoParser : public CBaseParser {
public:
    int Parse(ReplyWindow window) override;
};

/* Transmit status replies (kind 01: one status byte; kind 51: 37 42, then text). */
class CTransmitStatusParser : public CBaseParser {
public:
    int Parse(ReplyWindow window) override;
};

/* Device information replies of a printer (kinds 31..36, 95, 98). Kinds 95 and 98 fall back for
 * good to 31 and 34 when the first byte is not 53. Keeps its data between calls. */
class CDeviceInfoParser : public CBaseParser {
public:
    void SetParameter(std::uint8_t m) { parameter_ = m; }
    std::uint8_t GetParameter() const { return parameter_; }
    int Parse(ReplyWindow window) override;

private:
    std::uint8_t parameter_ = 0;
};

} // namespace qvr::app
