// The display's text screen: a fixed grid of 8-bit characters with a cursor. Text wraps at the
// right edge and scrolls up at the bottom.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvr::sim {

class DisplayTextScreen {
public:
    static constexpr std::size_t kColumns = 40;
    static constexpr std::size_t kRows = 10;

    DisplayTextScreen() : rows_(kRows) {}

    /* Characters from 20 up are written at the cursor; 0D returns to the line's start, 0A moves
     * to the next line. Other bytes are not text and are left out. */
    void write(const std::uint8_t *data, std::size_t length);
    void clear();
    /* Replaces the screen with the lines (cut to the grid) and leaves the cursor below them. */
    void show(const std::vector<std::string> &lines);

    /* The rows down to the last one that holds a character. */
    std::vector<std::string> lines() const;

private:
    void newLine();

    std::vector<std::string> rows_;
    std::size_t row_ = 0;
    std::size_t column_ = 0;
};

} // namespace qvr::sim
