/*
 * Parsers that check a reply window against the layout expected for their kind, then hand the
 * payload to the base parser's ExtractTerminated or AppendData. Each Parse answers -1102 for a
 * kind it does not serve and -1000 for an empty window before reading any byte, so a caller can
 * tell an unsupported parser from no reply yet. Most then clear data_ and compare a fixed prefix.
 * The block parsers report more blocks, and CQVDeviceInfoParser also reports last or partial
 * blocks.
 */
#include "app/engine/display_parsers.h"

#include "app/engine/result_codes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace qvr::app {

namespace {

constexpr std::uint8_t kWriteStored = 0x00; // a write reply's status: the file was stored

bool oneOf(std::uint8_t value, std::initializer_list<std::uint8_t> set)
{
    return std::find(set.begin(), set.end(), value) != set.end();
}

/* The window begins with prefix; a window shorter than prefix does not. */
bool startsWith(ReplyWindow window, std::initializer_list<std::uint8_t> prefix)
{
    return window.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), window.begin);
}

/* One status byte with bits 0x80 and 0x10 clear, alone in the window. */
bool isStatusByte(ReplyWindow window)
{
    return window.size() == 1 && (window[0] & 0x90) == 0;
}

std::size_t readLength16(ReplyWindow window, std::size_t at)
{
    // Little-endian: bytes 05 01 at `at` give 0x0105 = 261. The caller must have checked that both
    // bytes exist.
    return std::size_t{window[at]} | (std::size_t{window[at + 1]} << 8);
}

} // namespace

int CQVParserInformation::Parse(ReplyWindow window)
{
    if (!oneOf(kindByte(), {0x24, 0x31, 0x32, 0x41, 0x42, 0x43, 0x44, 0x45}))
        return kResultUnsupported;
    if (window.empty())
        return kResultNothing;
    data_.clear();
    if (!startsWith(window, {0x57, 0x20, 0x30, 0x1F}))
        return kResultNotReply;
    return ExtractTerminated(window, 4);
}

int CQVParserUserSettings::Parse(ReplyWindow window)
{
    const std::uint8_t kind = kindByte();
    if (kind != 0x01 && kind != 0x04)
        return kResultUnsupported;
    if (window.empty())
        return kResultNothing;
    data_.clear();
    if (!startsWith(window, {0x57, kind == 0x01 ? std::uint8_t{0x23} : std::uint8_t{0x24}}))
        return kResultNotReply;
    // The field after 57 23 or 57 24 has no fixed width, so the payload begins after the first 1F
    // found from offset 2 on. Example: 57 23 41 42 1F 61 starts the payload at offset 5.
    const std::uint8_t *us = std::find(window.begin + 2, window.end, std::uint8_t{0x1F});
    if (us == window.end)
        return kResultNotReply;
    return ExtractTerminated(window, static_cast<std::size_t>(us - window.begin) + 1);
}

int CQVDeviceInfoParser::Parse(ReplyWindow window)
{
    // Unlike the other parsers, this one does not clear data_ before appending.
    const std::uint8_t kind = kindByte();
    if (kind != 0x33 && kind != 0x34)
        return kResultUnsupported;
    if (window.empty())
        return kResultNothing;
    // A wrong header byte is a malformed block (cancelled); a block cut short is read on.
    const std::uint8_t header[4] = {kind == 0x33 ? std::uint8_t{0x73} : std::uint8_t{0x75},
                                    kind == 0x33 ? std::uint8_t{0x20} : std::uint8_t{0x23}, parameter_,
                                    0x1F};
    // Checked byte by byte, so a window that ends inside a correct header reads as partial while a
    // wrong byte reads as malformed. The third byte must equal parameter_.
    for (std::size_t i = 0; i < 4; ++i) {
        if (window.size() <= i)
            return kResultPartialBlock;
        if (window[i] != header[i])
            return kResultMalformed;
    }

    if (kind == 0x33) {
        // Header of 4 bytes and a declared length of 1: the status, 00 when the file was stored.
        if (window.size() < 5)
            return kResultPartialBlock;
        // The appended data begins with the status byte itself.
        const int appended = AppendData(window.begin + 4, window.end);
        if (appended != kResultOk)
            return appended;
        return window[4] == kWriteStored ? kResultOk : kResultRefused;
    }

    if (window.size() < 5)
        return kResultPartialBlock;
    int result;
    if (window[4] == 0x40)
        result = kResultLastBlock;
    else if (window[4] == 0x41)
        result = kResultMoreBlocks;
    else
        return kResultMalformed;
    // A block holds at least one byte after its 7-byte header.
    constexpr std::size_t kHeader = 7;
    // The declared length only decides whether the block is complete; everything from offset 7 to
    // the window's end is appended. Example: 75 23 parameter_ 1F 41 03 00 61 62 63 has length 3,
    // and 7 + 3 = 10 fits the 10 bytes, so it returns more blocks with 61 62 63.
    if (window.size() <= kHeader || kHeader + readLength16(window, 5) > window.size())
        return kResultPartialBlock;
    const int appended = AppendData(window.begin + kHeader, window.end);
    return appended == kResultOk ? result : appended;
}

int CRealTimeParser::Parse(ReplyWindow window)
{
    const std::uint8_t kind = kindByte();
    if (kind != 0x06 && kind != 0x08 && kind != 0x66)
        return kResultUnsupported;
    if (window.empty())
        return kResultNothing;
    data_.clear();
    // The first 0x37 anywhere in the window anchors the reply, so bytes before it are skipped; the
    // id after it depends on the kind. Example for kind 06: 00 37 5C 61 extracts from offset 3.
    const std::uint8_t *seven = std::find(window.begin, window.end, std::uint8_t{0x37});
    if (seven == window.end)
        return kResultNotReply;
    const ReplyWindow rest(seven + 1, window.end);
    bool matches;
    std::size_t idLength;
    switch (kind) {
    case 0x06: matches = startsWith(rest, {0x5C}); idLength = 1; break;
    case 0x08: matches = startsWith(rest, {0x25}); idLength = 1; break;
    default: matches = startsWith(rest, {0x4D, 0x43}); idLength = 2; break;
    }
    if (!matches)
        return kResultNotReply;
    return ExtractTerminated(window, static_cast<std::size_t>(seven - window.begin) + 1 + idLength);
}

int CPrinterInfoParser::Parse(ReplyWindow window)
{
    const std::uint8_t kind = kindByte();
    if (!oneOf(kind, {0x01, 0x02, 0x24, 0x60, 0x41, 0x42, 0x43, 0x44, 0x45, 0x6F, 0x70}))
        return kResultUnsupported;
    if (window.empty())
        return kResultNothing;
    data_.clear();
    // Kinds 1 and 2 answer with a lone status byte, which is copied as the data; any longer window
    // is not their reply.
    if (kind == 0x01 || kind == 0x02) {
        if (!isStatusByte(window))
            return kResultNotReply;
        data_.push_back(window[0]);
        return kResultOk;
    }
    if (kind == 0x24 || kind == 0x60) {
        if (!startsWith(window, {0x3D, kind}))
            return kResultNotReply;
        return ExtractTerminated(window, 2);
    }
    if (!startsWith(window, {0x5F}))
        return kResultNotReply;
    return ExtractTerminated(window, 1);
}

int CTransmitStatusParser::Parse(ReplyWindow window)
{
    const std::uint8_t kind = kindByte();
    if (kind != 0x01 && kind != 0x51)
        return kResultUnsupported;
    if (window.empty())
        return kResultNothing;
    data_.clear();
    if (kind == 0x01) {
        if (!isStatusByte(window))
            return kResultNotReply;
        data_.push_back(window[0]);
        return kResultOk;
    }
    if (!startsWith(window, {0x37, 0x42}))
        return kResultNotReply;
    return ExtractTerminated(window, 2);
}

int CDeviceInfoParser::Parse(ReplyWindow window)
{
    if (!oneOf(kindByte(), {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x95, 0x98}))
        return kResultUnsupported;
    if (window.empty())
        return kResultNothing;

    auto firstByte = [](std::uint8_t kind) -> std::uint8_t {
        if (kind == 0x31)
            return 0x37;
        if (kind == 0x95 || kind == 0x98)
            return 0x53;
        return 0x3F;
    };
    // SetKind changes the parser's kind for later calls too. The second-byte table and the block
    // marker below then follow the plain kind.
    if (window[0] != firstByte(kindByte())) {
        // A device without the extended replies answers in the plain layout instead.
        if (kindByte() == 0x95)
            SetKind(0x31);
        else if (kindByte() == 0x98)
            SetKind(0x34);
        else
            return kResultNotReply;
        if (window[0] != firstByte(kindByte()))
            return kResultNotReply;
    }

    std::uint8_t second;
    switch (kindByte()) {
    case 0x31: second = 0x7E; break;
    case 0x34: second = 0x70; break;
    case 0x36: second = 0x71; break;
    case 0x95: second = 0x24; break;
    case 0x98: second = 0x23; break;
    default: second = 0x20; break;
    }
    // Requiring at least three bytes here makes window[2] readable below.
    if (window.size() <= 2 || window[1] != second)
        return kResultNotReply;

    const bool counted = second == 0x24 || second == 0x23;
    int result = kResultOk;
    std::size_t start = 2;
    // Kinds whose second byte has the 0x70 bits set (7E, 70, 71), and the counted kinds, carry a
    // block marker at offset 2. Here 40 yields plain success rather than a last-block code, and 41
    // yields more blocks.
    if ((second & 0x70) == 0x70 || counted) {
        if (window[2] == 0x40)
            result = kResultOk;
        else if (window[2] == 0x41)
            result = kResultMoreBlocks;
        else
            return kResultNotReply;
        if (window.size() < 4)
            return kResultNotReply;
        start = 3;
    }

    if (counted) {
        if (window.size() < start + 2)
            return kResultNotReply;
        // Example: 53 24 40 03 00 61 62 63 needs 3 + 2 + 3 = 8 bytes, so it returns success with
        // 61 62 63 appended from offset 5.
        if (window.size() < start + 2 + readLength16(window, start))
            return kResultNotReply;
        const int appended = AppendData(window.begin + start + 2, window.end);
        return appended == kResultOk ? result : appended;
    }
    // Uncounted replies end at their terminator; for kinds 32, 33 and 35 the text starts right
    // after the two-byte header.
    const int extracted = ExtractTerminated(window, start);
    return extracted == kResultOk ? result : extracted;
}

} // namespace qvr::app
