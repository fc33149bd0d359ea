// Feeds arbitrary windows to every reply parser in every kind it takes (and one it refuses). The
// input is split at its first byte into two windows, parsed in turn, so the accumulating parsers
// also see block sequences.
#include "app/engine/display_parsers.h"
#include "app/engine/result_codes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>

using namespace qvr::app;

namespace {

/* Each window gets its own allocation of exactly its size, so a read past it is caught. */
int parseExact(IParser &parser, const std::uint8_t *data, std::size_t size)
{
    auto copy = std::make_unique<std::uint8_t[]>(size ? size : 1);
    for (std::size_t i = 0; i < size; ++i)
        copy[i] = data[i];
    return parser.Parse(ReplyWindow(copy.get(), copy.get() + size));
}

template <class P>
void exercise(std::initializer_list<std::uint8_t> kinds, const std::uint8_t *data, std::size_t size,
              std::size_t split)
{
    for (std::uint8_t kind : kinds) {
        P parser;
        parser.SetKind(kind);
        const int first = parseExact(parser, data, split);
        const int second = parseExact(parser, data + split, size - split);
        for (int r : {first, second}) {
            if (r != kResultOk && r != kResultMoreBlocks && r != kResultLastBlock && r != kResultPartialBlock &&
                r != kResultNothing && r != kResultNotReply && r != kResultMalformed && r != kResultUnsupported)
                std::abort();
        }
        ByteVector out;
        if (parser.GetData(out) == kResultOk && out.size() > size)
            std::abort(); // data never exceeds what was received
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t split = data[0] % size;
    ++data;
    --size;
    const std::size_t cut = split < size ? split : size;
    exercise<CQVParserInformation>({0x24, 0x31, 0x32, 0x41, 0x42, 0x43, 0x44, 0x45, 0x00}, data, size, cut);
    exercise<CQVParserUserSettings>({0x01, 0x04, 0x02}, data, size, cut);
    exercise<CQVDeviceInfoParser>({0x33, 0x34, 0x35}, data, size, cut);
    exercise<CRealTimeParser>({0x06, 0x08, 0x66, 0x07}, data, size, cut);
    exercise<CPrinterInfoParser>({0x01, 0x02, 0x24, 0x60, 0x41, 0x42, 0x43, 0x44, 0x45, 0x6F, 0x70, 0x03},
                                 data, size, cut);
    exercise<CTransmitStatusParser>({0x01, 0x51, 0x02}, data, size, cut);
    exercise<CDeviceInfoParser>({0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x95, 0x98, 0x37}, data, size, cut);
    return 0;
}
