/*
 * Turns a kind, a function byte and optional data into the wire bytes of one command. Most kinds
 * go through CBaseCommand::AppendFramed, which adds the header, the little-endian length and the
 * function byte.
 */
#include "app/engine/display_commands.h"

#include "app/engine/result_codes.h"

namespace qvr::app {

namespace {

const ByteVector kEmpty;

const ByteVector &orEmpty(const ByteVector *data)
{
    return data ? *data : kEmpty;
}

} // namespace

int CQVCommand::Build(std::uint8_t kind, std::uint8_t function, const ByteVector *data)
{
    bytes_.clear();
    // A null data pointer is treated as no data, through a static empty vector.
    const ByteVector &payload = orEmpty(data);
    switch (kind) {
    case 0: return AppendFramed({0x1F, 0x28, 0x42}, function, payload, 2);
    case 1: return AppendFramed({0x1F, 0x28, 0x45}, function, payload, 2);
    case 2: return AppendFramed({0x1F, 0x28, 0x47}, function, payload, 2);
    case 3: return AppendFramed({0x1F, 0x28, 0x48}, function, payload, 2);
    case 4: return AppendFramed({0x1F, 0x28, 0x4B}, function, payload, 2);
    case 5: {
        // US 8 L carries 30 before the function, counted in the length with the function and data.
        ByteVector rest;
        rest.reserve(payload.size() + 1);
        rest.push_back(function);
        rest.insert(rest.end(), payload.begin(), payload.end());
        // Example: function 0x12 with data AA BB gives rest 12 AA BB and a length of 4, so the
        // bytes are 1F 38 4C 04 00 00 00 30 12 AA BB.
        return AppendFramed({0x1F, 0x38, 0x4C}, 0x30, rest, 4);
    }
    case 6: return AppendFramed({0x1F, 0x28, 0x4D}, function, payload, 2);
    case 7: return AppendFramed({0x1F, 0x38, 0x49}, function, payload, 4);
    default: return kResultUnsupported;
    }
}

int CRealTimeCommand::Build(std::uint8_t kind, std::uint8_t, const ByteVector *data)
{
    // The real-time request has no length field and ignores function; the data is copied after the
    // kind byte as given.
    bytes_ = {0x10, 0x14, kind};
    if (data)
        bytes_.insert(bytes_.end(), data->begin(), data->end());
    if (kind == 0x06 || kind == 0x08)
        bytes_.insert(bytes_.end(), {0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08});
    return kResultOk;
}

int CPrinterInfoCommand::Build(std::uint8_t kind, std::uint8_t, const ByteVector *)
{
    bytes_ = {0x1D, 0x49, kind};
    return kResultOk;
}

int CTransmitStatusCommand::Build(std::uint8_t kind, std::uint8_t, const ByteVector *)
{
    bytes_.clear();
    if (kind != 0x01 && kind != 0x51)
        return kResultUnsupported;
    bytes_ = {0x1D, 0x72, kind};
    return kResultOk;
}

int CDeviceInfoCommand::Build(std::uint8_t kind, std::uint8_t function, const ByteVector *data)
{
    bytes_.clear();
    if (kind < 0x31 || kind > 0x36)
        return kResultUnsupported;
    ByteVector rest;
    // 0xFF as function leaves out the parameter byte. Example: kind 0x31, function 0x00 and no
    // data give rest 00, a length of 2, and the bytes 1D 28 49 02 00 31 00.
    if (function != 0xFF)
        rest.push_back(function);
    if (data)
        rest.insert(rest.end(), data->begin(), data->end());
    if (kind == 0x32 || kind == 0x33)
        return AppendFramed({0x1D, 0x38, 0x49}, kind, rest, 4);
    return AppendFramed({0x1D, 0x28, 0x49}, kind, rest, 2);
}

} // namespace qvr::app
