// The display role of the virtual display, driven in-process with raw command bytes.
#include "sim/display/display_model.h"
#include "sim/display/display_sha256.h"

#include <picojson.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using namespace qvr::sim;
using namespace std::chrono_literals;

Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

/* US ( x pL pH function data */
Bytes shortCommand(std::uint8_t kind, std::uint8_t function, const Bytes &data = {})
{
    // The declared length counts the function byte as well as the data, so information('C') has
    // length 2 and becomes 1F 28 42 02 00 30 43.
    std::size_t length = data.size() + 1;
    // The length goes out low byte first in two bytes, so data of up to 65534 bytes fits; longer
    // data would lose its high bits.
    return Bytes{0x1F, 0x28, kind, std::uint8_t(length), std::uint8_t(length >> 8), function} + data;
}

/* US 8 x p1 p2 p3 p4 body */
Bytes longCommand(std::uint8_t kind, const Bytes &body)
{
    // The long frame's four length bytes count only the body, with no function byte added, unlike
    // shortCommand.
    std::size_t n = body.size();
    // The length is little-endian over four bytes, e.g. a 300-byte body gives 2C 01 00 00 after
    // the kind byte.
    return Bytes{0x1F, 0x38, kind, std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n >> 16), std::uint8_t(n >> 24)} +
           body;
}

// The body is 0x30, the function, then the data; registerImage("AB", png()) has a body of 2 + 2 +
// 64 = 68 bytes and a 75-byte command.
Bytes pictureCommand(std::uint8_t function, const Bytes &data) { return longCommand(0x4C, Bytes{0x30, function} + data); }

// The key is sent as bare bytes straight before the picture, with no separator, so the tests
// always use two-byte keys.
Bytes registerImage(std::string_view key, const Bytes &png) { return pictureCommand(0x4A, text(key) + png); }

// One data byte carries the type character; the replies checked in AnswersEveryInformationType
// follow kInfoHead, the text and kEnd.
Bytes information(char type) { return shortCommand(0x42, 0x30, {std::uint8_t(type)}); }

const Bytes kEnterMode = shortCommand(0x45, 0x01, text("IN"));
const Bytes kLeaveMode = shortCommand(0x45, 0x02, text("OUT"));
// kDeleteAll and kDeleteSlideshow differ only in their last data byte; DeletesByKeyClass pins down
// which keys each removes.
const Bytes kDeleteAll = pictureCommand(0xA5, {0x44, 0x4C, 0x54, 0x41});
const Bytes kDeleteSlideshow = pictureCommand(0xA5, {0x44, 0x4C, 0x54, 0x00});

// The switch number travels as a raw byte, so readSwitch(5) sends 0x05, not the character '5'.
Bytes readSwitch(std::uint8_t number) { return shortCommand(0x45, 0x04, {number}); }

Bytes readUserData()
{
    // Three zero bytes follow 0x34, then the folder and file names, each ended by a NUL;
    // KeepsOtherDeviceFilesApartFromTheUserData reads another file with the same layout.
    return longCommand(0x49, Bytes{0x34, 0, 0, 0} + text("Display") + Bytes{0} + text("_USERDATA.dat") + Bytes{0});
}

Bytes writeFile(std::string_view folder, std::string_view name, const Bytes &data, std::size_t declared)
{
    // The declared size is kept apart from data.size() so a test can send a length that disagrees
    // with the bytes, as AnswersAFailedWriteAndKeepsTheOldFile does with 5 bytes declared as 6.
    Bytes size{std::uint8_t(declared), std::uint8_t(declared >> 8), std::uint8_t(declared >> 16),
               std::uint8_t(declared >> 24)};
    // Only two zero bytes follow 0x33 here, against three after 0x34 in the read request; the size
    // goes little-endian between the name's NUL and the data.
    return longCommand(0x49, Bytes{0x33, 0, 0} + text(folder) + Bytes{0} + text(name) + Bytes{0} + size + data);
}

/* Signature, an IHDR chunk with the pixel size, then filler up to `size` bytes. */
Bytes png(std::uint32_t width, std::uint32_t height, std::size_t size = 64)
{
    // The eight-byte PNG signature is followed by the IHDR chunk length 13 and its type, so width
    // and height land at bytes 16 to 23.
    Bytes data{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // Width, then height, go out big-endian as PNG requires; png(320, 240) puts 00 00 01 40 and
    // then 00 00 00 F0.
    for (std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            data.push_back(std::uint8_t(v >> shift));
    // These fill the last five IHDR fields and the four bytes in the CRC position, bringing the
    // header to 33 bytes.
    data.insert(data.end(), {8, 6, 0, 0, 0, 0x12, 0x34, 0x56, 0x78});
    // The filler pads up to the requested size; a size below 33 leaves the 33-byte header
    // unpadded, so the result is never shorter than that.
    for (std::size_t i = 0; data.size() < size; ++i)
        data.push_back(std::uint8_t(i * 7));
    return data;
}

// The bytes are deterministic and vary from one position to the next, so comparisons catch
// misplaced or reordered blocks; byte i is (13i + 5) mod 256.
Bytes pattern(std::size_t size)
{
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = std::uint8_t(i * 13 + 5);
    return data;
}

// Each test holds one DisplayModel in options, display and now; send and advance both drive it
// with the fixture's simulated clock.
class Display : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The small limits keep the cases short: 40 bytes of user data in blocks of 16 make two
        // full blocks and one of 8.
        options.memoryLimit = 1000;
        options.blockSize = 16;
        options.userData = pattern(40);
        options.restartWindow = 500ms;
        options.commandTimeout = 200ms;
        start();
    }

    // This rebuilds the model from the current options, so a test edits options and then calls
    // start() again; loops also call it to begin each case from a fresh model.
    void start()
    {
        std::string error;
        display = DisplayModel::create(options, error);
        ASSERT_TRUE(display) << error;
    }

    // Input is stamped with the current simulated time, and the bytes returned are whatever the
    // model writes back while handling it.
    Bytes send(const Bytes &bytes)
    {
        Bytes out;
        display->receive(now, bytes.data(), bytes.size(), out);
        return out;
    }

    // Only advance moves the clock, and tick is what lets time-based work happen, such as ending a
    // restart window or dropping a stalled command.
    Bytes advance(std::chrono::milliseconds span)
    {
        now += span;
        Bytes out;
        display->tick(now, out);
        return out;
    }

    // On a parse error this records a test failure and hands back an empty object rather than
    // throwing.
    picojson::object state() const
    {
        picojson::value value;
        std::string error = picojson::parse(value, display->snapshotJson());
        EXPECT_TRUE(error.empty()) << error;
        return value.is<picojson::object>() ? value.get<picojson::object>() : picojson::object{};
    }

    std::vector<std::string> logNames()
    {
        std::vector<std::string> names;
        for (const CommandLogLine &line : display->takeLog())
            names.push_back(line.name);
        return names;
    }

    std::string switchText(int number) const
    {
        // Switches are keyed in the snapshot by their decimal number as text, and each value is an
        // eight-character bit string.
        return state().at("memory_switches").get<picojson::object>().at(std::to_string(number)).get<std::string>();
    }

    std::vector<std::string> imageKeys() const
    {
        std::vector<std::string> keys;
        picojson::object snapshot = state();
        // picojson::object is an ordered std::map, so the keys come back sorted by byte value; the
        // expected lists in the tests follow that order.
        for (const auto &entry : snapshot.at("images").get<picojson::object>())
            keys.push_back(entry.first);
        return keys;
    }

    DisplayOptions options;
    std::unique_ptr<DisplayModel> display;
    // The clock is a value owned by the fixture, starting an hour past the epoch and moving only
    // through advance.
    SimClock::time_point now = SimClock::time_point{} + 1h;
};

// Every reply starts with a four-byte head and ends with kEnd; kModeReply is the complete answer
// to kEnterMode.
const Bytes kInfoHead{0x57, 0x20, 0x30, 0x1F};
const Bytes kModeReply{0x57, 0x23, 0x30, 0x1F, 0x00};
const Bytes kSwitchHead{0x57, 0x24, 0x30, 0x1F};
const Bytes kEnd{0x00};

/* The head of one block of a device file read: status 41 more, 40 last; the block's length. */
Bytes blockHead(std::uint8_t status, std::uint16_t length)
{
    // The block length is two bytes, low first, so a 16-byte block carries 10 00.
    return Bytes{0x75, 0x23, 0x30, 0x1F, status, std::uint8_t(length), std::uint8_t(length >> 8)};
}

TEST(DisplaySha256, KnownDigests)
{
    // These are the standard SHA-256 vectors; the 56-byte message needs a second padding block,
    // and the 1000-byte one spans many 64-byte blocks.
    struct Case {
        std::string message;
        const char *digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sha256Hex(reinterpret_cast<const std::uint8_t *>(c.message.data()), c.message.size()), c.digest)
            << c.message.size() << " bytes";
}

TEST(DisplayOptionsCheck, RefusesOutOfRangeOptions)
{
    struct Case {
        const char *what;
        void (*change)(DisplayOptions &);
    } cases[] = {
        {"block size 0", [](DisplayOptions &o) { o.blockSize = 0; }},
        {"block size 65536", [](DisplayOptions &o) { o.blockSize = 65536; }},
        {"user data over the file limit", [](DisplayOptions &o) { o.deviceFileLimit = 10, o.userData = Bytes(11); }},
        {"pattern over the file limit", [](DisplayOptions &o) { o.deviceFileLimit = 10, o.userDataPatternSize = 11; }},
        {"zero byte in a text", [](DisplayOptions &o) { o.serial = std::string("A\0B", 3); }},
        {"negative restart window", [](DisplayOptions &o) { o.restartWindow = -1ms; }},
    };
    for (const Case &c : cases) {
        // Each case starts from default options, so only the one changed field can cause the
        // refusal.
        DisplayOptions options;
        c.change(options);
        std::string error;
        EXPECT_EQ(DisplayModel::create(options, error), nullptr) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    std::string error;
    // This proves the defaults alone pass the check, so the refusals above come from each change.
    EXPECT_NE(DisplayModel::create(DisplayOptions{}, error), nullptr) << error;
}

TEST_F(Display, AnswersEveryInformationType)
{
    // The extra types are given text here; A, C, D and E are not set, so their expected answers
    // come from the defaults.
    options.otherInformation = {{'$', "dollar"}, {'1', "one"}, {'2', "two"}, {'B', "boot"}};
    start();
    struct Case {
        char type;
        std::string text;
    } cases[] = {{'A', "1.00"}, {'C', "QV-R70"}, {'D', "QVR0000001"}, {'E', "English"},
                 {'$', "dollar"}, {'1', "one"},  {'2', "two"},        {'B', "boot"}};
    for (const Case &c : cases)
        EXPECT_EQ(send(information(c.type)), kInfoHead + text(c.text) + kEnd) << c.type;

    // An unknown type gets no reply at all, yet it is still counted, making nine commands for the
    // eight answered ones plus 'Z'.
    EXPECT_TRUE(send(information('Z')).empty());
    EXPECT_EQ(display->errorCount(), 1u);
    EXPECT_EQ(state().at("commands").get<double>(), 9);
}

TEST_F(Display, SplitsCommandsArrivingInAnyPieces)
{
    // The stream mixes short and long frames, plain text and a 300-byte picture, so short pieces
    // break every kind of frame in the middle.
    Bytes stream = information('C') + kEnterMode + text("HELLO\r\n") + readSwitch(3) +
                   registerImage("AB", png(10, 20, 300)) + Bytes{0x0C} + information('A');
    send(stream);
    // The snapshot after a single delivery is the reference each split delivery must match byte
    // for byte.
    Bytes whole = text(display->snapshotJson());

    // The pieces of 1, 2 and 3 bytes cut inside frame heads and length fields, and 7 and 64 cut
    // inside the picture body.
    for (std::size_t piece : {1u, 2u, 3u, 7u, 64u}) {
        start();
        Bytes replies;
        for (std::size_t offset = 0; offset < stream.size(); offset += piece) {
            Bytes chunk(stream.begin() + offset, stream.begin() + std::min(stream.size(), offset + piece));
            replies = replies + send(chunk);
        }
        // Only the three requests answer; kEnterMode answers with kModeReply, while the text, the
        // picture and 0x0C produce nothing.
        EXPECT_EQ(replies, kInfoHead + text("QV-R70") + kEnd + kModeReply + kSwitchHead + text("00000000") + kEnd +
                               kInfoHead + text("1.00") + kEnd)
            << "pieces of " << piece;
        EXPECT_EQ(text(display->snapshotJson()), whole) << "pieces of " << piece;
    }
}

TEST_F(Display, MemorySwitchRecordsSetClearAndKeepBits)
{
    // Records on the wire: switch number, then bit 8 down to bit 1.
    auto record = [](std::uint8_t number, std::string_view bits) { return Bytes{number} + text(bits); };
    send(kEnterMode);
    // Each record is the number byte plus eight bit characters; '1' sets and '0' clears the bit it
    // stands for.
    send(shortCommand(0x45, 0x03, record(1, "00000001") + record(5, "11111111")));
    EXPECT_EQ(switchText(1), "00000001");
    EXPECT_EQ(switchText(5), "11111111");

    // The two literals join into "22220222"; a '2' keeps the old bit, so switch 5 goes from
    // 11111111 to 11110111.
    send(shortCommand(0x45, 0x03, record(5, "2222022" "2") + record(1, "12222220")));
    EXPECT_EQ(switchText(5), "11110111");
    // "12222220" applied to 00000001 sets bit 8, keeps bits 7 to 2 and clears bit 1, giving
    // 10000000.
    EXPECT_EQ(switchText(1), "10000000");

    EXPECT_EQ(send(readSwitch(5)), kSwitchHead + text("11110111") + kEnd);
    EXPECT_EQ(send(readSwitch(1)), kSwitchHead + text("10000000") + kEnd);
    EXPECT_EQ(display->errorCount(), 0u);
}

TEST_F(Display, RefusesSwitchWritesThatWouldBeWrong)
{
    auto record = [](std::uint8_t number, std::string_view bits) { return Bytes{number} + text(bits); };
    struct Case {
        const char *what;
        bool enter;
        Bytes data;
    } cases[] = {
        {"outside the user-setting mode", false, record(1, "11111111")},
        {"a switch the display lacks", true, record(1, "11111111") + record(99, "11111111")},
        {"a bit character other than 0, 1, 2", true, record(1, "11111111") + record(2, "1111111A")},
        {"a partial record", true, record(1, "11111111") + Bytes{2, '1'}},
    };
    for (const Case &c : cases) {
        start();
        if (c.enter)
            send(kEnterMode);
        send(shortCommand(0x45, 0x03, c.data));
        EXPECT_EQ(switchText(1), "00000000") << c.what;
        EXPECT_EQ(display->errorCount(), 1u) << c.what;
    }
}

TEST_F(Display, AnswersSwitchReadsInEveryModeAndUnknownSwitchesEmpty)
{
    // The seeded value 0x81 reads back as "10000001", with the highest bit printed first.
    options.memorySwitches = {{9, 0x81}};
    start();
    EXPECT_EQ(send(readSwitch(9)), kSwitchHead + text("10000001") + kEnd);
    // An unknown switch still gets the reply head, closed at once by the terminator with no bits,
    // and counts as an error.
    EXPECT_EQ(send(readSwitch(10)), (Bytes{0x57, 0x24, 0x30, 0x1F, 0}));
    EXPECT_EQ(display->errorCount(), 1u);
}

TEST_F(Display, LeavingTheModeRestartsAndIgnoresInputForTheWindow)
{
    send(kEnterMode);
    EXPECT_TRUE(display->userSettingMode());
    send(shortCommand(0x45, 0x03, Bytes{1} + text("00000011")));
    // The rest of the same write is lost to the restart.
    EXPECT_TRUE(send(kLeaveMode + information('C')).empty());
    // The restart starts as soon as the leave command is handled, so the information request in
    // the same write is dropped.
    EXPECT_TRUE(display->restarting());
    EXPECT_TRUE(send(information('C')).empty());

    // With restartWindow at 500 ms, 499 ms still ignores input, and one more millisecond ends the
    // window.
    advance(499ms);
    EXPECT_TRUE(send(information('C')).empty());
    advance(1ms);
    EXPECT_FALSE(display->restarting());
    EXPECT_EQ(send(information('C')), kInfoHead + text("QV-R70") + kEnd);

    auto s = state();
    EXPECT_EQ(s.at("restarts").get<double>(), 1);
    EXPECT_FALSE(s.at("user_setting_mode").get<bool>());
    EXPECT_EQ(switchText(1), "00000011");
    EXPECT_EQ(display->errorCount(), 3u);  // the three ignored requests
}

TEST_F(Display, LeavingOutsideTheModeDoesNotRestart)
{
    // A leave command with no mode entered counts as an error and leaves the restart count at 0.
    send(kLeaveMode);
    EXPECT_FALSE(display->restarting());
    EXPECT_EQ(display->restarts(), 0u);
    EXPECT_EQ(display->errorCount(), 1u);
}

TEST_F(Display, RegistersPngPicturesWithTheirSizeAndDigest)
{
    Bytes picture = png(320, 240, 200);
    send(registerImage("AB", picture));
    auto entry = state().at("images").get<picojson::object>().at("AB").get<picojson::object>();
    EXPECT_EQ(entry.at("size").get<double>(), 200);
    EXPECT_EQ(entry.at("width").get<double>(), 320);
    EXPECT_EQ(entry.at("height").get<double>(), 240);
    EXPECT_EQ(entry.at("sha256").get<std::string>(), sha256Hex(picture.data(), picture.size()));

    Bytes notPng = picture;
    notPng[1] = 'X';
    // Changing the second signature byte makes the data fail the PNG check, so the picture is
    // refused and counted as an error.
    send(registerImage("CD", notPng));
    EXPECT_EQ(imageKeys(), std::vector<std::string>{"AB"});
    EXPECT_EQ(display->errorCount(), 1u);
}

TEST_F(Display, RefusesRegistrationsPastTheMemoryLimit)
{
    send(registerImage("AA", png(1, 1, 600)));
    send(registerImage("BB", png(1, 1, 401)));  // 1001 bytes in all
    EXPECT_EQ(imageKeys(), std::vector<std::string>{"AA"});
    auto names = logNames();
    // The logged size is the whole command: 401 png bytes, 2 key bytes, 0x30 and the function,
    // plus the seven-byte long-frame head, gives 412.
    EXPECT_EQ(names.back(), "register image (refused), 412 bytes");
    EXPECT_NE(display->errors().back().find("free picture memory"), std::string::npos);

    send(registerImage("BB", png(1, 1, 400)));  // exactly the limit
    send(registerImage("AA", png(1, 1, 500)));  // a replaced picture's bytes count as free
    EXPECT_EQ(imageKeys(), (std::vector<std::string>{"AA", "BB"}));
    // AA's 500 and BB's 400 make 900; the replaced 600-byte AA no longer counts.
    EXPECT_EQ(state().at("memory_used").get<double>(), 900);
}

TEST_F(Display, SkipsARegistrationLongerThanAnythingItCouldStore)
{
    options.deviceFileLimit = 100;
    start();
    // Far over the buffering limit: counted off as it arrives, never stored.
    Bytes huge = registerImage("AA", png(1, 1, 5000));
    // The 512-byte pieces make sure no single piece holds the whole command; no piece may draw a
    // reply.
    for (std::size_t offset = 0; offset < huge.size(); offset += 512)
        EXPECT_TRUE(send(Bytes(huge.begin() + offset, huge.begin() + std::min(huge.size(), offset + 512))).empty());
    EXPECT_EQ(send(information('C')), kInfoHead + text("QV-R70") + kEnd);
    EXPECT_TRUE(imageKeys().empty());
    // The logged size is 7 + 2 + 2 + 5000 = 5011, counted as the bytes were skipped.
    EXPECT_EQ(logNames().front(), "register image (refused), " + std::to_string(huge.size()) + " bytes");
}

TEST_F(Display, DeletesByKeyClass)
{
    const std::vector<std::string> keys{"AB", "zz", "00", "42", "'F", "A1"};
    struct Case {
        const char *what;
        Bytes command;
        std::vector<std::string> left;
    } cases[] = {
        {"delete all (letter keys)", kDeleteAll, {"'F", "00", "42", "A1"}},
        {"delete slideshow images (digit keys)", kDeleteSlideshow, {"'F", "A1", "AB", "zz"}},
        {"delete one", pictureCommand(0x42, text("zz")), {"'F", "00", "42", "A1", "AB"}},
        {"delete the frame", pictureCommand(0x42, {0x27, 0x46}), {"00", "42", "A1", "AB", "zz"}},
        {"delete a key not stored", pictureCommand(0x42, text("QQ")), {"'F", "00", "42", "A1", "AB", "zz"}},
    };
    for (const Case &c : cases) {
        start();
        for (const std::string &key : keys)
            send(registerImage(key, png(2, 2, 100)));
        // Every case starts a new model and stores all six 100-byte pictures, 600 bytes in all,
        // well within the 1000-byte limit.
        send(c.command);
        EXPECT_EQ(imageKeys(), c.left) << c.what;
        EXPECT_EQ(display->errorCount(), 0u) << c.what;
    }
}

TEST_F(Display, ShowsFrameAndSlideshowInTheSnapshot)
{
    // This key is the one written as "'F" in DeletesByKeyClass, the frame key, so the picture
    // shows up under "frame" rather than among the images.
    send(registerImage("\x27\x46", png(800, 480, 300)));
    send(registerImage("07", png(10, 10)));
    send(registerImage("03", png(10, 10)));
    send(registerImage("AB", png(10, 10)));
    // The values set below are checked against the snapshot: the running flag, interval 0x0A read
    // back as 10, k1 as 20 and k5 as true.
    send(shortCommand(0x4B, 0x03, {0x01}));
    send(shortCommand(0x4B, 0x04, {0x0A}));
    send(shortCommand(0x4B, 0x01, {20}));
    send(shortCommand(0x4B, 0x02, {3, 0, 9, 0}));
    send(shortCommand(0x4B, 0x05, {0x01}));

    auto s = state();
    auto frame = s.at("frame").get<picojson::object>();
    EXPECT_EQ(frame.at("width").get<double>(), 800);
    EXPECT_EQ(frame.at("size").get<double>(), 300);
    auto show = s.at("slideshow").get<picojson::object>();
    EXPECT_TRUE(show.at("running").get<bool>());
    EXPECT_EQ(show.at("interval").get<double>(), 10);
    EXPECT_EQ(show.at("k1").get<double>(), 20);
    EXPECT_TRUE(show.at("k5").get<bool>());
    // The slideshow lists only the digit keys, in sorted order, so AB and the frame key are left
    // out.
    auto images = show.at("images").get<picojson::array>();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].get<std::string>(), "03");
    EXPECT_EQ(images[1].get<std::string>(), "07");

    send(shortCommand(0x4B, 0x04, {0x00}));  // not a valid interval
    send(shortCommand(0x4B, 0x03, {0x00}));
    show = state().at("slideshow").get<picojson::object>();
    EXPECT_FALSE(show.at("running").get<bool>());
    EXPECT_EQ(show.at("interval").get<double>(), 10);
    // The single error is the refused interval; stopping with 0x00 is accepted.
    EXPECT_EQ(display->errorCount(), 1u);

    send(pictureCommand(0x42, {0x27, 0x46}));
    EXPECT_TRUE(state().at("frame").is<picojson::null>());
}

TEST_F(Display, ReadsTheUserDataInBlocksWaitingForAckAfterEach)
{
    Bytes data = *options.userData;  // 40 bytes in blocks of 16
    send(kEnterMode);
    // Each block is blockHead plus its data; status 0x41 marks that more follow.
    EXPECT_EQ(send(readUserData()), blockHead(0x41, 16) + Bytes(data.begin(), data.begin() + 16));
    EXPECT_TRUE(advance(1s).empty());  // nothing more until the ACK
    EXPECT_EQ(send({0x06}), blockHead(0x41, 16) + Bytes(data.begin() + 16, data.begin() + 32));
    // The last 8 bytes are sent under status 0x40, marking the final block.
    EXPECT_EQ(send({0x06}), blockHead(0x40, 8) + Bytes(data.begin() + 32, data.end()));
    EXPECT_FALSE(state().at("transfer").is<picojson::null>());  // the last block waits for its ACK too
    EXPECT_TRUE(send({0x06}).empty());
    EXPECT_TRUE(state().at("transfer").is<picojson::null>());
    EXPECT_EQ(display->errorCount(), 0u);

    // A further ACK belongs to no transfer.
    send({0x06});
    // The ACK with no transfer is counted as an error and draws no reply.
    EXPECT_EQ(display->errorCount(), 1u);
}

TEST_F(Display, EndsAReadExactlyAtTheLastFullBlock)
{
    // 32 bytes fill exactly two blocks, so the second must carry the last status and no empty
    // third block may follow.
    options.userData = pattern(32);
    start();
    send(kEnterMode);
    send(readUserData());
    Bytes last = send({0x06});
    ASSERT_GE(last.size(), 7u);
    // Byte 4 of the block head is the status byte.
    EXPECT_EQ(last[4], 0x40);
    EXPECT_EQ(last.size(), 7u + 16u);
    EXPECT_TRUE(send({0x06}).empty());
}

TEST_F(Display, StopsAReadOnCancel)
{
    send(kEnterMode);
    EXPECT_FALSE(send(readUserData()).empty());
    // Cancel ends the read with no reply and no error.
    EXPECT_TRUE(send({0x18}).empty());
    EXPECT_TRUE(state().at("transfer").is<picojson::null>());
    EXPECT_EQ(display->errorCount(), 0u);
    // A command instead of the handshake also ends it, and is answered.
    send(readUserData());
    // The request that breaks into the read is still answered; the broken read is what counts as
    // the one error.
    EXPECT_EQ(send(information('C')), kInfoHead + text("QV-R70") + kEnd);
    EXPECT_TRUE(state().at("transfer").is<picojson::null>());
    EXPECT_EQ(display->errorCount(), 1u);
}

TEST_F(Display, ReadsNoFileOutsideTheUserSettingMode)
{
    EXPECT_TRUE(send(readUserData()).empty());
    EXPECT_EQ(display->errorCount(), 1u);
}

TEST_F(Display, FaultMarksTheFirstBlockHeader)
{
    options.badBlockHeader = true;
    start();
    send(kEnterMode);
    Bytes first = send(readUserData());
    ASSERT_GE(first.size(), 4u);
    EXPECT_EQ(first[2], 0x31);
    Bytes second = send({0x06});
    ASSERT_GE(second.size(), 4u);
    EXPECT_EQ(second[2], 0x30);
}

TEST_F(Display, WritesTheUserDataAndReadsBackTheNewContent)
{
    Bytes content = pattern(20);
    send(kEnterMode);
    EXPECT_EQ(send(writeFile("Display", "_USERDATA.dat", content, 20)), (Bytes{0x73, 0x20, 0x30, 0x1F, 0x00}));
    auto s = state();
    EXPECT_EQ(s.at("userdata_size").get<double>(), 20);
    EXPECT_EQ(s.at("userdata_sha256").get<std::string>(), sha256Hex(content.data(), content.size()));

    Bytes first = send(readUserData());
    Bytes second = send({0x06});
    // The new 20 bytes read back as one full block of 16 plus a last block of 4, each behind a
    // seven-byte head.
    ASSERT_EQ(first.size(), 7u + 16u);
    ASSERT_EQ(second.size(), 7u + 4u);
    Bytes read = Bytes(first.begin() + 7, first.end()) + Bytes(second.begin() + 7, second.end());
    EXPECT_EQ(read, content);
}

TEST_F(Display, KeepsOtherDeviceFilesApartFromTheUserData)
{
    Bytes content = pattern(5);
    send(kEnterMode);
    EXPECT_EQ(send(writeFile("Logs", "a.bin", content, 5)), (Bytes{0x73, 0x20, 0x30, 0x1F, 0x00}));
    auto s = state();
    EXPECT_EQ(s.at("userdata_size").get<double>(), 40);
    auto file = s.at("files").get<picojson::object>().at("Logs/a.bin").get<picojson::object>();
    EXPECT_EQ(file.at("sha256").get<std::string>(), sha256Hex(content.data(), content.size()));

    // The read asks for the same folder and name as the write, so the five bytes come back as a
    // single last block.
    Bytes read = send(longCommand(0x49, Bytes{0x34, 0, 0, 0} + text("Logs") + Bytes{0} + text("a.bin") + Bytes{0}));
    EXPECT_EQ(read, blockHead(0x40, 5) + content);
}

TEST_F(Display, AnswersAFailedWriteAndKeepsTheOldFile)
{
    const Bytes failed{0x73, 0x20, 0x30, 0x1F, 0x01};
    struct Case {
        const char *what;
        bool enter;
        Bytes command;
        bool refuseFileWrite = false;
    } cases[] = {
        {"outside the user-setting mode", false, writeFile("Display", "_USERDATA.dat", pattern(5), 5)},
        {"a declared length that differs", true, writeFile("Display", "_USERDATA.dat", pattern(5), 6)},
        {"no name terminator", true, longCommand(0x49, Bytes{0x33, 0, 0} + text("Display"))},
        {"the refuse-file-write fault", true, writeFile("Display", "_USERDATA.dat", pattern(5), 5), true},
    };
    for (const Case &c : cases) {
        // Options persist from one start() to the next, so this flag is set in every case,
        // switching it off again after the fault case.
        options.refuseFileWrite = c.refuseFileWrite;
        start();
        if (c.enter)
            send(kEnterMode);
        EXPECT_EQ(send(c.command), failed) << c.what;
        // Each failure leaves the seeded 40-byte user data in place.
        EXPECT_EQ(state().at("userdata_size").get<double>(), 40) << c.what;
    }
}

TEST_F(Display, SkipsUnrecognisedInputAndAnswersWhatFollows)
{
    struct Case {
        const char *what;
        Bytes bytes;
    } cases[] = {
        {"stray control bytes", {0x00, 0x01, 0x07}},
        {"unknown ESC pair", {0x1B, 0x41}},
        {"unknown US pair", {0x1F, 0x99}},
        {"framed command of length 0", {0x1F, 0x28, 0x42, 0x00, 0x00}},
        {"unknown US ( class", shortCommand(0x5A, 0x01, {1, 2, 3})},
        {"unknown US 8 class", longCommand(0x5A, {1, 2, 3})},
        {"information without a type", shortCommand(0x42, 0x30)},
        {"picture command without 30", longCommand(0x4C, {0x31, 0x42, 'A', 'B'})},
        {"printer command", {0x1D, 0x72, 0x01}},
    };
    for (const Case &c : cases) {
        start();
        // Each bad input is followed by a valid request, which must still be answered, so the
        // parser has to resynchronise after the bad bytes.
        EXPECT_EQ(send(c.bytes + information('C')), kInfoHead + text("QV-R70") + kEnd) << c.what;
        auto names = logNames();
        EXPECT_NE(std::find(names.begin(), names.end(), "unrecognised"), names.end()) << c.what;
        EXPECT_GE(display->errorCount(), 1u) << c.what;
    }
}

TEST_F(Display, DropsATruncatedCommandAfterTheTimeout)
{
    Bytes request = information('C');
    // Everything but the last byte is sent, leaving the command pending until the commandTimeout
    // of 200 ms runs out.
    send(Bytes(request.begin(), request.end() - 1));
    advance(199ms);
    EXPECT_EQ(display->errorCount(), 0u);
    advance(1ms);
    // At exactly 200 ms the partial command is dropped and logged as unrecognised.
    EXPECT_EQ(display->errorCount(), 1u);
    EXPECT_EQ(logNames(), std::vector<std::string>{"unrecognised"});
    EXPECT_EQ(send(request), kInfoHead + text("QV-R70") + kEnd);
}

TEST_F(Display, KeepsATextScreen)
{
    send(text("ABC\r\nDEF"));
    // The carriage-return and line-feed pair becomes one line break in the snapshot text.
    EXPECT_EQ(state().at("text").get<std::string>(), "ABC\nDEF");
    EXPECT_EQ(display->screen().lines, (std::vector<std::string>{"ABC", "DEF"}));
    send(text("\r\nX"));
    advance(200ms);  // the unfinished line is logged once the input pauses
    // The three entries are "ABC", then "DEF" once its line break arrives, then "X" after the
    // pause.
    EXPECT_EQ(logNames(), (std::vector<std::string>{"text", "text", "text"}));

    // The 0x0C byte empties the text screen.
    send({0x0C});
    EXPECT_EQ(state().at("text").get<std::string>(), "");
    // The ESC pair sent after Q also clears the screen, so "Q" does not survive.
    send(text("Q") + Bytes{0x1B, 0x40});
    EXPECT_EQ(state().at("text").get<std::string>(), "");

    // Wraps at the right edge and scrolls at the bottom.
    send(text(std::string(DisplayTextScreen::kColumns + 1, 'w')));
    // One character past kColumns carries over onto a second line.
    EXPECT_EQ(display->screen().lines.size(), 2u);
    for (std::size_t i = 0; i < DisplayTextScreen::kRows + 3; ++i)
        send(text("\r\nline" + std::to_string(i)));
    auto lines = display->screen().lines;
    ASSERT_EQ(lines.size(), DisplayTextScreen::kRows);
    // After kRows + 3 new lines only the last kRows remain, and the final one is line number kRows
    // + 2.
    EXPECT_EQ(lines.back(), "line" + std::to_string(DisplayTextScreen::kRows + 2));
}

TEST_F(Display, SnapshotShowsEightBitTextAsLatin1InUtf8)
{
    send(Bytes{'C', 'a', 'f', 0xE9, ' ', 0x80, 0xFF, '"', '\\', '/'});
    // Each byte maps to its Latin-1 code point, so 0xE9 becomes C3 A9 and 0x80 becomes C2 80,
    // while the quote, backslash and slash come back unchanged.
    EXPECT_EQ(state().at("text").get<std::string>(), "Caf\xC3\xA9 \xC2\x80\xC3\xBF\"\\/");
}

TEST_F(Display, StepsThroughSettingsPages)
{
    // Identity, two pages of 16 switches, slideshow and memory: four pages.
    const std::pair<std::uint8_t, int> steps[] = {{0x00, 0}, {0x01, 1}, {0x01, 2}, {0x01, 3},
                                                  {0x01, 3}, {0xFF, 2}, {0x80, 3}, {0x00, 0}, {0xFF, 0}};
    for (auto [step, page] : steps) {
        send(shortCommand(0x42, 0x31, {step}));
        // Step 0x01 moves on and stops at page 3, 0xFF moves back, 0x80 jumps to the last page and
        // 0x00 to the first, and 0xFF stays at page 0.
        EXPECT_EQ(state().at("settings_page").get<double>(), page) << int(step);
    }
    EXPECT_EQ(display->screen().lines.front(), "Model QV-R70");
    send(shortCommand(0x42, 0x31, {0x02}));
    // Step 0x02 is not one of the accepted steps and counts as one error.
    EXPECT_EQ(display->errorCount(), 1u);
}

TEST_F(Display, PreviewsStoredPictures)
{
    Bytes a = png(1, 1, 100), b = png(2, 2, 100), c = png(3, 3, 100);
    send(registerImage("AA", a) + registerImage("BB", b) + registerImage("CC", c));
    auto preview = [&](std::uint8_t step) {
        send(pictureCommand(0x48, {0x4B, 0x43, step}));
        return display->screen().picture;
    };
    // The steps follow the settings pages: 0x00 goes to the first picture, 0x01 to the next, 0x80
    // to the last, and 0xFF back one.
    EXPECT_EQ(*preview(0x00), a);
    EXPECT_EQ(*preview(0x01), b);
    EXPECT_EQ(*preview(0x80), c);
    // A next step at the last picture stays on CC.
    EXPECT_EQ(*preview(0x01), c);
    EXPECT_EQ(*preview(0xFF), b);
    EXPECT_EQ(state().at("preview").get<std::string>(), "BB");
    // While a picture is previewed the screen holds no text lines.
    EXPECT_TRUE(display->screen().lines.empty());

    send(text("T"));
    // Text sent during a preview replaces the picture on the screen.
    EXPECT_EQ(display->screen().picture, nullptr);
    EXPECT_EQ(display->screen().lines, std::vector<std::string>{"T"});

    preview(0x00);
    send(pictureCommand(0x42, text("AA")));
    // Deleting the picture being previewed takes it off the screen as well.
    EXPECT_EQ(display->screen().picture, nullptr);
}

TEST_F(Display, KeepsColoursControlsPlacementsAndSelfTests)
{
    send(shortCommand(0x47, 0x23, {0x00, 0x10, 0x20, 0x30}));
    send(shortCommand(0x48, 0x23, {0x00, 0x00, 0x00, 0xFF, 0x00}));
    send(shortCommand(0x4D, 0x01, {0x01}) + shortCommand(0x4D, 0x02, {0x01}) + shortCommand(0x4D, 0x03, {0x01}));
    send(registerImage("AA", png(4, 4)));
    send(pictureCommand(0x4B, text("AA") + Bytes{0x10, 0x00, 0x20, 0x00, 0x01, 0x30, 0x00, 0x40, 0x01}));
    send(pictureCommand(0x4B, text("ZZ") + Bytes(9, 0)));  // nothing under the key
    send({0x1F, 0x40});

    auto s = state();
    EXPECT_EQ(s.at("text_colour").get<std::string>(), "#102030");
    EXPECT_EQ(s.at("background_colours").get<picojson::object>().at("0").get<std::string>(), "#0000FF");
    auto controls = s.at("controls").get<picojson::object>();
    EXPECT_EQ(controls.at("m1").get<double>(), 1);
    EXPECT_EQ(controls.at("m2").get<double>(), 1);
    EXPECT_TRUE(controls.at("m3").get<bool>());
    auto placements = s.at("placements").get<picojson::array>();
    ASSERT_EQ(placements.size(), 1u);
    // Field e is read little-endian from the bytes 0x40, 0x01, giving 0x140.
    EXPECT_EQ(placements[0].get<picojson::object>().at("e").get<double>(), 0x140);
    EXPECT_EQ(s.at("self_tests").get<double>(), 1);
    EXPECT_EQ(display->errorCount(), 1u);

    // The clear records its area and empties the placement list, yet the colours set earlier
    // remain on the screen.
    send(pictureCommand(0x7F, {0x40, 0x43, 0x4C, 0x52}));
    s = state();
    EXPECT_EQ(s.at("cleared_area").get<double>(), 0x40);
    EXPECT_TRUE(s.at("placements").get<picojson::array>().empty());
    DisplayScreen screen = display->screen();
    EXPECT_EQ(screen.textColour, (std::array<std::uint8_t, 3>{0x10, 0x20, 0x30}));
    EXPECT_EQ(screen.backgroundColour, (std::array<std::uint8_t, 3>{0x00, 0x00, 0xFF}));
}

TEST_F(Display, BoundsTheLogAndTheErrorsNobodyReads)
{
    Bytes burst;
    for (int i = 0; i < 3000; ++i) {
        // Each pair puts an unknown ESC pair, counted as an error, ahead of a valid request,
        // counted as a command.
        Bytes pair = Bytes{0x1B, 0x41} + information('C');
        burst.insert(burst.end(), pair.begin(), pair.end());
    }
    send(burst);
    auto lines = display->takeLog();
    // The log is capped, with the first line reporting how many lines were dropped, so it may
    // reach 4097 lines at most.
    EXPECT_LE(lines.size(), 4097u);
    EXPECT_NE(lines.front().name.find("log lines dropped"), std::string::npos);
    // The error count keeps counting past the stored list, which holds at most 100 messages.
    EXPECT_EQ(display->errorCount(), 3000u);
    EXPECT_LE(display->errors().size(), 100u);
    EXPECT_EQ(state().at("commands").get<double>(), 3000);
}

TEST(DisplaySwitchText, RoundTrips)
{
    EXPECT_EQ(memorySwitchText(0x01), "00000001");
    EXPECT_EQ(memorySwitchText(0x80), "10000000");
    EXPECT_EQ(memorySwitchFromText("10000001"), 0x81);
    // Text must be exactly eight characters of 0 and 1, so seven characters or a stray letter
    // yields nullopt.
    EXPECT_EQ(memorySwitchFromText("1000000"), std::nullopt);
    EXPECT_EQ(memorySwitchFromText("1000000x"), std::nullopt);
}

} // namespace
