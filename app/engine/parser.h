// Reply parsers: IParser, the base every parser derives from, and the window of received bytes.
#pragma once

#include "app/engine/byte_vector.h"

#include <cstddef>
#include <cstdint>

namespace qvr::app {

/* The bytes received so far for the current transaction; parsers read it and never change it. */
struct ReplyWindow {
    const std::uint8_t *begin = nullptr;
    const std::uint8_t *end = nullptr;

    ReplyWindow() = default;
    ReplyWindow(const std::uint8_t *first, const std::uint8_t *last) : begin(first), end(last) {}
    explicit ReplyWindow(const ByteVector &bytes)
        : begin(bytes.data()), end(bytes.data() + bytes.size()) {}

    std::size_t size() const { return static_cast<std::size_t>(end - begin); }
    bool empty() const { return begin == end; }
    std::uint8_t operator[](std::size_t i) const { return begin[i]; }
};

/* Most data a parser accumulates over the blocks of one multi-block reply (64 MiB): far above the
 * largest user data file the program handles. Past it the parser returns -1101, which cancels. */
inline constexpr std::size_t kMaxParserData = std::size_t{64} << 20;

class IParser {
public:
    virtual ~IParser() = default;                         // 0
    virtual std::int8_t GetKind() = 0;                    // 1
    /* Store the low byte of kind. */
    virtual void SetKind(int kind) = 0;                   // 2
    virtual int Parse(ReplyWindow window) = 0;            // 3
    /* Copy the extracted data into out (emptied first); -1000 when nothing was extracted. */
    virtual int GetData(ByteVector &out) = 0;             // 4
};

class CBaseParser : public IParser {
public:
    std::int8_t GetKind() override;
    void SetKind(int kind) override;
    /* The base recognises nothing: -9999. */
    int Parse(ReplyWindow window) override;
    int GetData(ByteVector &out) override;

    /* Needs a zero byte at or after start; then appends the bytes from start up to, not including,
     * the window's last byte. -1100 without a zero byte, -1101 past kMaxParserData. */
    int ExtractTerminated(ReplyWindow window, std::size_t start);

protected:
    std::uint8_t kindByte() const { return static_cast<std::uint8_t>(kind_); }
    /* Append [first, last) to the data unless that passes kMaxParserData (-1101). */
    int AppendData(const std::uint8_t *first, const std::uint8_t *last);

    std::int8_t kind_ = 0;
    ByteVector data_;
};

} // namespace qvr::app
