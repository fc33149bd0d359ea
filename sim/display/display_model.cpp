/*
 * Simulates the display on top of the command reader, the file store, the picture store and the
 * text screen. receive appends bytes to the reader, and process pulls units into handleUnit.
 * handleUnit dispatches to handlers that change state, append replies to out, and report through
 * recognised, refused or unrecognised into a bounded log and error list. During a device file
 * read, process takes ACK and CAN bytes before splitting units. Leaving user-setting mode restarts
 * the display and drops input during the restart window. tick gives up an incomplete command after
 * commandTimeout of silence.
 */
#include "sim/display/display_model.h"

#include <algorithm>
#include <cstdio>

namespace qvr::sim {
namespace {

constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kCan = 0x18;

/* Bounds on what the display keeps. */
constexpr std::size_t kLoggedBytes = 64;       // bytes of one command in its log line
constexpr std::size_t kLogLines = 4096;        // log lines waiting for takeLog
constexpr std::size_t kErrors = 100;           // error texts kept (all are counted)
constexpr std::size_t kPlacements = 32;        // placed pictures remembered
constexpr std::size_t kPendingText = 256;      // text bytes gathered into one log line
constexpr std::size_t kSwitchesPerPage = 8;    // memory switches on one settings page
// create refuses memory and file limits above 2^30 (1 073 741 824) bytes.
constexpr std::size_t kLargestLimit = std::size_t(1) << 30;

/* Reply heads: lead byte, reply kind, '0', US. */
constexpr std::uint8_t kInformationHead[] = {0x57, 0x20, 0x30, 0x1F};
constexpr std::uint8_t kModeReplyHead[] = {0x57, 0x23, 0x30, 0x1F};
constexpr std::uint8_t kSwitchReplyHead[] = {0x57, 0x24, 0x30, 0x1F};
constexpr std::uint8_t kWriteReplyHead[] = {0x73, 0x20, 0x30, 0x1F};
constexpr std::uint8_t kWriteDone = 0x00;
constexpr std::uint8_t kWriteFailed = 0x01;

/* Steps of the settings pages and the picture preview. */
constexpr std::uint8_t kStepFirst = 0x00;
constexpr std::uint8_t kStepPrevious = 0xFF;
constexpr std::uint8_t kStepNext = 0x01;
constexpr std::uint8_t kStepLast = 0x80;

using View = std::span<const std::uint8_t>;

void append(Bytes &out, View bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

bool equals(View bytes, std::initializer_list<std::uint8_t> expected)
{
    return bytes.size() == expected.size() && std::equal(bytes.begin(), bytes.end(), expected.begin());
}

// Formats at most `most` bytes as spaced hex pairs and adds " ..." when more follow, so 20 bytes
// give 16 pairs and the marker. The 4-byte buffer holds " XX" and its terminator.
std::string hex(View bytes, std::size_t most = 16)
{
    std::string text;
    char digits[4];
    for (std::size_t i = 0; i < bytes.size() && i < most; ++i) {
        std::snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += digits;
    }
    if (bytes.size() > most)
        text += " ...";
    return text;
}

std::string hexByte(std::uint8_t b)
{
    char text[3];
    std::snprintf(text, sizeof text, "%02X", b);
    return text;
}

bool hasZeroByte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

} // namespace

// Gives sixteen switches, numbered 1 to 16, with all bits clear. setMemorySwitches never adds
// numbers, so the set given at construction is the set the display keeps.
std::map<std::uint8_t, std::uint8_t> defaultMemorySwitches()
{
    std::map<std::uint8_t, std::uint8_t> switches;
    for (std::uint8_t number = 1; number <= 16; ++number)
        switches[number] = 0;
    return switches;
}

// Most significant bit first: 0x05 gives "00000101".
std::string memorySwitchText(std::uint8_t bits)
{
    std::string text;
    for (int bit = 7; bit >= 0; --bit)
        text += (bits >> bit) & 1 ? '1' : '0';
    return text;
}

// The inverse of memorySwitchText: it takes exactly eight '0' or '1' characters and gives nothing
// for anything else.
std::optional<std::uint8_t> memorySwitchFromText(std::string_view text)
{
    if (text.size() != 8)
        return std::nullopt;
    std::uint8_t bits = 0;
    for (char c : text) {
        if (c != '0' && c != '1')
            return std::nullopt;
        bits = std::uint8_t(bits << 1 | (c == '1'));
    }
    return bits;
}

std::unique_ptr<DisplayModel> DisplayModel::create(DisplayOptions options, std::string &error)
{
    // Every check runs before construction, so a returned model never holds these invalid options.
    // On failure, error holds the reason and the result is null.
    if (options.blockSize < 1 || options.blockSize > kMaxReplyBlockSize) {
        error = "the block size must be 1 to " + std::to_string(kMaxReplyBlockSize) + " bytes";
        return nullptr;
    }
    if (options.memoryLimit > kLargestLimit || options.deviceFileLimit > kLargestLimit) {
        error = "the memory and file limits must not exceed " + std::to_string(kLargestLimit) + " bytes";
        return nullptr;
    }
    std::size_t userDataSize = options.userData ? options.userData->size() : options.userDataPatternSize;
    if (userDataSize > options.deviceFileLimit) {
        error = "the user data (" + std::to_string(userDataSize) + " bytes) exceed the device file limit of " +
                std::to_string(options.deviceFileLimit) + " bytes";
        return nullptr;
    }
    if (options.restartWindow.count() < 0 || options.commandTimeout.count() <= 0) {
        error = "the restart window must not be negative and the command time-out must be positive";
        return nullptr;
    }
    // Information replies end with a zero byte, so a zero inside a text would end its reply early.
    bool zeroByte = hasZeroByte(options.model) || hasZeroByte(options.firmware) || hasZeroByte(options.serial) ||
                    hasZeroByte(options.language);
    for (const auto &[type, text] : options.otherInformation)
        zeroByte = zeroByte || hasZeroByte(text);
    if (zeroByte) {
        error = "an information text must not contain a zero byte";
        return nullptr;
    }
    return std::unique_ptr<DisplayModel>(new DisplayModel(std::move(options)));
}

// Example of the reader limit: a memoryLimit of 1048576 gives 1048580, and a deviceFileLimit of
// 65536 gives 65536 + 8 + 512 = 66056. US 8 bodies up to 1048580 bytes are therefore buffered.
DisplayModel::DisplayModel(DisplayOptions options)
    : options_(std::move(options)),
      // A US 8 command is buffered when it can hold a picture that fits the memory or a device
      // file within the limit (names and size field included); a longer one is skipped.
      reader_(std::max(options_.memoryLimit + 4,
                       options_.deviceFileLimit + 8 + 2 * (DisplayFileStore::kNameLength + 1))),
      pictures_(options_.memoryLimit),
      files_(options_.userData, options_.userDataPatternSize, options_.deviceFileLimit, options_.blockSize,
             options_.badBlockHeader),
      switches_(options_.memorySwitches)
{
}

// ---- input ----

void DisplayModel::receive(SimClock::time_point now, const std::uint8_t *data, std::size_t length, Bytes &out)
{
    // now_ is set and the restart window checked before anything else, so the handlers and
    // restart() see the arrival time. An empty call only advances time and does not count as input
    // for the command time-out.
    now_ = now;
    endRestartIfDue();
    if (length == 0)
        return;
    lastInput_ = now;
    // Input during a restart is logged and counted as an error but never reaches the reader. A
    // command split across the end of the window therefore reaches the reader without its start.
    if (restartEnds_) {
        error(std::to_string(length) + " bytes arrived while the display was restarting");
        addLog("ignored (restarting)", View(data, length), length);
        return;
    }
    reader_.append(data, length);
    process(out);
}

void DisplayModel::tick(SimClock::time_point now, Bytes &)
{
    now_ = now;
    endRestartIfDue();
    // Silence is measured from the last non-empty receive, including input ignored during a
    // restart. After the time-out each tick flushes pending text; abandon gives nothing when no
    // command is in progress, so later ticks do nothing more.
    if (now - lastInput_ < options_.commandTimeout)
        return;
    flushText();
    if (auto unit = reader_.abandon())
        unrecognised(View(unit->bytes, unit->size), unit->length,
                     "truncated command: " + std::to_string(unit->length) + " bytes (" +
                         hex(View(unit->bytes, unit->size)) + "), then nothing more");
}

void DisplayModel::endRestartIfDue()
{
    if (restartEnds_ && now_ >= *restartEnds_)
        restartEnds_.reset();
}

void DisplayModel::process(Bytes &out)
{
    for (;;) {
        // The restart check comes first in each round because the unit handled in the previous
        // round can start a restart. Whatever remains in the reader then falls into the restart
        // window and is dropped.
        if (restartEnds_) {
            // The display restarted in the middle of what arrived: the rest is lost.
            if (std::size_t lost = reader_.discard()) {
                error(std::to_string(lost) + " bytes arrived while the display was restarting");
                addLog("ignored (restarting)", {}, lost);
            }
            return;
        }
        // ACK sends the next block, or ends the read after the last block; CAN ends the read at
        // any block. Any other byte ends the read with an error and is then read as an ordinary
        // unit in the same round. peek gives nothing while an oversize command is being counted
        // off, which leaves the read waiting.
        if (const auto &transfer = files_.transfer()) {
            auto byte = reader_.peek();
            if (!byte)
                return;
            if (*byte == kAck || *byte == kCan) {
                reader_.skipByte();
                flushText();
                recognised(*byte == kAck ? "acknowledge" : "cancel", View(&*byte, 1));
                if (*byte == kAck && !transfer->lastSent)
                    files_.sendNextBlock(out);
                else
                    files_.endRead();
                continue;
            }
            error("read of a device file abandoned after " + std::to_string(transfer->blocks) +
                  " blocks: the host sent " + hexByte(*byte) + " instead of ACK or CAN");
            files_.endRead();
        }
        // next gives nothing while the front is an incomplete command or nothing is left. The loop
        // then waits for more input, or for tick to abandon the command.
        auto unit = reader_.next();
        if (!unit)
            return;
        handleUnit(*unit, out);
    }
}

void DisplayModel::handleUnit(const ReaderUnit &unit, Bytes &out)
{
    View bytes(unit.bytes, unit.size);
    if (unit.type == UnitType::text) {
        handleText(bytes);
        return;
    }
    // Any non-text unit first logs the text gathered so far, so the log keeps the order of the
    // wire.
    flushText();
    switch (unit.type) {
    case UnitType::unrecognised:
        unrecognised(bytes, unit.length, "");
        return;
    case UnitType::oversize:
        handleOversize(unit, out);
        return;
    default:
        break;
    }

    if (equals(bytes, {0x0C})) {
        recognised("clear screen", bytes);
        text_.clear();
        previewKey_.reset();
        settingsPage_.reset();
    } else if (equals(bytes, {0x1B, 0x40})) {
        recognised("initialize", bytes);
        text_.clear();
        previewKey_.reset();
        settingsPage_.reset();
        placements_.clear();
    } else if (equals(bytes, {0x1F, 0x40})) {
        recognised("self-test", bytes);
        ++selfTests_;
        previewKey_.reset();
        settingsPage_.reset();
        text_.show({options_.model + " SELF-TEST", "Firmware " + options_.firmware, "Serial " + options_.serial,
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"});
    } else if (bytes[1] == 0x28) {
        // The reader hands out only 0C, ESC 40, US 40 and framed US ( and US 8 commands. What
        // reaches here is therefore framed, and its second byte tells the two kinds apart.
        handleShortFramed(bytes, out);
    } else {
        handleLongFramed(bytes, out);
    }
}

void DisplayModel::handleText(View text)
{
    text_.write(text.data(), text.size());
    previewKey_.reset();
    settingsPage_.reset();
    // Text is gathered for the log and flushed at each 0A or after 256 bytes. Example: 600 bytes
    // without 0A log two lines of 256, and the last 88 wait for a 0A, a non-text unit or the
    // command time-out.
    for (std::uint8_t b : text) {
        pendingText_.push_back(b);
        if (b == 0x0A || pendingText_.size() == kPendingText)
            flushText();
    }
}

// ---- US ( x pL pH function data ----

void DisplayModel::handleShortFramed(View command, Bytes &out)
{
    // The framed body holds at least one byte, so the function byte at offset 5 always exists; the
    // data after it may be empty.
    std::uint8_t function = command[5];
    View data = command.subspan(6);
    switch (command[2]) {
    case 0x42:
        if (function == 0x30)
            informationCommand(command, data, out);
        else if (function == 0x31)
            settingsCommand(command, data);
        else
            unrecognised(command, command.size(), "unknown function " + hexByte(function) + " of US ( B");
        return;
    case 0x45:
        userSettingCommand(command, function, data, out);
        return;
    case 0x47:
        if (function == 0x23 && data.size() == 4 && data[0] == 0) {
            recognised("colour G", command);
            textColour_ = {data[1], data[2], data[3]};
        } else {
            unrecognised(command, command.size(), "malformed colour G command");
        }
        return;
    case 0x48:
        if (function == 0x23 && data.size() == 5 && data[0] == 0) {
            recognised("colour H", command);
            backgroundColour_ = {data[1], data[2], data[3]};
            // The colour is also recorded under the index in data[4], replacing any colour stored
            // there.
            backgroundColours_[data[4]] = backgroundColour_;
        } else {
            unrecognised(command, command.size(), "malformed colour H command");
        }
        return;
    case 0x4B:
        slideshowCommand(command, function, data);
        return;
    case 0x4D:
        controlCommand(command, function, data);
        return;
    default:
        unrecognised(command, command.size(), "unknown command US ( " + hexByte(command[2]));
    }
}

void DisplayModel::informationCommand(View command, View data, Bytes &out)
{
    if (data.size() != 1) {
        unrecognised(command, command.size(), "display information with " + std::to_string(data.size()) + " data bytes");
        return;
    }
    const std::string *text = nullptr;
    switch (data[0]) {
    case 'A': text = &options_.firmware; break;
    case 'C': text = &options_.model; break;
    case 'D': text = &options_.serial; break;
    case 'E': text = &options_.language; break;
    default:
        if (auto it = options_.otherInformation.find(data[0]); it != options_.otherInformation.end())
            text = &it->second;
    }
    if (!text) {
        refused("display information", command, "information type " + hexByte(data[0]) + " is not supported");
        return;
    }
    // The reply is the information head, the text and a terminating zero byte.
    recognised("display information", command);
    append(out, kInformationHead);
    out.insert(out.end(), text->begin(), text->end());
    out.push_back(0);
}

void DisplayModel::settingsCommand(View command, View data)
{
    if (data.size() != 1) {
        unrecognised(command, command.size(), "show current settings with " + std::to_string(data.size()) + " data bytes");
        return;
    }
    // There are always at least the information and slideshow pages, so last is at least 1. The
    // switch set never changes size, so a stored page index stays in range. Example: 16 switches
    // give an information page, two switch pages and the slideshow page, so last is 3.
    std::size_t last = settingsPages().size() - 1;
    std::size_t page = settingsPage_.value_or(0);
    switch (data[0]) {
    case kStepFirst: page = 0; break;
    case kStepPrevious: page = page > 0 ? page - 1 : 0; break;
    // Next with no page shown opens page 0, not page 1. Previous on page 0 and Next on the last
    // page stay where they are.
    case kStepNext: page = settingsPage_ ? std::min(page + 1, last) : 0; break;
    case kStepLast: page = last; break;
    default:
        refused("show current settings", command, "unknown settings step " + hexByte(data[0]));
        return;
    }
    recognised("show current settings", command);
    settingsPage_ = page;
    previewKey_.reset();
    text_.show(settingsPages()[page]);
}

// Pages are rebuilt from the current state on every call, so a page shown again reflects any
// switch or slideshow change made since.
std::vector<std::vector<std::string>> DisplayModel::settingsPages() const
{
    std::vector<std::vector<std::string>> pages;
    pages.push_back({"Model " + options_.model, "Firmware " + options_.firmware, "Serial " + options_.serial,
                     "Language " + options_.language});
    std::vector<std::string> switchPage;
    for (const auto &[number, bits] : switches_) {
        switchPage.push_back("MSW" + std::to_string(number) + " " + memorySwitchText(bits));
        if (switchPage.size() == kSwitchesPerPage) {
            pages.push_back(std::move(switchPage));
            switchPage.clear();
        }
    }
    if (!switchPage.empty())
        pages.push_back(std::move(switchPage));
    pages.push_back({std::string("Slideshow ") + (slideshowRunning_ ? "running" : "stopped"),
                     "Interval " + std::to_string(slideshowInterval_),
                     "Pictures " + std::to_string(pictures_.pictures().size()),
                     "Memory " + std::to_string(pictures_.used()) + "/" + std::to_string(pictures_.limit())});
    return pages;
}

void DisplayModel::userSettingCommand(View command, std::uint8_t function, View data, Bytes &out)
{
    // Entering the mode always replies with the mode head and a zero byte, even when the display
    // is already in the mode.
    if (function == 0x01 && equals(data, {0x49, 0x4E})) {
        recognised("enter user-setting mode", command);
        userSettingMode_ = true;
        append(out, kModeReplyHead);
        out.push_back(0);
    } else if (function == 0x02 && equals(data, {0x4F, 0x55, 0x54})) {
        if (!userSettingMode_) {
            refused("leave user-setting mode", command, "leave user-setting mode outside the user-setting mode");
            return;
        }
        recognised("leave user-setting mode", command);
        restart();
    } else if (function == 0x03) {
        setMemorySwitches(command, data);
    } else if (function == 0x04 && data.size() == 1) {
        recognised("read memory switch", command);
        append(out, kSwitchReplyHead);
        auto it = switches_.find(data[0]);
        if (it != switches_.end()) {
            std::string bits = memorySwitchText(it->second);
            out.insert(out.end(), bits.begin(), bits.end());
        } else {
            error("read of memory switch " + std::to_string(data[0]) + ", which the display does not have");
        }
        out.push_back(0);
    } else {
        unrecognised(command, command.size(), "malformed user-setting command (function " + hexByte(function) + ")");
    }
}

void DisplayModel::setMemorySwitches(View command, View data)
{
    static constexpr std::size_t kRecord = 9;
    const std::string name = "set memory switches";
    // Each 9-byte record is a switch number followed by eight characters. Empty data, sent while
    // in the mode, are recognised without changing anything.
    if (data.size() % kRecord != 0) {
        unrecognised(command, command.size(), "set memory switches with " + std::to_string(data.size()) +
                                                  " data bytes, not whole 9-byte records");
        return;
    }
    if (!userSettingMode_) {
        refused(name, command, "memory switches set outside the user-setting mode");
        return;
    }
    // Every record is checked before any is applied: a bad record leaves all switches as they were.
    for (std::size_t offset = 0; offset < data.size(); offset += kRecord) {
        std::uint8_t number = data[offset];
        if (!switches_.count(number)) {
            refused(name, command, "memory switch " + std::to_string(number) + " does not exist");
            return;
        }
        for (std::size_t i = 1; i < kRecord; ++i) {
            std::uint8_t c = data[offset + i];
            if (c != '0' && c != '1' && c != '2') {
                refused(name, command, "memory switch " + std::to_string(number) + ": bit character " + hexByte(c) +
                                           " is not 30, 31 or 32");
                return;
            }
        }
    }
    recognised(name, command);
    // '1' sets its bit, '0' clears it and '2' leaves it unchanged. Example: the record 01 '1' '0'
    // '2' '2' '2' '2' '2' '0' turns switch 1 from 00000000 into 10000000. A number given in two
    // records ends with the later record applied over the earlier one.
    for (std::size_t offset = 0; offset < data.size(); offset += kRecord) {
        std::uint8_t &bits = switches_[data[offset]];
        for (int bit = 7; bit >= 0; --bit) {  // the record carries bit 8 first
            std::uint8_t c = data[offset + 8 - bit];
            if (c == '1')
                bits = std::uint8_t(bits | 1u << bit);
            else if (c == '0')
                bits = std::uint8_t(bits & ~(1u << bit));
        }
    }
}

void DisplayModel::slideshowCommand(View command, std::uint8_t function, View data)
{
    // Function 2 alone takes four data bytes, and their second and fourth must be zero. Functions
    // 1, 3, 4 and 5 take one byte each.
    if (function == 0x02 && data.size() == 4 && data[1] == 0 && data[3] == 0) {
        recognised("slideshow K2", command);
        slideshowK2_ = {data[0], data[2]};
        return;
    }
    if (data.size() != 1 || function < 0x01 || function > 0x05 || function == 0x02) {
        unrecognised(command, command.size(), "malformed slideshow command (function " + hexByte(function) + ")");
        return;
    }
    std::uint8_t v = data[0];
    switch (function) {
    case 0x01:
        recognised("slideshow K1", command);
        slideshowK1_ = v;
        break;
    case 0x03:
        if (v > 1)
            refused("slideshow run/stop", command, "slideshow run/stop with value " + hexByte(v));
        else {
            recognised("slideshow run/stop", command);
            slideshowRunning_ = v == 1;
        }
        break;
    case 0x04:
        if (v == 0)
            refused("slideshow interval", command, "slideshow interval 0");
        else {
            recognised("slideshow interval", command);
            slideshowInterval_ = v;
        }
        break;
    default:
        if (v > 1)
            refused("slideshow K5", command, "slideshow K5 with value " + hexByte(v));
        else {
            recognised("slideshow K5", command);
            slideshowK5_ = v == 1;
        }
    }
}

void DisplayModel::controlCommand(View command, std::uint8_t function, View data)
{
    if (data.size() != 1 || function < 0x01 || function > 0x03) {
        unrecognised(command, command.size(), "malformed control command (function " + hexByte(function) + ")");
        return;
    }
    std::uint8_t v = data[0];
    std::string name = "control M" + std::to_string(function);
    // Functions 1 and 2 accept only the value 1 and count how often it arrives. Function 3 accepts
    // 0 or 1 and keeps it as a flag.
    if ((function < 0x03 && v != 1) || v > 1) {
        refused(name, command, name + " with value " + hexByte(v));
        return;
    }
    recognised(name, command);
    if (function == 0x01)
        ++controlM1_;
    else if (function == 0x02)
        ++controlM2_;
    else
        controlM3_ = v == 1;
}

// ---- US 8 x p1 p2 p3 p4 ... ----

void DisplayModel::handleLongFramed(View command, Bytes &out)
{
    // The body follows the 7-byte header and holds at least one byte, because the reader makes a
    // zero-length framed command unrecognised; body[0] below therefore exists.
    View body = command.subspan(7);
    if (command[2] == 0x4C) {
        if (body.size() < 2 || body[0] != 0x30)
            unrecognised(command, command.size(), "picture command without 30 and a function byte");
        else
            pictureCommand(command, body[1], body.subspan(2));
    } else if (command[2] == 0x49) {
        fileCommand(command, body[0], body.subspan(1), out);
    } else {
        unrecognised(command, command.size(), "unknown command US 8 " + hexByte(command[2]));
    }
}

void DisplayModel::pictureCommand(View command, std::uint8_t function, View data)
{
    if (function == 0x4A && data.size() >= 2) {
        registerPicture(command, data);
    } else if (function == 0xA5 && equals(data, {0x44, 0x4C, 0x54, 0x41})) {
        recognised("delete all images", command);
        pictures_.eraseIf(isLetterKey);
        // The preview is cleared when the erase removed the picture it showed.
        if (previewKey_ && !pictures_.find(*previewKey_))
            previewKey_.reset();
    } else if (function == 0xA5 && equals(data, {0x44, 0x4C, 0x54, 0x00})) {
        recognised("delete all slideshow images", command);
        pictures_.eraseIf(isDigitKey);
        if (previewKey_ && !pictures_.find(*previewKey_))
            previewKey_.reset();
    } else if (function == 0x42 && data.size() == 2) {
        recognised("delete one image", command);
        PictureKey key{data[0], data[1]};
        pictures_.erase(key);
        if (previewKey_ == key)
            previewKey_.reset();
    } else if (function == 0x4B && data.size() == 11) {
        PictureKey key{data[0], data[1]};
        if (!pictures_.find(key)) {
            refused("place image", command, "place image " + keyText(key) + ": no picture under the key");
            return;
        }
        recognised("place image", command);
        // The placement fields are little-endian 16-bit values at data offsets 2, 4, 7 and 9, with
        // a single byte at 6. Only the newest kPlacements placements are kept, and the oldest is
        // dropped first.
        auto u16 = [&](std::size_t i) { return std::uint16_t(data[i] | data[i + 1] << 8); };
        placements_.push_back({key, u16(2), u16(4), data[6], u16(7), u16(9)});
        if (placements_.size() > kPlacements)
            placements_.pop_front();
    } else if (function == 0x48 && data.size() == 3 && data[0] == 0x4B && data[1] == 0x43) {
        previewCommand(command, data[2]);
    } else if (function == 0x7F && data.size() == 4 && data[1] == 0x43 && data[2] == 0x4C && data[3] == 0x52) {
        recognised("clear area", command);
        clearedArea_ = data[0];
        placements_.clear();
    } else {
        unrecognised(command, command.size(), "malformed picture command (function " + hexByte(function) + ")");
    }
}

void DisplayModel::registerPicture(View command, View data)
{
    const std::string name = "register image";
    // The caller guarantees two bytes for the key; the rest, possibly empty, goes to the picture
    // store as the PNG.
    PictureKey key{data[0], data[1]};
    View png = data.subspan(2);
    switch (pictures_.store(key, png.data(), png.size())) {
    case StoreResult::stored:
        recognised(name, command);
        break;
    case StoreResult::notPng:
        refused(name, command, "register image " + keyText(key) + ": the data are not a PNG picture");
        break;
    case StoreResult::noMemory:
        refused(name, command,
                "register image " + keyText(key) + ": " + std::to_string(png.size()) +
                    " bytes do not fit into the free picture memory (" + std::to_string(pictures_.freeFor(key)) +
                    " of " + std::to_string(pictures_.limit()) + " bytes)");
        break;
    }
}

void DisplayModel::previewCommand(View command, std::uint8_t step)
{
    const auto &pictures = pictures_.pictures();
    if (step != kStepFirst && step != kStepPrevious && step != kStepNext && step != kStepLast) {
        refused("preview images", command, "unknown preview step " + hexByte(step));
        return;
    }
    recognised("preview images", command);
    if (pictures.empty()) {
        previewKey_.reset();
        return;
    }
    // Pictures are stepped through in the map's key order. When no picture is shown, or the shown
    // one was erased, Next and Previous choose the first picture. Next on the last picture and
    // Previous on the first stay put.
    auto current = previewKey_ ? pictures.find(*previewKey_) : pictures.end();
    auto chosen = pictures.begin();
    if (step == kStepLast)
        chosen = std::prev(pictures.end());
    else if (step == kStepNext && current != pictures.end())
        chosen = std::next(current) == pictures.end() ? current : std::next(current);
    else if (step == kStepPrevious && current != pictures.end())
        chosen = current == pictures.begin() ? current : std::prev(current);
    previewKey_ = chosen->first;
    settingsPage_.reset();
}

void DisplayModel::fileCommand(View command, std::uint8_t function, View data, Bytes &out)
{
    if (function == 0x33)
        writeFile(command, data, out);
    else if (function == 0x34)
        readFile(command, data, out);
    else
        unrecognised(command, command.size(), "unknown function " + hexByte(function) + " of US 8 I");
}

void DisplayModel::writeFile(View command, View data, Bytes &out)
{
    const std::string name = "write device file";
    std::string why;
    std::optional<DisplayFileStore::FileWrite> write = DisplayFileStore::parseWrite(data, why);
    // The reasons are checked in order: parsing, then user-setting mode, then the fault. store
    // runs only when all three pass, so why holds the first reason that applies.
    if (write && !userSettingMode_)
        why = "written outside the user-setting mode";
    else if (write && options_.refuseFileWrite)
        why = "refused by the refuse-file-write fault";
    const bool stored = write && userSettingMode_ && !options_.refuseFileWrite && files_.store(*write, why);
    if (stored)
        recognised(name, command);
    else
        refused(name, command, "write device file: " + std::move(why));
    // A reply goes out for every write, stored or not, including a malformed one.
    append(out, kWriteReplyHead);
    out.push_back(stored ? kWriteDone : kWriteFailed);
}

void DisplayModel::readFile(View command, View data, Bytes &out)
{
    const std::string name = "read device file";
    std::optional<DisplayFileStore::FileName> file = DisplayFileStore::parseRead(data);
    // Unlike a write, a read that is malformed, refused or names a missing file gets no reply. For
    // a found file, the first block is already in out by the time the read is recognised.
    if (!file) {
        unrecognised(command, command.size(), "malformed read device file command");
        return;
    }
    if (!userSettingMode_) {
        refused(name, command, "device file read outside the user-setting mode");
        return;
    }
    if (!files_.startRead(*file, out)) {
        refused(name, command, "read of " + file->path() + ", which the display does not have");
        return;
    }
    recognised(name, command);
}

void DisplayModel::handleOversize(const ReaderUnit &unit, Bytes &out)
{
    View head(unit.bytes, unit.size);
    std::string length = std::to_string(unit.length);
    // The kind is read from the kept head, where byte 2 is the command byte and byte 7 the first
    // body byte; the picture key needs 11 head bytes, else it shows as "?". An oversize file write
    // gets the same failure reply as a refused write, while an oversize picture gets no reply.
    if (head.size() >= 9 && head[2] == 0x4C && head[7] == 0x30 && head[8] == 0x4A) {
        std::string key = head.size() >= 11 ? keyText({head[9], head[10]}) : "?";
        ++commands_;
        addLog("register image (refused)", head, unit.length);
        error("register image " + key + ": a " + length + "-byte command exceeds the picture memory of " +
              std::to_string(pictures_.limit()) + " bytes");
    } else if (head.size() >= 8 && head[2] == 0x49 && head[7] == 0x33) {
        ++commands_;
        addLog("write device file (refused)", head, unit.length);
        error("write device file: a " + length + "-byte command exceeds the device file limit of " +
              std::to_string(options_.deviceFileLimit) + " bytes");
        append(out, kWriteReplyHead);
        out.push_back(kWriteFailed);
    } else {
        unrecognised(head, unit.length, "oversize length: a " + length + "-byte command, skipped");
    }
}

void DisplayModel::restart()
{
    // A restart clears the mode, any read under way and what is on screen, but keeps pictures,
    // device files, memory switches and colours. With a zero window no restart window begins, so
    // input is taken at once.
    userSettingMode_ = false;
    ++restarts_;
    files_.endRead();
    text_.clear();
    previewKey_.reset();
    settingsPage_.reset();
    placements_.clear();
    if (options_.restartWindow.count() > 0)
        restartEnds_ = now_ + options_.restartWindow;
}

// ---- log, errors, state ----

void DisplayModel::recognised(const std::string &name, View bytes)
{
    ++commands_;
    addLog(name, bytes, bytes.size());
}

void DisplayModel::refused(const std::string &name, View bytes, std::string why)
{
    ++commands_;
    addLog(name + " (refused)", bytes, bytes.size());
    error(std::move(why));
}

void DisplayModel::unrecognised(View bytes, std::size_t wireLength, std::string why)
{
    // Unrecognised units are counted apart from commands. Without a reason, the error gives the
    // wire length and up to 16 bytes in hex.
    ++unrecognised_;
    addLog("unrecognised", bytes, wireLength);
    error(why.empty() ? std::to_string(wireLength) + " unrecognised bytes: " + hex(bytes) : std::move(why));
}

void DisplayModel::flushText()
{
    if (pendingText_.empty())
        return;
    recognised("text", pendingText_);
    pendingText_.clear();
}

void DisplayModel::addLog(std::string name, View bytes, std::size_t wireLength)
{
    // When 4096 lines are waiting, the oldest 2048 are dropped and counted so that takeLog can
    // report them.
    if (log_.size() == kLogLines) {
        // Nobody is reading the log: keep the newer half.
        log_.erase(log_.begin(), log_.begin() + kLogLines / 2);
        droppedLogLines_ += kLogLines / 2;
    }
    // The wire length is added to the name when the logged bytes fall short of it, as for a
    // command over 64 bytes or an oversize or abandoned one. At most 64 bytes are kept.
    if (wireLength > kLoggedBytes || wireLength > bytes.size())
        name += ", " + std::to_string(wireLength) + " bytes";
    View logged = bytes.first(std::min(bytes.size(), kLoggedBytes));
    log_.push_back({std::move(name), Bytes(logged.begin(), logged.end())});
}

void DisplayModel::error(std::string words)
{
    // Every error is counted, but only the latest 100 texts are kept.
    ++errorCount_;
    errors_.push_back(std::move(words));
    if (errors_.size() > kErrors)
        errors_.pop_front();
}

std::vector<CommandLogLine> DisplayModel::takeLog()
{
    std::vector<CommandLogLine> lines;
    // The count of dropped lines comes first, so the reader sees the gap before the lines that
    // follow it; it is reset together with the log.
    if (droppedLogLines_ > 0)
        lines.push_back({std::to_string(droppedLogLines_) + " log lines dropped", {}});
    droppedLogLines_ = 0;
    lines.insert(lines.end(), std::make_move_iterator(log_.begin()), std::make_move_iterator(log_.end()));
    log_.clear();
    return lines;
}

DisplayScreen DisplayModel::screen() const
{
    DisplayScreen screen;
    screen.textColour = textColour_;
    screen.backgroundColour = backgroundColour_;
    // A shown preview picture replaces the text lines. When its key no longer finds a picture, the
    // text is shown instead.
    if (previewKey_) {
        if (const StoredPicture *picture = pictures_.find(*previewKey_))
            screen.picture = picture->png;
    }
    if (!screen.picture)
        screen.lines = text_.lines();
    return screen;
}

} // namespace qvr::sim
