#include "sim/display/display_model.h"

#include "sim/display/display_sha256.h"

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
constexpr std::size_t kOtherFiles = 16;        // device files besides the user data
constexpr std::size_t kPendingText = 256;      // text bytes gathered into one log line
constexpr std::size_t kFileNameLength = 255;   // folder and name of a device file
constexpr std::size_t kSwitchesPerPage = 8;    // memory switches on one settings page
constexpr std::size_t kLargestLimit = std::size_t(1) << 30;

constexpr std::string_view kUserDataFolder = "Display";
constexpr std::string_view kUserDataName = "_USERDATA.dat";

/* Reply heads: lead byte, reply kind, '0', US. */
constexpr std::uint8_t kInformationHead[] = {0x57, 0x20, 0x30, 0x1F};
constexpr std::uint8_t kModeReplyHead[] = {0x57, 0x23, 0x30, 0x1F};
constexpr std::uint8_t kSwitchReplyHead[] = {0x57, 0x24, 0x30, 0x1F};
constexpr std::uint8_t kWriteReplyHead[] = {0x73, 0x20, 0x30, 0x1F};
constexpr std::uint8_t kReadBlockHead[] = {0x75, 0x23, 0x30, 0x1F};
constexpr std::uint8_t kMoreBlocks = 0x41;
constexpr std::uint8_t kLastBlock = 0x40;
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

std::string colourText(const std::array<std::uint8_t, 3> &rgb)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
    return text;
}

/* Bytes that stand for a generated user data file: not periodic in any block size a test uses. */
Bytes generatedPattern(std::size_t size)
{
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = std::uint8_t(i % 251 + i / 251);
    return data;
}

/* A zero-terminated string of at most kFileNameLength bytes at data[offset]; the offset moves past
 * the terminator. Nothing when there is no terminator within the bound. */
std::optional<std::string> takeName(View data, std::size_t &offset)
{
    std::size_t end = offset;
    while (end < data.size() && data[end] != 0 && end - offset <= kFileNameLength)
        ++end;
    if (end == data.size() || data[end] != 0)
        return std::nullopt;
    std::string name(data.begin() + static_cast<std::ptrdiff_t>(offset), data.begin() + static_cast<std::ptrdiff_t>(end));
    offset = end + 1;
    return name;
}

/* A small JSON writer: objects, arrays, strings, numbers, booleans and null. */
class Json {
public:
    std::string text;

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }
    void key(std::string_view name)
    {
        separate();
        string(name);
        text += ':';
        afterKey_ = true;
    }
    void value(std::string_view s)
    {
        separate();
        string(s);
    }
    void value(const char *s) { value(std::string_view(s)); }
    void value(bool b)
    {
        separate();
        text += b ? "true" : "false";
    }
    void value(std::uint64_t n)
    {
        separate();
        text += std::to_string(n);
    }
    void null()
    {
        separate();
        text += "null";
    }

private:
    void open(char c)
    {
        separate();
        text += c;
        first_.push_back(true);
    }
    void close(char c)
    {
        text += c;
        first_.pop_back();
    }
    void separate()
    {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        if (first_.empty())
            return;
        if (!first_.back())
            text += ',';
        first_.back() = false;
    }
    /* The display's texts are 8-bit: bytes from 80 up are taken as Latin-1 characters. */
    void string(std::string_view s)
    {
        text += '"';
        for (char ch : s) {
            auto c = static_cast<std::uint8_t>(ch);
            if (c == '"' || c == '\\') {
                text += '\\';
                text += char(c);
            } else if (c < 0x20 || c >= 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
                text += escaped;
            } else {
                text += char(c);
            }
        }
        text += '"';
    }

    std::vector<bool> first_;
    bool afterKey_ = false;
};

void pictureJson(Json &json, const StoredPicture &picture)
{
    json.beginObject();
    json.key("size");
    json.value(std::uint64_t(picture.png->size()));
    json.key("width");
    json.value(std::uint64_t(picture.width));
    json.key("height");
    json.value(std::uint64_t(picture.height));
    json.key("sha256");
    json.value(picture.sha256);
    json.endObject();
}

bool hasZeroByte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

} // namespace

std::map<std::uint8_t, std::uint8_t> defaultMemorySwitches()
{
    std::map<std::uint8_t, std::uint8_t> switches;
    for (std::uint8_t number = 1; number <= 16; ++number)
        switches[number] = 0;
    return switches;
}

std::string memorySwitchText(std::uint8_t bits)
{
    std::string text;
    for (int bit = 7; bit >= 0; --bit)
        text += (bits >> bit) & 1 ? '1' : '0';
    return text;
}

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

DisplayModel::DisplayModel(DisplayOptions options)
    : options_(std::move(options)),
      // A US 8 command is buffered when it can hold a picture that fits the memory or a device
      // file within the limit (names and size field included); a longer one is skipped.
      reader_(std::max(options_.memoryLimit + 4, options_.deviceFileLimit + 8 + 2 * (kFileNameLength + 1))),
      pictures_(options_.memoryLimit),
      switches_(options_.memorySwitches)
{
    Bytes data = options_.userData ? *options_.userData : generatedPattern(options_.userDataPatternSize);
    userData_.sha256 = sha256Hex(data.data(), data.size());
    userData_.data = std::make_shared<const Bytes>(std::move(data));
}

// ---- input ----

void DisplayModel::receive(SimClock::time_point now, const std::uint8_t *data, std::size_t length, Bytes &out)
{
    now_ = now;
    endRestartIfDue();
    if (length == 0)
        return;
    lastInput_ = now;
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
        if (restartEnds_) {
            // The display restarted in the middle of what arrived: the rest is lost.
            if (std::size_t lost = reader_.discard()) {
                error(std::to_string(lost) + " bytes arrived while the display was restarting");
                addLog("ignored (restarting)", {}, lost);
            }
            return;
        }
        if (transfer_) {
            auto byte = reader_.peek();
            if (!byte)
                return;
            if (*byte == kAck || *byte == kCan) {
                reader_.skipByte();
                flushText();
                recognised(*byte == kAck ? "acknowledge" : "cancel", View(&*byte, 1));
                if (*byte == kAck && !transfer_->lastSent)
                    sendNextBlock(out);
                else
                    transfer_.reset();
                continue;
            }
            error("read of a device file abandoned after " + std::to_string(transfer_->blocks) +
                  " blocks: the host sent " + hexByte(*byte) + " instead of ACK or CAN");
            transfer_.reset();
        }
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
    for (std::uint8_t b : text) {
        pendingText_.push_back(b);
        if (b == 0x0A || pendingText_.size() == kPendingText)
            flushText();
    }
}

// ---- US ( x pL pH function data ----

void DisplayModel::handleShortFramed(View command, Bytes &out)
{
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
    std::size_t last = settingsPages().size() - 1;
    std::size_t page = settingsPage_.value_or(0);
    switch (data[0]) {
    case kStepFirst: page = 0; break;
    case kStepPrevious: page = page > 0 ? page - 1 : 0; break;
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
    auto fail = [&](std::string why) {
        refused(name, command, "write device file: " + std::move(why));
        append(out, kWriteReplyHead);
        out.push_back(kWriteFailed);
    };
    // 00 00 folder 00 name 00 s1 s2 s3 s4 data
    std::size_t offset = 2;
    if (data.size() < offset || data[0] != 0 || data[1] != 0)
        return fail("the command does not start with 00 00");
    auto folder = takeName(data, offset);
    auto file = folder ? takeName(data, offset) : std::nullopt;
    if (!file)
        return fail("folder and name are not two terminated texts of up to 255 bytes");
    if (data.size() - offset < 4)
        return fail("the data length is missing");
    std::size_t declared = std::size_t(data[offset]) | std::size_t(data[offset + 1]) << 8 |
                           std::size_t(data[offset + 2]) << 16 | std::size_t(data[offset + 3]) << 24;
    offset += 4;
    View content = data.subspan(offset);
    if (declared != content.size())
        return fail("declared " + std::to_string(declared) + " data bytes, carries " + std::to_string(content.size()));
    if (!userSettingMode_)
        return fail("written outside the user-setting mode");

    DeviceFile stored{std::make_shared<const Bytes>(content.begin(), content.end()),
                      sha256Hex(content.data(), content.size())};
    if (*folder == kUserDataFolder && *file == kUserDataName) {
        userData_ = std::move(stored);
    } else {
        std::string path = *folder + "/" + *file;
        std::size_t others = content.size();
        for (const auto &[otherPath, other] : otherFiles_)
            others += otherPath == path ? 0 : other.data->size();
        if (others > options_.deviceFileLimit || (!otherFiles_.count(path) && otherFiles_.size() == kOtherFiles))
            return fail("no room for " + path);
        otherFiles_[path] = std::move(stored);
    }
    recognised(name, command);
    append(out, kWriteReplyHead);
    out.push_back(kWriteDone);
}

void DisplayModel::readFile(View command, View data, Bytes &out)
{
    const std::string name = "read device file";
    // 00 00 00 folder 00 name 00
    std::size_t offset = 3;
    std::optional<std::string> folder, file;
    if (data.size() >= offset && data[0] == 0 && data[1] == 0 && data[2] == 0) {
        folder = takeName(data, offset);
        file = folder ? takeName(data, offset) : std::nullopt;
    }
    if (!file || offset != data.size()) {
        unrecognised(command, command.size(), "malformed read device file command");
        return;
    }
    if (!userSettingMode_) {
        refused(name, command, "device file read outside the user-setting mode");
        return;
    }
    std::shared_ptr<const Bytes> content;
    if (*folder == kUserDataFolder && *file == kUserDataName) {
        content = userData_.data;
    } else if (auto it = otherFiles_.find(*folder + "/" + *file); it != otherFiles_.end()) {
        content = it->second.data;
    } else {
        refused(name, command, "read of " + *folder + "/" + *file + ", which the display does not have");
        return;
    }
    recognised(name, command);
    transfer_ = Transfer{std::move(content)};
    sendNextBlock(out);
}

void DisplayModel::sendNextBlock(Bytes &out)
{
    Transfer &t = *transfer_;
    std::size_t n = std::min(options_.blockSize, t.data->size() - t.sent);
    t.lastSent = t.sent + n == t.data->size();
    std::size_t head = out.size();
    append(out, kReadBlockHead);
    if (options_.badBlockHeader && t.blocks == 0)
        out[head + 2] = 0x31;
    out.push_back(t.lastSent ? kLastBlock : kMoreBlocks);
    out.push_back(std::uint8_t(n));
    out.push_back(std::uint8_t(n >> 8));
    auto from = t.data->begin() + static_cast<std::ptrdiff_t>(t.sent);
    out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(n));
    t.sent += n;
    ++t.blocks;
}

void DisplayModel::handleOversize(const ReaderUnit &unit, Bytes &out)
{
    View head(unit.bytes, unit.size);
    std::string length = std::to_string(unit.length);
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
    userSettingMode_ = false;
    ++restarts_;
    transfer_.reset();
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
    if (log_.size() == kLogLines) {
        // Nobody is reading the log: keep the newer half.
        log_.erase(log_.begin(), log_.begin() + kLogLines / 2);
        droppedLogLines_ += kLogLines / 2;
    }
    if (wireLength > kLoggedBytes || wireLength > bytes.size())
        name += ", " + std::to_string(wireLength) + " bytes";
    View logged = bytes.first(std::min(bytes.size(), kLoggedBytes));
    log_.push_back({std::move(name), Bytes(logged.begin(), logged.end())});
}

void DisplayModel::error(std::string words)
{
    ++errorCount_;
    errors_.push_back(std::move(words));
    if (errors_.size() > kErrors)
        errors_.pop_front();
}

std::vector<CommandLogLine> DisplayModel::takeLog()
{
    std::vector<CommandLogLine> lines;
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
    if (previewKey_) {
        if (const StoredPicture *picture = pictures_.find(*previewKey_))
            screen.picture = picture->png;
    }
    if (!screen.picture)
        screen.lines = text_.lines();
    return screen;
}

std::string DisplayModel::snapshotJson() const
{
    Json json;
    json.beginObject();
    json.key("model");
    json.value(options_.model);
    json.key("firmware");
    json.value(options_.firmware);
    json.key("serial");
    json.value(options_.serial);
    json.key("language");
    json.value(options_.language);
    json.key("user_setting_mode");
    json.value(userSettingMode_);
    json.key("restarting");
    json.value(restarting());

    json.key("memory_switches");
    json.beginObject();
    for (const auto &[number, bits] : switches_) {
        json.key(std::to_string(number));
        json.value(memorySwitchText(bits));
    }
    json.endObject();

    json.key("images");
    json.beginObject();
    for (const auto &[key, picture] : pictures_.pictures()) {
        json.key(keyText(key));
        pictureJson(json, picture);
    }
    json.endObject();
    json.key("memory_used");
    json.value(std::uint64_t(pictures_.used()));
    json.key("memory_limit");
    json.value(std::uint64_t(pictures_.limit()));

    json.key("slideshow");
    json.beginObject();
    json.key("running");
    json.value(slideshowRunning_);
    json.key("interval");
    json.value(std::uint64_t(slideshowInterval_));
    json.key("images");
    json.beginArray();
    for (const auto &[key, picture] : pictures_.pictures())
        if (isDigitKey(key))
            json.value(keyText(key));
    json.endArray();
    json.key("k1");
    json.value(std::uint64_t(slideshowK1_));
    json.key("k2");
    json.beginArray();
    json.value(std::uint64_t(slideshowK2_[0]));
    json.value(std::uint64_t(slideshowK2_[1]));
    json.endArray();
    json.key("k5");
    json.value(slideshowK5_);
    json.endObject();

    json.key("frame");
    if (const StoredPicture *frame = pictures_.find(kFrameKey))
        pictureJson(json, *frame);
    else
        json.null();

    json.key("text");
    std::string text;
    for (const std::string &line : text_.lines())
        text += (text.empty() ? "" : "\n") + line;
    json.value(text);
    json.key("preview");
    if (previewKey_)
        json.value(keyText(*previewKey_));
    else
        json.null();
    json.key("settings_page");
    if (settingsPage_)
        json.value(std::uint64_t(*settingsPage_));
    else
        json.null();
    json.key("text_colour");
    json.value(colourText(textColour_));
    json.key("background_colours");
    json.beginObject();
    for (const auto &[n, rgb] : backgroundColours_) {
        json.key(std::to_string(n));
        json.value(colourText(rgb));
    }
    json.endObject();
    json.key("controls");
    json.beginObject();
    json.key("m1");
    json.value(controlM1_);
    json.key("m2");
    json.value(controlM2_);
    json.key("m3");
    json.value(controlM3_);
    json.endObject();
    json.key("placements");
    json.beginArray();
    for (const Placement &p : placements_) {
        json.beginObject();
        json.key("key");
        json.value(keyText(p.key));
        json.key("a");
        json.value(std::uint64_t(p.a));
        json.key("b");
        json.value(std::uint64_t(p.b));
        json.key("c");
        json.value(std::uint64_t(p.c));
        json.key("d");
        json.value(std::uint64_t(p.d));
        json.key("e");
        json.value(std::uint64_t(p.e));
        json.endObject();
    }
    json.endArray();
    json.key("cleared_area");
    if (clearedArea_)
        json.value(std::uint64_t(*clearedArea_));
    else
        json.null();
    json.key("self_tests");
    json.value(selfTests_);

    json.key("userdata_size");
    json.value(std::uint64_t(userData_.data->size()));
    json.key("userdata_sha256");
    json.value(userData_.sha256);
    json.key("files");
    json.beginObject();
    for (const auto &[path, file] : otherFiles_) {
        json.key(path);
        json.beginObject();
        json.key("size");
        json.value(std::uint64_t(file.data->size()));
        json.key("sha256");
        json.value(file.sha256);
        json.endObject();
    }
    json.endObject();
    json.key("transfer");
    if (transfer_) {
        json.beginObject();
        json.key("size");
        json.value(std::uint64_t(transfer_->data->size()));
        json.key("sent");
        json.value(std::uint64_t(transfer_->sent));
        json.key("blocks");
        json.value(std::uint64_t(transfer_->blocks));
        json.endObject();
    } else {
        json.null();
    }

    json.key("restarts");
    json.value(restarts_);
    json.key("commands");
    json.value(commands_);
    json.key("unrecognised");
    json.value(unrecognised_);
    json.key("error_count");
    json.value(errorCount_);
    json.key("errors");
    json.beginArray();
    for (const std::string &words : errors_)
        json.value(words);
    json.endArray();
    json.endObject();
    return json.text;
}

} // namespace qvr::sim
