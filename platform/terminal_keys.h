// Single key presses from an input: a terminal is switched to unbuffered, unechoed input for as long
// as the reader lives; any other input (a pipe, a file) is read character by character.
#pragma once

#include <optional>
#include <termios.h>

namespace qvr::platform {

class TerminalKeys {
public:
    explicit TerminalKeys(int fd);
    ~TerminalKeys(); // restores the terminal's mode
    TerminalKeys(const TerminalKeys &) = delete;
    TerminalKeys &operator=(const TerminalKeys &) = delete;

    /* The next key; nothing at the end of the input or on a read error. On a terminal, Ctrl-C and
     * Ctrl-D arrive as keys (0x03, 0x04), since the terminal no longer turns them into signals. */
    std::optional<char> next();

    /* The input is a terminal, so prompts make sense. */
    bool interactive() const { return saved_; }

private:
    int fd_;
    bool saved_ = false; // original_ holds the terminal's mode to restore
    termios original_{};
};

} // namespace qvr::platform
