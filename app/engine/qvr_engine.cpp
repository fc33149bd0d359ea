/*
 * Builds the display's commands, one method per operation, and passes each to sendCommand or
 * sendRaw. These either hand it to the engine base (Transact, with a reply parser where one
 * applies, or SendBytes for bare bytes) or, while collect mode is on, append its bytes to
 * collected_. Read methods return early in collect mode, since nothing is answered then, so their
 * outputs stay unfilled. Collected bytes are taken with GetCollectedCommands and later replayed
 * with SendCommandBytes. That method walks them command by command to find those the display
 * answers, and waits for each reply before sending more. DisplayText, SetSlideshowFlagK5 and the
 * replay always send, whatever the mode.
 */
#include "app/engine/qvr_engine.h"

#include "app/engine/display_commands.h"
#include "app/engine/display_parsers.h"
#include "app/engine/result_codes.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace qvr::app {

namespace {

// Kinds of the display command builder.
constexpr std::uint8_t kKindB = 0; // US ( B: information, current settings
constexpr std::uint8_t kKindE = 1; // US ( E: user-setting mode, memory switches
constexpr std::uint8_t kKindG = 2; // US ( G
constexpr std::uint8_t kKindH = 3; // US ( H
constexpr std::uint8_t kKindK = 4; // US ( K: slideshow
constexpr std::uint8_t kKindL = 5; // US 8 L: stored pictures
constexpr std::uint8_t kKindM = 6; // US ( M
constexpr std::uint8_t kKindI = 7; // US 8 I: device files

// These are the reply kinds given to the parsers through SetKind. kModeEnter and kFileWrite also
// let replyOf recognise the recorded commands that get answered, by the byte after the length
// field.
constexpr std::uint8_t kModeEnter = 0x01;     // user-setting reply kinds
constexpr std::uint8_t kSwitchRead = 0x04;
constexpr std::uint8_t kFileWrite = 0x33;     // file reply kinds
constexpr std::uint8_t kFileRead = 0x34;
constexpr std::uint8_t kFileParameter = 0x30; // the file replies' parameter byte m

// These three do not follow SetTimeout. The replay ones apply to each part sent by
// SendCommandBytes: the long one when the part holds a file command.
constexpr int kFixedTimeoutMs = 5000;
constexpr int kReplayTimeoutMs = 1000;
constexpr int kReplayFileTimeoutMs = 60000;

// Bits per memory switch. A MemorySwitchRecord holds the switch number at index 0 and the bits at
// 1 to 8.
constexpr std::size_t kSwitchBits = 8;

using ByteIterator = ByteVector::const_iterator;

bool startsWith(ByteIterator begin, ByteIterator end, std::initializer_list<std::uint8_t> prefix)
{
    // True when at least prefix.size() bytes remain and they match. The length check keeps
    // std::equal inside the range.
    return static_cast<std::size_t>(end - begin) >= prefix.size() && std::equal(prefix.begin(), prefix.end(), begin);
}

/* Length of the command at begin as collect mode records them (the raw commands, US ( with a
 * 2-byte length, US 8 with a 4-byte length); 0 when the bytes there are no whole command. */
std::size_t recordedCommandLength(ByteIterator begin, ByteIterator end)
{
    const auto size = static_cast<std::size_t>(end - begin);
    if (startsWith(begin, end, {0x0C}))
        return 1;
    if (startsWith(begin, end, {0x1B, 0x40}) || startsWith(begin, end, {0x1F, 0x40}))
        return 2;
    std::size_t header = 0;
    std::uint64_t length = 0;
    if (startsWith(begin, end, {0x1F, 0x28}) && size >= 5) {
        header = 5;
        // The length is little-endian and follows the byte after US (. For example, bytes 1F 28 45
        // 03 00 give length 3 and a command of 5 + 3 = 8 bytes.
        length = begin[3] | std::uint64_t{begin[4]} << 8;
    } else if (startsWith(begin, end, {0x1F, 0x38}) && size >= 7) {
        header = 7;
        for (int i = 0; i < 4; ++i)
            length |= std::uint64_t{begin[3 + i]} << (8 * i);
    } else {
        return 0;
    }
    // A zero length, or a command running past end, counts as no whole command, which stops both
    // replay walks. The sum is done in 64 bits, so a 4-byte length cannot wrap it.
    return length == 0 || header + length > size ? 0 : static_cast<std::size_t>(header + length);
}

/* The reply the display gives to a recorded command. The program records writes; of those,
 * entering the user-setting mode and writing a device file are answered. */
enum class ReplayReply { None, ModeEntered, FileWritten };

ReplayReply replyOf(ByteIterator command, std::size_t length)
{
    if (length >= 6 && startsWith(command, command + 6, {0x1F, 0x28, 0x45}) && command[5] == kModeEnter)
        return ReplayReply::ModeEntered;
    if (length >= 8 && startsWith(command, command + 8, {0x1F, 0x38, 0x49}) && command[7] == kFileWrite)
        return ReplayReply::FileWritten;
    return ReplayReply::None;
}

/* Send time-out of replayed bytes: long when they hold a file transfer. */
int replayTimeoutMs(ByteIterator begin, ByteIterator end)
{
    // Walks whole commands from begin. The first file command found gives the long time-out. Bytes
    // that are no whole command end the walk with the short one.
    for (auto at = begin; at != end;) {
        if (startsWith(at, end, {0x1F, 0x38, 0x49}))
            return kReplayFileTimeoutMs;
        const std::size_t length = recordedCommandLength(at, end);
        if (length == 0)
            break;
        at += static_cast<std::ptrdiff_t>(length);
    }
    return kReplayTimeoutMs;
}

void appendText(ByteVector &out, const std::string &text)
{
    out.insert(out.end(), text.begin(), text.end());
}

} // namespace

int CQVREngine::sendRaw(const ByteVector &bytes, int timeoutMs)
{
    // In collect mode the bytes are only appended and reported as sent, and timeoutMs goes unused.
    if (collect_) {
        collected_.insert(collected_.end(), bytes.begin(), bytes.end());
        return kResultOk;
    }
    return SendBytes(bytes, timeoutMs);
}

int CQVREngine::sendCommand(std::uint8_t kind, std::uint8_t function, const ByteVector &data,
                            IParser *parser, int timeoutMs)
{
    CQVCommand command;
    command.Build(kind, function, &data);
    // The built bytes are recorded instead of sent, so the parser is never fed here. Read methods
    // therefore get no reply data in collect mode.
    if (collect_) {
        ByteVector bytes;
        if (command.GetBytes(bytes) != kResultOk)
            return kResultInvalid;
        collected_.insert(collected_.end(), bytes.begin(), bytes.end());
        return kResultOk;
    }
    // A failed build leaves the command empty: the transaction refuses it with -5000.
    return Transact(&command, parser, timeoutMs);
}

int CQVREngine::ClearScreen() { return sendRaw({0x0C}, replyTimeoutMs_); }

int CQVREngine::InitializeDisplay() { return sendRaw({0x1B, 0x40}, kFixedTimeoutMs); }

int CQVREngine::ExecuteSelfTest() { return sendRaw({0x1F, 0x40}, kFixedTimeoutMs); }

int CQVREngine::GetDisplayInformation(std::uint8_t type, char *out, std::size_t capacity)
{
    if (out == nullptr || capacity == 0)
        return kResultInvalid;
    // Only the first min(capacity, 4) bytes are zeroed, so a failure or collect mode still leaves
    // a terminator at out[0].
    std::memset(out, 0, std::min<std::size_t>(capacity, 4));
    CQVParserInformation parser;
    parser.SetKind(type);
    int result = sendCommand(kKindB, 0x30, {type}, &parser, replyTimeoutMs_);
    if (result != kResultOk || collect_)
        return result;
    ByteVector text;
    parser.GetData(text); // an empty text leaves the zeroed buffer as it is
    // Cut to the caller's buffer, always leaving room for the terminator.
    std::size_t length = std::min(text.size(), capacity - 1);
    // With capacity 256 and a 300-byte reply, 255 bytes are copied and out[255] ends the text.
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
    return kResultOk;
}

int CQVREngine::ShowCurrentSettings(std::uint8_t step)
{
    return sendCommand(kKindB, 0x31, {step}, nullptr, kFixedTimeoutMs);
}

int CQVREngine::SetUserSettingMode(bool enter)
{
    // Leaving the mode never awaits a reply. Entering it waits for the user-setting reply only
    // while waitForReply_ is set.
    if (!enter)
        return sendCommand(kKindE, 0x02, {0x4F, 0x55, 0x54}, nullptr, replyTimeoutMs_);
    CQVParserUserSettings parser;
    parser.SetKind(kModeEnter);
    return sendCommand(kKindE, 0x01, {0x49, 0x4E}, waitForReply_ ? &parser : nullptr,
                       replyTimeoutMs_);
}

int CQVREngine::SetMemorySwitches(const std::vector<MemorySwitchRecord> &records)
{
    ByteVector data;
    // Each record takes nine bytes: its number, then bits 8 down to 1.
    data.reserve(records.size() * 9);
    for (const MemorySwitchRecord &record : records) {
        data.push_back(record[0]);
        for (std::size_t bit = kSwitchBits; bit >= 1; --bit)
            data.push_back(record[bit]); // most significant bit first
    }
    return sendCommand(kKindE, 0x03, data, nullptr, kFixedTimeoutMs);
}

int CQVREngine::GetMemorySwitch(MemorySwitchRecord &record)
{
    CQVParserUserSettings parser;
    parser.SetKind(kSwitchRead);
    // Only record[0], the switch number, is sent; bits 1 to 8 are filled from the reply.
    int result = sendCommand(kKindE, 0x04, {record[0]}, &parser, replyTimeoutMs_);
    if (result != kResultOk || collect_)
        return result;
    ByteVector bits;
    parser.GetData(bits);
    // Exactly eight bit characters, or the record is left alone.
    if (bits.size() != kSwitchBits ||
        !std::all_of(bits.begin(), bits.end(), [](std::uint8_t c) { return c == '0' || c == '1'; }))
        return kResultNotReply;
    // For example, a reply of '1' followed by seven '0' sets record[8] to '1' and record[1] to
    // record[7] to '0'.
    for (std::size_t i = 0; i < kSwitchBits; ++i)
        record[i + 1] = bits[kSwitchBits - 1 - i]; // the wire sends bit 8 first
    return kResultOk;
}

int CQVREngine::SetTextColor(const Rgb &rgb)
{
    return sendCommand(kKindG, 0x23, {0x00, rgb[0], rgb[1], rgb[2]}, nullptr, kFixedTimeoutMs);
}

int CQVREngine::SetBackgroundColor(std::uint8_t n, const Rgb &rgb)
{
    return sendCommand(kKindH, 0x23, {0x00, rgb[0], rgb[1], rgb[2], n}, nullptr, kFixedTimeoutMs);
}

int CQVREngine::ExecuteControlM1() { return sendCommand(kKindM, 0x01, {0x01}, nullptr, replyTimeoutMs_); }

int CQVREngine::ExecuteControlM2() { return sendCommand(kKindM, 0x02, {0x01}, nullptr, replyTimeoutMs_); }

int CQVREngine::SetControlM3(bool on)
{
    return sendCommand(kKindM, 0x03, {std::uint8_t(on ? 1 : 0)}, nullptr, kFixedTimeoutMs);
}

int CQVREngine::SetSlideshowValueK1(std::uint8_t n)
{
    return sendCommand(kKindK, 0x01, {n}, nullptr, kFixedTimeoutMs);
}

int CQVREngine::SetSlideshowRangeK2(std::uint8_t a, std::uint8_t b)
{
    return sendCommand(kKindK, 0x02, {a, 0x00, b, 0x00}, nullptr, kFixedTimeoutMs);
}

int CQVREngine::SetSlideshowRunning(bool run)
{
    return sendCommand(kKindK, 0x03, {std::uint8_t(run ? 1 : 0)}, nullptr, kFixedTimeoutMs);
}

int CQVREngine::SetSlideshowInterval(std::uint8_t n)
{
    // n * 5 is computed in int and then clamped: n = 0 sends 1, n = 10 sends 50, and n = 51 or
    // more sends 255.
    int value = std::clamp(n * 5, 1, 255);
    return sendCommand(kKindK, 0x04, {static_cast<std::uint8_t>(value)}, nullptr, kFixedTimeoutMs);
}

int CQVREngine::SetSlideshowFlagK5(bool on)
{
    // Always sent, also in collect mode.
    CQVCommand command;
    // Built and sent directly rather than through sendCommand, and with no parser, so no reply is
    // awaited.
    ByteVector data = {std::uint8_t(on ? 1 : 0)};
    command.Build(kKindK, 0x05, &data);
    return Transact(&command, nullptr, kFixedTimeoutMs);
}

int CQVREngine::DeleteAllNvImages()
{
    return sendCommand(kKindL, 0xA5, {0x44, 0x4C, 0x54, 0x41}, nullptr, kFixedTimeoutMs);
}

int CQVREngine::DeleteNvImage(const ImageKey &key)
{
    return sendCommand(kKindL, 0x42, {key[0], key[1]}, nullptr, kFixedTimeoutMs);
}

int CQVREngine::DeleteAllSlideshowImages()
{
    return sendCommand(kKindL, 0xA5, {0x44, 0x4C, 0x54, 0x00}, nullptr, kFixedTimeoutMs);
}

// Uses the same key that RegisterBackgroundFrame registers under.
int CQVREngine::DeleteBackgroundFrame() { return DeleteNvImage(kBackgroundFrameKey); }

int CQVREngine::RegisterNvImage(const ImageKey &key, const ByteVector &image)
{
    // An empty image is refused before anything is sent or collected. The payload is the two key
    // bytes, then the image.
    if (image.empty())
        return kResultInvalid;
    ByteVector data;
    data.reserve(2 + image.size());
    data.push_back(key[0]);
    data.push_back(key[1]);
    data.insert(data.end(), image.begin(), image.end());
    return sendCommand(kKindL, 0x4A, data, nullptr, replyTimeoutMs_);
}

int CQVREngine::RegisterSlideshowImage(std::uint8_t index, const ByteVector &image)
{
    // The first two decimal digits of the index, a single digit after a leading '0'.
    std::string digits = std::to_string(index);
    // Index 7 gives "07", 42 gives "42", and 123 gives "12", since only the first two digits are
    // used.
    if (digits.size() == 1)
        digits.insert(digits.begin(), '0');
    ImageKey key = {static_cast<std::uint8_t>(digits[0]), static_cast<std::uint8_t>(digits[1])};
    return RegisterNvImage(key, image);
}

int CQVREngine::RegisterBackgroundFrame(const ByteVector &image)
{
    return RegisterNvImage(kBackgroundFrameKey, image);
}

int CQVREngine::PlaceNvImage(const ImageKey &key, std::uint16_t a, std::uint16_t b, std::uint8_t c,
                             std::uint16_t d, std::uint16_t e)
{
    // Each 16-bit value goes low byte first: a = 0x0140 is sent as 40 01.
    auto lo = [](std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
    auto hi = [](std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); };
    return sendCommand(kKindL, 0x4B, {key[0], key[1], lo(a), hi(a), lo(b), hi(b), c, lo(d), hi(d), lo(e), hi(e)},
                       nullptr, kFixedTimeoutMs);
}

int CQVREngine::PreviewNvImages(std::uint8_t step)
{
    return sendCommand(kKindL, 0x48, {0x4B, 0x43, step}, nullptr, kFixedTimeoutMs);
}

int CQVREngine::ClearNvArea(std::uint8_t n)
{
    return sendCommand(kKindL, 0x7F, {n, 0x43, 0x4C, 0x52}, nullptr, kFixedTimeoutMs);
}

int CQVREngine::WriteDeviceFile(const std::string &folder, const std::string &name,
                                const ByteVector &data)
{
    // A zero byte inside a name would end it early on the wire; the length field is 32 bits.
    if (folder.find('\0') != std::string::npos || name.find('\0') != std::string::npos ||
        data.size() > std::numeric_limits<std::uint32_t>::max() - folder.size() - name.size() - 16)
        return kResultInvalid;
    // The payload is: two zero bytes, the folder, a zero, the name, a zero, the data length as 4
    // bytes low byte first, then the data.
    ByteVector payload = {0x00, 0x00};
    appendText(payload, folder);
    payload.push_back(0x00);
    appendText(payload, name);
    payload.push_back(0x00);
    auto length = static_cast<std::uint32_t>(data.size());
    // For example, a data size of 0x012345 is sent as 45 23 01 00.
    for (int shift = 0; shift < 32; shift += 8)
        payload.push_back(static_cast<std::uint8_t>(length >> shift));
    payload.insert(payload.end(), data.begin(), data.end());

    CQVDeviceInfoParser parser;
    parser.SetKind(kFileWrite);
    parser.SetParameter(kFileParameter);
    // Without waitForReply_ the write goes out with no parser, so no write reply is awaited.
    return sendCommand(kKindI, 0x33, payload, waitForReply_ ? &parser : nullptr, replyTimeoutMs_);
}

int CQVREngine::ReadDeviceFile(const std::string &folder, const std::string &name,
                               std::uint8_t *buffer, std::uint32_t capacity, std::uint32_t *size)
{
    // buffer may be null only with capacity 0. That combination still reports the file size
    // through *size.
    if (size == nullptr || (buffer == nullptr && capacity != 0) || folder.find('\0') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return kResultInvalid;
    ByteVector payload = {0x00, 0x00, 0x00};
    appendText(payload, folder);
    payload.push_back(0x00);
    appendText(payload, name);
    payload.push_back(0x00);

    // The parser accumulates the blocks and refuses (so the transfer is cancelled with CAN) once
    // they would grow past kMaxDeviceFileSize.
    CQVDeviceInfoParser parser;
    parser.SetKind(kFileRead);
    parser.SetParameter(kFileParameter);
    int result = sendCommand(kKindI, 0x34, payload, &parser, replyTimeoutMs_);
    if (result != kResultOk || collect_)
        return result;
    ByteVector file;
    parser.GetData(file);
    *size = static_cast<std::uint32_t>(file.size());
    // *size is set before this check, so a caller given kResultBufferSmall learns the size to
    // allocate and can ask again.
    if (file.size() > capacity)
        return kResultBufferSmall;
    // An empty file copies nothing, so a null buffer with capacity 0 is accepted here.
    if (!file.empty())
        std::memcpy(buffer, file.data(), file.size());
    return kResultOk;
}

int CQVREngine::DisplayText(const std::string &text, bool newline)
{
    // Never collected.
    int result = kResultOk;
    // An empty text sends nothing, and a failed text send skips the CR LF. With neither text nor
    // newline, the call returns kResultOk without sending anything.
    if (!text.empty()) {
        result = SendBytes(ByteVector(text.begin(), text.end()), kFixedTimeoutMs);
        if (result != kResultOk)
            return result;
    }
    if (newline)
        result = SendBytes({0x0D, 0x0A}, kFixedTimeoutMs);
    return result;
}

void CQVREngine::SetCollectMode(bool on)
{
    // Turning the mode on and turning it off both discard what is already collected. Take the
    // bytes with GetCollectedCommands before switching the mode off.
    collect_ = on;
    collected_.clear();
}

bool CQVREngine::GetCollectedCommands(std::uint8_t *buffer, std::uint32_t capacity, std::uint32_t *size)
{
    // *size reports the collected count, capped at the 32-bit maximum, even when the call then
    // returns false.
    if (size != nullptr)
        *size = static_cast<std::uint32_t>(std::min<std::size_t>(collected_.size(),
                                                                 std::numeric_limits<std::uint32_t>::max()));
    if (collected_.empty())
        return false;
    // A null buffer makes this a size query: it returns true and keeps the bytes.
    if (buffer == nullptr)
        return true;
    if (collected_.size() > capacity)
        return false; // never past the caller's buffer; the bytes stay collected
    std::memcpy(buffer, collected_.data(), collected_.size());
    // Only a full copy empties the buffer, so later collecting does not repeat these bytes.
    collected_.clear();
    return true;
}

int CQVREngine::SendCommandBytes(const ByteVector &bytes)
{
    // Never collected: this replays bytes collected earlier.
    if (bytes.empty())
        return kResultInvalid;
    // Without waitForReply_ all the bytes go out in one send, with no replies read.
    if (!waitForReply_)
        return SendBytes(bytes, replayTimeoutMs(bytes.begin(), bytes.end()));
    // The bytes go out in parts, each ending with a command the display answers; its reply is
    // awaited before the next part. Bytes that are no whole command end the split: they go out as
    // the last part.
    auto partStart = bytes.begin();
    auto at = bytes.begin();
    while (at != bytes.end()) {
        const std::size_t length = recordedCommandLength(at, bytes.end());
        if (length == 0)
            break;
        const ReplayReply reply = replyOf(at, length);
        at += static_cast<std::ptrdiff_t>(length);
        if (reply == ReplayReply::None)
            continue;
        // A part runs from partStart through the answered command. For example, a clear-screen
        // byte followed by a user-setting enter command goes out as one part, and the mode reply
        // is read before anything else is sent.
        int result = SendBytes(ByteVector(partStart, at), replayTimeoutMs(partStart, at));
        if (result != kResultOk)
            return result;
        partStart = at;
        if (reply == ReplayReply::ModeEntered) {
            CQVParserUserSettings parser;
            parser.SetKind(kModeEnter);
            // Transact with no command only receives: it parses the reply that the part just sent
            // provokes.
            result = Transact(nullptr, &parser, kReplayTimeoutMs);
        } else {
            CQVDeviceInfoParser parser;
            parser.SetKind(kFileWrite);
            parser.SetParameter(kFileParameter);
            result = Transact(nullptr, &parser, kReplayFileTimeoutMs);
        }
        if (result != kResultOk)
            return result;
    }
    // When the bytes end right after an answered command, nothing is left to send.
    if (partStart == bytes.end())
        return kResultOk;
    return SendBytes(ByteVector(partStart, bytes.end()), replayTimeoutMs(partStart, bytes.end()));
}

// -1 restores the 5000 ms default. Any other value, zero included, is stored as given and applies
// to every call that uses replyTimeoutMs_.
void CQVREngine::SetTimeout(int ms) { replyTimeoutMs_ = ms == -1 ? kDefaultTimeoutMs : ms; }

// This affects SetUserSettingMode, WriteDeviceFile and SendCommandBytes. Reads always pass their
// parser.
void CQVREngine::SetWaitForReply(bool on) { waitForReply_ = on; }

} // namespace qvr::app
