// The display role of the virtual display: arbitrary bytes, split into arbitrary pieces, with
// time passing in between. Every answer must be one of the display's reply layouts, and what the
// display keeps (log, errors, pictures) must stay within its bounds.
//
// Input: one byte choosing the block size (low 5 bits) and the bad-block fault (bit 7), then
// records of [control (1)] [bytes]: a control from F0 up lets (control & 0F) x 10 ms pass, any
// other carries the next (control % 64) + 1 bytes as one piece.
#include "sim/display/display_model.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace qvr::sim;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMemory = 4096;

/* Every reply in the output: information, user-setting, switch, write and read-block layouts. */
void checkReplies(const Bytes &out, std::size_t blockSize, bool badBlock)
{
    std::size_t i = 0;
    auto terminatedText = [&](std::size_t from) {
        while (from < out.size() && out[from] != 0)
            ++from;
        if (from == out.size())
            std::abort();
        return from + 1;
    };
    while (i < out.size()) {
        if (out.size() - i < 5 || out[i + 3] != 0x1F)
            std::abort();
        std::uint8_t lead = out[i], kind = out[i + 1], m = out[i + 2];
        if (lead == 0x57 && m == 0x30 && (kind == 0x20 || kind == 0x23 || kind == 0x24)) {
            i = terminatedText(i + 4);
        } else if (lead == 0x73 && kind == 0x20 && m == 0x30) {
            if (out[i + 4] > 1)
                std::abort();
            i += 5;
        } else if (lead == 0x75 && kind == 0x23 && (m == 0x30 || (badBlock && m == 0x31))) {
            if (out.size() - i < 7 || (out[i + 4] != 0x40 && out[i + 4] != 0x41))
                std::abort();
            std::size_t n = out[i + 5] | out[i + 6] << 8;
            if (n > blockSize || out.size() - i - 7 < n)
                std::abort();
            i += 7 + n;
        } else {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    DisplayOptions options;
    options.memoryLimit = kMemory;
    options.deviceFileLimit = kMemory;
    options.blockSize = 1 + (data[0] & 0x1F);
    options.badBlockHeader = (data[0] & 0x80) != 0;
    options.userDataPatternSize = 100;
    options.restartWindow = 50ms;
    options.commandTimeout = 20ms;
    std::string error;
    auto display = DisplayModel::create(options, error);
    if (!display)
        std::abort();

    SimClock::time_point now{};
    Bytes out;
    for (std::size_t i = 1; i < size;) {
        std::uint8_t control = data[i++];
        out.clear();
        if (control >= 0xF0) {
            now += (control & 0x0F) * 10ms;
            display->tick(now, out);
        } else {
            std::size_t n = std::min<std::size_t>(control % 64 + 1, size - i);
            display->receive(now, data + i, n, out);
            i += n;
        }
        checkReplies(out, options.blockSize, options.badBlockHeader);
    }
    now += 1s;
    out.clear();
    display->tick(now, out);
    checkReplies(out, options.blockSize, options.badBlockHeader);

    if (display->takeLog().size() > 4097 || display->errors().size() > 100 || display->snapshotJson().empty())
        std::abort();
    return 0;
}
