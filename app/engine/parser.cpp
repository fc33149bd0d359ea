/*
 * Holds the base behaviour of reply parsers: the kind kept as its low byte, and data that Parse
 * calls only ever append, capped at kMaxParserData, so the blocks of one reply build up across
 * calls.
 */
#include "app/engine/parser.h"

#include "app/engine/result_codes.h"

#include <algorithm>

namespace qvr::app {

std::int8_t CBaseParser::GetKind()
{
    return kind_;
}

void CBaseParser::SetKind(int kind)
{
    // Only the low byte is kept: 0x1FF stores 0xFF, which GetKind returns as -1.
    kind_ = static_cast<std::int8_t>(static_cast<std::uint8_t>(kind & 0xFF));
}

int CBaseParser::Parse(ReplyWindow)
{
    return kResultNotImplemented;
}

int CBaseParser::GetData(ByteVector &out)
{
    out.clear();
    if (data_.empty())
        return kResultNothing;
    out = data_;
    return kResultOk;
}

int CBaseParser::ExtractTerminated(ReplyWindow window, std::size_t start)
{
    // A start at or past the end means no text, as does a window without a zero byte.
    if (start >= window.size())
        return kResultNotReply;
    if (std::find(window.begin + start, window.end, std::uint8_t{0}) == window.end)
        return kResultNotReply;
    // The zero found lies at or after start, so the window's last byte does too.
    return AppendData(window.begin + start, window.end - 1);
}

int CBaseParser::AppendData(const std::uint8_t *first, const std::uint8_t *last)
{
    const auto count = static_cast<std::size_t>(last - first);
    // The min keeps the subtraction from wrapping if data_ ever exceeds the bound.
    if (count > kMaxParserData - std::min(data_.size(), kMaxParserData))
        return kResultMalformed;
    data_.insert(data_.end(), first, last);
    return kResultOk;
}

} // namespace qvr::app
