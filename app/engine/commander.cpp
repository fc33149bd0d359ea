#include "app/engine/commander.h"

#include "app/engine/result_codes.h"

#include <cstddef>
#include <cstdint>

namespace qvr::app {

int CBaseCommand::Build(std::uint8_t, std::uint8_t, const ByteVector *)
{
    bytes_.clear();
    return kResultNotImplemented;
}

int CBaseCommand::GetBytes(ByteVector &out)
{
    out.clear();
    if (bytes_.empty())
        return kResultNothing;
    out = bytes_;
    return kResultOk;
}

int CBaseCommand::AppendFramed(const ByteVector &header, std::uint8_t function, const ByteVector &data,
                               int lengthWidth)
{
    if (header.empty() || (lengthWidth != 2 && lengthWidth != 4))
        return kResultInvalid;
    // The length counts the function byte and the data. A 2-byte field that cannot hold it would
    // make the display run the tail of the data as commands, so it is refused, not truncated.
    const std::uint64_t length = std::uint64_t{data.size()} + 1;
    const std::uint64_t limit = lengthWidth == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    if (length > limit)
        return kResultInvalid;

    bytes_.insert(bytes_.end(), header.begin(), header.end());
    for (int i = 0; i < lengthWidth; ++i)
        bytes_.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    bytes_.push_back(function);
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return kResultOk;
}

} // namespace qvr::app
