// Command builders: ICommander and the base every builder derives from.
#pragma once

#include "app/engine/byte_vector.h"

#include <cstdint>

namespace qvr::app {

class ICommander {
public:
    virtual ~ICommander() = default;                                                      // 0
    /* Produce the command bytes for kind and function; data may be null. */
    virtual int Build(std::uint8_t kind, std::uint8_t function, const ByteVector *data) = 0; // 1
    /* Copy the produced bytes into out (emptied first); -1000 when nothing was built. */
    virtual int GetBytes(ByteVector &out) = 0;                                            // 2
};

class CBaseCommand : public ICommander {
public:
    /* The base builds nothing: empties its bytes and returns -9999. */
    int Build(std::uint8_t kind, std::uint8_t function, const ByteVector *data) override;
    int GetBytes(ByteVector &out) override;

    /* Append header, a little-endian length field of lengthWidth (2 or 4) bytes, the function byte
     * and data; the length counts the function byte and data. Refuses (-5000, nothing appended) an
     * empty header, another width, or a length the field cannot hold. */
    int AppendFramed(const ByteVector &header, std::uint8_t function, const ByteVector &data,
                     int lengthWidth);

protected:
    ByteVector bytes_;
};

} // namespace qvr::app
