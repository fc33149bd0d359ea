/*
 * Buffers received bytes and hands them out as units whose bytes point into the buffer; start_
 * marks the first byte not yet handed out. Compaction runs only at the start of append and next,
 * so a unit stays valid until one of those is called. next classifies by the lead byte and returns
 * nothing while a framed command is incomplete. A US 8 command over the limit switches next into
 * counting mode through skipRemaining_, and abandon and discard let the caller give up whatever is
 * pending.
 */
#include "sim/display/display_command_reader.h"

#include <algorithm>

namespace qvr::sim {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kUs = 0x1F;
constexpr std::uint8_t kClear = 0x0C;
/* Handed-out bytes kept at the front of the buffer before it is compacted. */
constexpr std::size_t kCompactThreshold = 64 * 1024;

bool isText(std::uint8_t b) { return b >= 0x20 || b == 0x0D || b == 0x0A; }

bool startsUnit(std::uint8_t b) { return isText(b) || b == kClear || b == kEsc || b == kUs; }

} // namespace

void DisplayCommandReader::append(const std::uint8_t *data, std::size_t length)
{
    compact();
    buffer_.insert(buffer_.end(), data, data + length);
}

// Clearing is cheap once everything is handed out. Otherwise the front is erased only when it is
// at least 64 KiB and at least half the buffer, so the erase is not paid on every call.
void DisplayCommandReader::compact()
{
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ >= kCompactThreshold && start_ >= buffer_.size() / 2) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
}

ReaderUnit DisplayCommandReader::take(UnitType type, std::size_t length)
{
    ReaderUnit unit{type, buffer_.data() + start_, length, length};
    start_ += length;
    return unit;
}

std::optional<ReaderUnit> DisplayCommandReader::next()
{
    compact();
    if (skipRemaining_ > 0) {
        // Takes what has arrived of the skipped command, up to what it still lacks, and copies
        // into head_ only as many bytes as kKeptHead still leaves room for.
        std::size_t n = std::min(skipRemaining_, available());
        std::size_t keep = std::min(n, kKeptHead - std::min(kKeptHead, head_.size()));
        head_.insert(head_.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_),
                     buffer_.begin() + static_cast<std::ptrdiff_t>(start_ + keep));
        start_ += n;
        skipRemaining_ -= n;
        if (skipRemaining_ > 0)
            return std::nullopt;
        return ReaderUnit{UnitType::oversize, head_.data(), head_.size(), skipLength_};
    }
    if (available() == 0)
        return std::nullopt;

    const std::uint8_t *p = buffer_.data() + start_;
    std::uint8_t lead = p[0];
    if (lead == kClear)
        return take(UnitType::command, 1);
    if (isText(lead)) {
        std::size_t n = 1;
        while (n < available() && isText(p[n]))
            ++n;
        return take(UnitType::text, n);
    }
    // Stray bytes run on until a byte that could start a unit, so 01 02 1B 40 gives a 2-byte
    // unrecognised unit followed by the 2-byte ESC command.
    if (lead != kEsc && lead != kUs) {
        std::size_t n = 1;
        while (n < available() && !startsUnit(p[n]))
            ++n;
        return take(UnitType::unrecognised, n);
    }

    if (available() < 2)
        return std::nullopt;
    std::uint8_t second = p[1];
    // Of the pairs, only ESC 40 and US 40 are two-byte commands. Any other ESC pair, and any US
    // pair other than US ( and US 8, is unrecognised.
    if (second == 0x40)
        return take(UnitType::command, 2);
    if (lead == kEsc || (second != 0x28 && second != 0x38))
        return take(UnitType::unrecognised, 2);

    // US ( x pL pH ... or US 8 x p1 p2 p3 p4 ...: the length counts the bytes after the field.
    std::size_t field = second == 0x28 ? 2 : 4;
    std::size_t header = 3 + field;
    if (available() < header)
        return std::nullopt;
    std::size_t body = 0;
    // The length is little-endian: US ( x with pL 02 and pH 00 gives a body of 2 and a 7-byte
    // unit.
    for (std::size_t i = 0; i < field; ++i)
        body |= std::size_t(p[3 + i]) << (8 * i);
    if (body == 0)
        return take(UnitType::unrecognised, header);
    // Only the 4-byte field can exceed the limit. The call below re-enters next in counting mode
    // with start_ unmoved, so head_ begins with the command's own header.
    if (field == 4 && body > longBodyLimit_) {
        skipLength_ = header + body;
        skipRemaining_ = skipLength_;
        head_.clear();
        return next();
    }
    if (available() < header + body)
        return std::nullopt;
    return take(UnitType::command, header + body);
}

std::optional<std::uint8_t> DisplayCommandReader::peek() const
{
    if (skipRemaining_ > 0 || available() == 0)
        return std::nullopt;
    return buffer_[start_];
}

void DisplayCommandReader::skipByte()
{
    if (peek())
        ++start_;
}

bool DisplayCommandReader::inProgress() const { return skipRemaining_ > 0 || available() > 0; }

std::optional<ReaderUnit> DisplayCommandReader::abandon()
{
    std::size_t received = 0;
    // While counting, the received count is the bytes already counted off, and head_ already holds
    // the first of them. Otherwise the buffered rest is the incomplete command at the front.
    if (skipRemaining_ > 0) {
        received = skipLength_ - skipRemaining_;
        skipRemaining_ = 0;
    } else if (available() > 0) {
        received = available();
        head_.assign(buffer_.begin() + static_cast<std::ptrdiff_t>(start_),
                     buffer_.begin() + static_cast<std::ptrdiff_t>(start_ + std::min(kKeptHead, received)));
    } else {
        return std::nullopt;
    }
    start_ = buffer_.size();
    return ReaderUnit{UnitType::unrecognised, head_.data(), head_.size(), received};
}

std::size_t DisplayCommandReader::discard()
{
    // The count covers buffered bytes only; the bytes an oversize command was still waiting for
    // are forgotten, not counted.
    std::size_t discarded = available();
    start_ = buffer_.size();
    skipRemaining_ = 0;
    return discarded;
}

} // namespace qvr::sim
