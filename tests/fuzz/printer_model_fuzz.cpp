// The printer role's byte parsing: arbitrary host bytes, split anywhere and mixed with the passing
// of time, fed to a printer with (or without) its display. It must never crash, answer only in
// bounded amounts, and keep a snapshot that is one JSON object.
//
// Input: one byte choosing the setup, then records of [control (1)] [bytes]: a control byte below
// 0x80 is followed by that many bytes for the printer; from 0x80 up it lets (control - 0x80) x 50 ms
// pass.
#include "sim/printer/printer_model.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <picojson.h>

using namespace qvr::sim;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    std::uint8_t setup = data[0];
    std::string error;
    std::unique_ptr<DisplayModel> display;
    if (setup & 0x01) {
        DisplayOptions options;
        options.blockSize = 16;
        options.userDataPatternSize = 100;
        options.memoryLimit = 64 * 1024;
        options.restartWindow = std::chrono::milliseconds(100);
        display = DisplayModel::create(options, error);
        if (!display)
            std::abort();
    }
    PrinterOptions options;
    options.oldInfo = setup & 0x02;
    options.badBlockHeader = setup & 0x04;
    options.blockSize = 1 + (setup >> 3) * 8;
    auto printer = PrinterModel::create(options, std::move(display), error);
    if (!printer)
        std::abort();

    SimClock::time_point now{};
    std::size_t at = 1;
    std::size_t operations = 0;
    while (at < size) {
        std::uint8_t control = data[at++];
        Bytes out;
        if (control < 0x80) {
            std::size_t length = std::min<std::size_t>(control, size - at);
            printer->receive(now, data + at, length, out);
            at += length;
            // A command answers with at most one block of a document or of a device file, or a
            // short reply; the input bounds how many commands there are.
            if (out.size() > (length + 1) * (16 + 8 + 255) + options.blockSize + 8)
                std::abort();
        } else {
            now += std::chrono::milliseconds(50) * (control - 0x80);
            printer->tick(now, out);
        }
        printer->takeLog();
        if (++operations % 16 == 0) {
            picojson::value state;
            if (!picojson::parse(state, printer->snapshotJson()).empty() || !state.is<picojson::object>())
                std::abort();
        }
    }
    return 0;
}
