// Splits the byte stream a display receives into units: whole commands, runs of text, and bytes
// that belong to no command. Commands are framed by their lead bytes: 0C; ESC x; US x; US ( x with
// a 16-bit length; US 8 x with a 32-bit length. A US 8 command longer than the body limit is not
// buffered: its bytes are counted off as they arrive and only its first bytes are kept.
#pragma once

#include "sim/device_model.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace qvr::sim {

enum class UnitType {
    command,       // a complete command: 0C, ESC x, US x, US ( x ..., US 8 x ...
    text,          // printable bytes from 20 up, 0D and 0A
    unrecognised,  // stray control bytes, an unknown ESC or US pair, a framed command of length 0
    oversize,      // a US 8 command longer than the body limit, skipped; bytes holds its start
};

/* A unit's bytes point into the reader and stay valid until the reader is next used. */
struct ReaderUnit {
    UnitType type = UnitType::unrecognised;
    const std::uint8_t *bytes = nullptr;
    std::size_t size = 0;    // bytes available: the whole unit, or for oversize its first bytes
    std::size_t length = 0;  // the unit's length on the wire
};

class DisplayCommandReader {
public:
    /* The first bytes of a skipped command that an oversize unit carries. */
    static constexpr std::size_t kKeptHead = 64;

    explicit DisplayCommandReader(std::size_t longBodyLimit) : longBodyLimit_(longBodyLimit) {}

    void append(const std::uint8_t *data, std::size_t length);
    /* The next complete unit, or nothing while the front of the stream is an incomplete command
     * (or nothing is left). Text is handed out as far as it has arrived. */
    std::optional<ReaderUnit> next();

    /* The next byte not yet handed out, when no command is in progress before it. */
    std::optional<std::uint8_t> peek() const;
    /* Hands out the byte that peek showed. */
    void skipByte();

    /* True while a command has begun and not completed (asked after next() gave nothing). */
    bool inProgress() const;
    /* Gives up the command in progress: an unrecognised unit with its first bytes and the number
     * of bytes it had received, or nothing when none was in progress. */
    std::optional<ReaderUnit> abandon();
    /* Discards everything received and not handed out; the number of bytes discarded. */
    std::size_t discard();

private:
    std::size_t available() const { return buffer_.size() - start_; }
    ReaderUnit take(UnitType type, std::size_t length);
    void compact();

    std::size_t longBodyLimit_;
    Bytes buffer_;
    std::size_t start_ = 0;
    /* The oversize command being counted off: bytes still to come, its length, its first bytes. */
    std::size_t skipRemaining_ = 0;
    std::size_t skipLength_ = 0;
    Bytes head_;
};

} // namespace qvr::sim
