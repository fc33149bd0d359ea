/*
 * Turns --fault arguments into SimFaults settings, writes those settings back out as a comma list,
 * and scrambles answer bytes for the garbage fault. addFault is called once per --fault argument
 * and only sets or overwrites fields. Several faults therefore combine, and a repeated valued
 * fault keeps its last value.
 */
#include "sim/transport/transport_faults.h"

#include <charconv>

namespace qvr::sim {
namespace {

/* A decimal number from min to max. */
std::optional<std::uint64_t> decimal(std::string_view text, std::uint64_t min, std::uint64_t max)
{
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects empty text, any sign, space or trailing character, values outside the range, and
    // numbers too large for 64 bits.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
        return std::nullopt;
    return value;
}

constexpr std::uint64_t kLargestDropAfter = 0xFFFFFFFF;
constexpr std::uint64_t kLongestDelayMs = 600000;

} // namespace

bool addFault(SimFaults &faults, std::string_view text, std::string &error)
{
    std::size_t equals = text.find('=');
    std::string_view name = text.substr(0, equals);
    // Text without '=' has no value, while "slow=" has an empty one, which decimal then rejects.
    std::optional<std::string_view> value;
    if (equals != std::string_view::npos)
        value = text.substr(equals + 1);

    // Flag faults match only without '=', so "silent=1" falls through to the unknown-fault error.
    if (!value && name == "silent") {
        faults.silent = true;
    } else if (!value && name == "garbage") {
        faults.garbage = true;
    } else if (!value && name == "bad-block") {
        faults.badBlock = true;
    } else if (!value && name == "refuse-open") {
        faults.refuseOpen = true;
    } else if (!value && name == "refuse-file-write") {
        faults.refuseFileWrite = true;
    } else if (value && name == "drop-after") {
        // The minimum of 1 means drop-after=0 is refused.
        auto count = decimal(*value, 1, kLargestDropAfter);
        if (!count) {
            error = "--fault drop-after=N: N is a byte count from 1 to 4294967295";
            return false;
        }
        faults.dropAfter = *count;
    } else if (value && name == "slow") {
        // slow=0 is accepted and means no delay; describeFaults leaves it out, since it lists slow
        // only above zero.
        auto ms = decimal(*value, 0, kLongestDelayMs);
        if (!ms) {
            error = "--fault slow=MS: MS is from 0 to 600000 milliseconds";
            return false;
        }
        faults.slow = std::chrono::milliseconds(*ms);
    } else {
        error = "--fault: unknown fault \"" + std::string(text) +
                "\" (silent, garbage, drop-after=N, bad-block, slow=MS, refuse-open, refuse-file-write)";
        return false;
    }
    return true;
}

std::string describeFaults(const SimFaults &faults)
{
    std::string text;
    // Puts a comma before every item but the first, so silent plus slow=50 gives "silent,slow=50".
    auto add = [&text](const std::string &item) { text += (text.empty() ? "" : ",") + item; };
    if (faults.silent)
        add("silent");
    if (faults.garbage)
        add("garbage");
    if (faults.dropAfter)
        add("drop-after=" + std::to_string(*faults.dropAfter));
    if (faults.badBlock)
        add("bad-block");
    if (faults.slow.count() > 0)
        add("slow=" + std::to_string(faults.slow.count()));
    if (faults.refuseOpen)
        add("refuse-open");
    if (faults.refuseFileWrite)
        add("refuse-file-write");
    return text.empty() ? "none" : text;
}

void garble(Bytes &bytes)
{
    // Flipping these bits changes every byte and turns every lead byte of a reply (ACK, status,
    // '7', 'W', 's', 'u', '_', '=', '?', 'S') into one that no reply starts with.
    for (std::uint8_t &b : bytes)
        b ^= 0x5A;
}

} // namespace qvr::sim
