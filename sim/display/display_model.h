// The display role of the virtual display: a QV-R customer display as the host sees it on the wire.
// It splits the host's byte stream into commands, keeps the display's state (identity, user-setting
// mode, memory switches, colours, slideshow, picture store, device files, text screen) and answers
// the commands that have a reply. Memory switches are written, and device files written or read,
// only in the user-setting mode; leaving that mode restarts the display, which then ignores input
// for the restart window. Values persist across these restarts; a new model starts from its options.
//
// Bad input (unknown or truncated commands, oversize lengths) is logged as "unrecognised" and
// skipped; a well-formed command the display cannot carry out is logged as refused. Every refusal
// and skip is noted in errors(). No length read from the wire sizes a buffer beyond the limits of
// the options.
#pragma once

#include "sim/device_model.h"
#include "sim/display/display_command_reader.h"
#include "sim/display/display_file_store.h"
#include "sim/display/display_picture_store.h"
#include "sim/display/display_text_screen.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvr::sim {

/* Switches 1 to 16, every bit off. */
std::map<std::uint8_t, std::uint8_t> defaultMemorySwitches();

/* A switch value as eight '0'/'1' characters, bit 8 first ("00000001" is bit 1 alone). */
std::string memorySwitchText(std::uint8_t bits);
/* The reverse; nothing unless the text is exactly eight '0'/'1' characters. */
std::optional<std::uint8_t> memorySwitchFromText(std::string_view text);

/* The largest number of data bytes in one block of a multi-block reply (16-bit length field). */
inline constexpr std::size_t kMaxReplyBlockSize = 0xFFFF;

struct DisplayOptions {
    /* The information replies: 'C' model, 'A' firmware, 'D' serial number, 'E' language. */
    std::string model = "QV-R70";
    std::string firmware = "1.00";
    std::string serial = "QVR0000001";
    std::string language = "English";
    /* The other information types the display answers ('$', '1', '2', 'B'); a type in neither list
     * gets no reply. */
    std::map<std::uint8_t, std::string> otherInformation = {{'$', "0"}, {'1', "1"}, {'2', "1"}, {'B', "1.00"}};

    /* Picture memory shared by registered images, slideshow images and the frame, in bytes. */
    std::size_t memoryLimit = 4 * 1024 * 1024;
    /* The largest device file a write may store, in bytes. */
    std::size_t deviceFileLimit = 16 * 1024 * 1024;

    /* Data bytes per block of a device file read, 1 to kMaxReplyBlockSize. */
    std::size_t blockSize = 4096;
    /* The content of "Display/_USERDATA.dat"; without it a generated pattern of userDataPatternSize
     * bytes. */
    std::optional<Bytes> userData;
    std::size_t userDataPatternSize = 10000;

    /* How long the display ignores input after leaving the user-setting mode. */
    std::chrono::milliseconds restartWindow{3000};
    /* A command still incomplete this long after the last byte arrived is dropped as truncated. */
    std::chrono::milliseconds commandTimeout{2000};

    /* The memory switches the display has, by number, with their bits (bit 8 is 0x80). */
    std::map<std::uint8_t, std::uint8_t> memorySwitches = defaultMemorySwitches();

    /* Fault: the first block of every multi-block reply carries a wrong header byte. */
    bool badBlockHeader = false;
    /* Fault: every device file write is refused (the failure status, nothing stored). */
    bool refuseFileWrite = false;
};

/* What the display shows: its text screen, or a stored picture (PNG bytes) while one is previewed. */
struct DisplayScreen {
    std::vector<std::string> lines;
    std::array<std::uint8_t, 3> textColour{};
    std::array<std::uint8_t, 3> backgroundColour{};
    std::shared_ptr<const Bytes> picture;
};

class DisplayModel final : public DeviceModel {
public:
    /* Null, with the reason in `error`, when an option is out of range (block size, a user data
     * file larger than the device file limit, a negative time, an identity text with a zero byte). */
    static std::unique_ptr<DisplayModel> create(DisplayOptions options, std::string &error);

    void receive(SimClock::time_point now, const std::uint8_t *data, std::size_t length, Bytes &out) override;
    void tick(SimClock::time_point now, Bytes &out) override;
    std::string snapshotJson() const override;
    std::vector<CommandLogLine> takeLog() override;

    const DisplayOptions &options() const { return options_; }
    DisplayScreen screen() const;
    bool userSettingMode() const { return userSettingMode_; }
    /* True from leaving the user-setting mode until the restart window has passed. */
    bool restarting() const { return restartEnds_.has_value(); }
    std::uint64_t restarts() const { return restarts_; }
    /* The protocol violations noticed so far, in words (the latest ones; errorCount() counts all). */
    const std::deque<std::string> &errors() const { return errors_; }
    std::uint64_t errorCount() const { return errorCount_; }

private:
    using View = std::span<const std::uint8_t>;

    struct Placement {
        PictureKey key{};
        std::uint16_t a = 0, b = 0;
        std::uint8_t c = 0;
        std::uint16_t d = 0, e = 0;
    };

    explicit DisplayModel(DisplayOptions options);

    void process(Bytes &out);
    void handleUnit(const ReaderUnit &unit, Bytes &out);
    void handleText(View text);
    void handleShortFramed(View command, Bytes &out);
    void handleLongFramed(View command, Bytes &out);
    void handleOversize(const ReaderUnit &unit, Bytes &out);

    void informationCommand(View command, View data, Bytes &out);
    void settingsCommand(View command, View data);
    void userSettingCommand(View command, std::uint8_t function, View data, Bytes &out);
    void setMemorySwitches(View command, View data);
    void slideshowCommand(View command, std::uint8_t function, View data);
    void controlCommand(View command, std::uint8_t function, View data);
    void pictureCommand(View command, std::uint8_t function, View data);
    void registerPicture(View command, View data);
    void previewCommand(View command, std::uint8_t step);
    void fileCommand(View command, std::uint8_t function, View data, Bytes &out);
    void writeFile(View command, View data, Bytes &out);
    void readFile(View command, View data, Bytes &out);
    void restart();
    void endRestartIfDue();
    std::vector<std::vector<std::string>> settingsPages() const;

    void recognised(const std::string &name, View bytes);
    void refused(const std::string &name, View bytes, std::string why);
    void unrecognised(View bytes, std::size_t wireLength, std::string why);
    void flushText();
    void addLog(std::string name, View bytes, std::size_t wireLength);
    void error(std::string words);

    DisplayOptions options_;
    DisplayCommandReader reader_;
    DisplayPictureStore pictures_;
    DisplayFileStore files_;
    DisplayTextScreen text_;
    SimClock::time_point now_{};
    SimClock::time_point lastInput_{};

    bool userSettingMode_ = false;
    std::map<std::uint8_t, std::uint8_t> switches_;

    bool slideshowRunning_ = false;
    std::uint8_t slideshowInterval_ = 1;
    std::uint8_t slideshowK1_ = 0;
    std::array<std::uint8_t, 2> slideshowK2_{};
    bool slideshowK5_ = false;
    std::uint64_t controlM1_ = 0;
    std::uint64_t controlM2_ = 0;
    bool controlM3_ = false;
    std::array<std::uint8_t, 3> textColour_{0xFF, 0xFF, 0xFF};
    std::map<std::uint8_t, std::array<std::uint8_t, 3>> backgroundColours_;
    std::array<std::uint8_t, 3> backgroundColour_{};

    std::optional<std::size_t> settingsPage_;
    std::optional<PictureKey> previewKey_;
    std::deque<Placement> placements_;
    std::optional<std::uint8_t> clearedArea_;
    std::uint64_t selfTests_ = 0;

    std::optional<SimClock::time_point> restartEnds_;
    std::uint64_t restarts_ = 0;

    std::uint64_t commands_ = 0;
    std::uint64_t unrecognised_ = 0;
    std::deque<std::string> errors_;
    std::uint64_t errorCount_ = 0;
    std::vector<CommandLogLine> log_;
    std::uint64_t droppedLogLines_ = 0;
    Bytes pendingText_;
};

} // namespace qvr::sim
