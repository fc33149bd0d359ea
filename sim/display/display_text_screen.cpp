/*
 * Keeps a 40-by-10 grid of rows with a cursor; write places printable bytes and wraps and scrolls
 * through newLine, while show and clear replace the rows and lines reads them back.
 */
#include "sim/display/display_text_screen.h"

namespace qvr::sim {

void DisplayTextScreen::newLine()
{
    if (row_ + 1 < kRows) {
        ++row_;
        return;
    }
    // On the bottom row the top row is dropped and an empty one appended, so the cursor stays on
    // the last row.
    rows_.erase(rows_.begin());
    rows_.emplace_back();
}

void DisplayTextScreen::write(const std::uint8_t *data, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        std::uint8_t c = data[i];
        if (c == 0x0D) {
            column_ = 0;
        } else if (c == 0x0A) {
            newLine();
        } else if (c >= 0x20) {
            // Wrapping waits for the next printable byte, so exactly 40 characters leave the
            // cursor at column 40 without adding an empty row.
            if (column_ == kColumns) {
                newLine();
                column_ = 0;
            }
            std::string &line = rows_[row_];
            if (column_ < line.size())
                line[column_] = char(c);
            else {
                // Moving down with 0A keeps the column, so a shorter row is padded with spaces up
                // to the cursor first.
                line.resize(column_, ' ');
                line.push_back(char(c));
            }
            ++column_;
        }
    }
}

void DisplayTextScreen::clear()
{
    rows_.assign(kRows, std::string());
    row_ = 0;
    column_ = 0;
}

void DisplayTextScreen::show(const std::vector<std::string> &lines)
{
    clear();
    for (const std::string &line : lines) {
        if (row_ == kRows)
            break;
        rows_[row_++] = line.substr(0, kColumns);
    }
    if (row_ == kRows)
        row_ = kRows - 1;
}

std::vector<std::string> DisplayTextScreen::lines() const
{
    std::size_t used = kRows;
    while (used > 0 && rows_[used - 1].empty())
        --used;
    return std::vector<std::string>(rows_.begin(), rows_.begin() + used);
}

} // namespace qvr::sim
