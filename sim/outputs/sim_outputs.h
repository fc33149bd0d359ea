// What the virtual display shows of itself: the state snapshot file (--state), the command log
// (--log), a picture of the display's screen (--screen), and the reading of a saved snapshot's
// memory switches (--state-in).
//
// The state and screen files are rewritten atomically (a temporary file in the same folder renamed
// over the old one), so a reader never sees half a file.
#pragma once

#include "sim/device_model.h"
#include "sim/display/display_model.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvr::sim {

struct SimOutputPaths {
    std::filesystem::path state;  // empty: none
    std::filesystem::path log;
    std::filesystem::path screen;
};

class SimOutputs {
public:
    /* Starts a fresh log file. Null, with the reason in `error`, when it cannot be created. */
    static std::unique_ptr<SimOutputs> open(SimOutputPaths paths, std::string &error);
    ~SimOutputs();
    SimOutputs(const SimOutputs &) = delete;
    SimOutputs &operator=(const SimOutputs &) = delete;

    bool wantsState() const { return !paths_.state.empty(); }
    bool wantsScreen() const { return !paths_.screen.empty(); }

    /* One line per log entry: the name, then the bytes in hexadecimal. */
    void log(const std::vector<CommandLogLine> &lines);
    /* Rewrites the state file when the text differs from what it holds. */
    void writeState(const std::string &json);
    /* Rewrites the screen picture when the screen differs from the one it shows. */
    void writeScreen(const DisplayScreen &screen);

    /* Files that could not be written so far. */
    std::uint64_t failures() const { return failures_; }

private:
    explicit SimOutputs(SimOutputPaths paths) : paths_(std::move(paths)) {}
    bool replaceFile(const std::filesystem::path &path, const std::uint8_t *data, std::size_t length);

    SimOutputPaths paths_;
    std::FILE *log_ = nullptr;
    std::string lastState_;
    std::optional<DisplayScreen> lastScreen_;
    std::uint64_t failures_ = 0;
};

/* Log entries show at most this many bytes of a command, then the total length. */
inline constexpr std::size_t kLogBytesShown = 256;

/* A log line's text (without the line end). */
std::string formatLogLine(const CommandLogLine &line);

/* A PNG (8-bit RGB) of the text screen, drawn with a built-in 5 x 7 font in its colours; or the
 * previewed picture's own PNG bytes when one is shown. */
Bytes renderScreen(const DisplayScreen &screen);

/* The memory switches of a snapshot that --state wrote: its "memory_switches" object. Nothing,
 * with the reason in `error`, when the file is unreadable, larger than a snapshot can be, not
 * such a JSON object, or a switch is not a number from 1 to 255 with eight '0'/'1' characters. */
std::optional<std::map<std::uint8_t, std::uint8_t>> readSnapshotMemorySwitches(const std::filesystem::path &path,
                                                                               std::string &error);

} // namespace qvr::sim
