// The display engine end to end: the real communicator, libPortLink.so and the I/O library in front
// of qvrsim, over a pseudo-terminal, over TCP and over a pseudo-terminal paced at 9600 baud. What the
// engine sends is checked in the device's command log.
#include "app/client/communicator.h"
#include "app/engine/qvr_engine.h"
#include "app/engine/result_codes.h"
#include "platform/deadline.h"
#include "platform/dosdevices.h"
#include "platform/folders.h"
#include "tests/support/qvrsim_process.h"
#include "tests/support/sim_files.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qvr::app {
namespace {

namespace fs = std::filesystem;
using platform::Deadline;

// Writes each byte as two upper-case hex digits with single spaces between bytes, so {0x1F, 0x0C}
// becomes "1F 0C", the form logged() looks for in the device's command log.
std::string hex(const ByteVector &bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            text += ' ';
        // The high nibble comes first; bytes[i] >> 4 is 0 to 15, so it always indexes one of the
        // 16 digits.
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

/* Smallest bytes a PNG reader takes for a picture: signature and header chunk, then filler. */
ByteVector pngLike(std::uint32_t width, std::uint32_t height, std::size_t size)
{
    // The PNG signature, then the big-endian chunk length 13, then the chunk type; the 13 counts
    // the 4-byte width, the 4-byte height and the five single bytes appended below.
    ByteVector png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // Width, then height, each written big-endian, most significant byte first.
    for (std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back(static_cast<std::uint8_t>(v >> shift));
    // These five bytes complete the 13-byte chunk body counted by the length field.
    png.insert(png.end(), {8, 6, 0, 0, 0});
    std::uint32_t crc = 0xFFFFFFFFu;
    // The checksum starts at index 12, so it covers the chunk type and body but not the signature
    // or length, as PNG requires; this is the reflected CRC-32 with polynomial 0xEDB88320.
    for (std::size_t i = 12; i < png.size(); ++i) {
        crc ^= png[i];
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is XORed in only for odd values, with no branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    // The final XOR closes the standard CRC-32; the four checksum bytes then bring the header to
    // 33 bytes.
    crc ^= 0xFFFFFFFFu;
    for (int shift = 24; shift >= 0; shift -= 8)
        png.push_back(static_cast<std::uint8_t>(crc >> shift));
    // Pads with 0x5A up to the asked size and never truncates: pngLike(16, 8, 300) gives 33 header
    // bytes plus 267 filler bytes, while a size under 33 leaves the header whole.
    if (png.size() < size)
        png.resize(size, 0x5A);
    return png;
}

// The three transports each test runs over; Paced is the pseudo-terminal with the simulator pacing
// output at 9600 baud.
enum class Link { Pty, Tcp, Paced };

std::string linkName(Link link)
{
    // Gives the test-name suffixes used by INSTANTIATE_TEST_SUITE_P; Paced is reported as
    // "Pty9600" so the speed shows in the test name.
    switch (link) {
    case Link::Pty: return "Pty";
    case Link::Tcp: return "Tcp";
    case Link::Paced: return "Pty9600";
    }
    // Reached only by a value outside the three enumerators, since every named case returns.
    return "?";
}

constexpr int kDataPort = 9100;
// The 2500 bytes written in the user data test fit this size and still take three 1024-byte
// blocks: 1024, 1024 and 452.
constexpr std::size_t kUserDataSize = 3000; // three blocks of 1024 bytes: a few seconds at 9600 baud

// Every test runs once for each Link value; start() must be called first, since it creates the
// simulator, opens the port and hands the communicator to the engine.
class EngineEndToEnd : public ::testing::TestWithParam<Link> {
protected:
    /* Starts qvrsim on the parameter's link with extra options and opens the port to it. */
    void start(std::vector<std::string> extra = {})
    {
        // start() returns void, so a failed ASSERT here only leaves start(); the tests wrap the
        // call in ASSERT_NO_FATAL_FAILURE to stop at that point.
        QVR_REQUIRE_PRIVATE_NETWORK();
        // Each test gets its own directory, so the command log holds only this test's commands.
        fs::path dir = test::freshDir("e2e");
        log_ = dir / "commands.log";
        // A restart delay of 0 ms and a block size of 1024 are passed to the simulator for every
        // link; extra options are added after these.
        std::vector<std::string> args = {"--log", log_.string(), "--restart-ms", "0", "--block", "1024",
                                         "--userdata-size", std::to_string(kUserDataSize)};
        // Starts from a fresh record, so nothing from an earlier test's port stays in it.
        comm::PortRecord port = comm::freshPortRecord();
        if (GetParam() == Link::Tcp) {
            std::string address = test::uniqueLoopbackAddress();
            ::setenv("QVR_NET_DATA_PORT", std::to_string(kDataPort).c_str(), 1);
            // The simulator listens on the same port number that the environment variable above
            // carries, at a loopback address unique to this run.
            args.insert(args.end(), {"--tcp", address + ":" + std::to_string(kDataPort)});
            comm::setPortText(port.PortTypeName, std::string_view("NET"));
            comm::setPortText(port.PortName, std::string_view(address));
            port.PortType = comm::kPortNetwork;
        } else {
            // The pseudo-terminal is created as com5 in the DOS devices directory, which is made
            // first because it may not exist yet; the port record names it COM5.
            fs::create_directories(platform::dosDevicesDir());
            args.insert(args.end(), {"--pty", (platform::dosDevicesDir() / "com5").string()});
            if (GetParam() == Link::Paced)
                args.insert(args.end(), {"--baud", "9600"});
            comm::setPortText(port.PortTypeName, std::string_view("COM"));
            comm::setPortText(port.PortName, std::string_view("COM5"));
            port.PortType = comm::kPortSerial;
            // The serial speed matches the simulator's pacing on the paced link; the unpaced link
            // uses 115200.
            port.SerialSpeed = GetParam() == Link::Paced ? 9600 : 115200;
        }
        // Test-specific options such as --fault or --firmware go last.
        args.insert(args.end(), extra.begin(), extra.end());
        sim_ = std::make_unique<test::QvrsimProcess>(args);
        // The port is opened only after the simulator reports ready, within 10 s.
        ASSERT_TRUE(sim_->waitReady(Deadline::afterMs(10000)));
        ASSERT_EQ(communicator_.SelectPort(&port), kResultOk);
        ASSERT_EQ(communicator_.Open(0), kResultOk) << communicator_.LastOpenError();
        // The engine talks to the device only through this communicator, so it is attached only
        // after Open succeeded.
        engine_.SetCommunicator(&communicator_);
    }
    void TearDown() override
    {
        // The port is closed before the simulator process goes away; the communicator is shared by
        // all tests, so it must be closed here for the next test's Open.
        communicator_.Close();
        sim_.reset();
    }

    /* Waits until the device has logged every one of the commands, in this order. */
    ::testing::AssertionResult logged(const std::vector<ByteVector> &commands)
    {
        // found lives outside the lambda so that, on failure, the message can report how many
        // commands matched in the last pass.
        std::size_t found = 0;
        std::string text;
        const auto allFound = [&](const std::string &log) {
            // The predicate runs again on each re-read of the log, so the count restarts from zero
            // every pass.
            found = 0;
            std::size_t at = 0;
            for (const ByteVector &command : commands) {
                // The ": " prefix and the newline make each command match a whole log entry, not
                // the start or end of a longer one; each search begins after the previous hit,
                // which enforces the order.
                const std::size_t hit = log.find(": " + hex(command) + "\n", at);
                if (hit == std::string::npos)
                    break;
                // Resuming one byte past the hit lets a repeated command match only a later log
                // line.
                at = hit + 1;
                ++found;
            }
            return found == commands.size();
        };
        // waitForText re-reads the log until the predicate holds or it gives up, and leaves the
        // last text read in text.
        if (test::waitForText(log_, allFound, &text))
            return ::testing::AssertionSuccess();
        // This path runs only if not all commands matched, so found is below commands.size() and
        // commands[found] names the first command missing.
        return ::testing::AssertionFailure() << "logged " << found << " of " << commands.size()
                                             << " commands; missing " << hex(commands[found]) << "\nlog:\n"
                                             << text;
    }

    /* One communicator for the whole process, as the program keeps its library object for the run. */
    static CCommunicator &sharedCommunicator()
    {
        // A function-local static is built once, on first use, and lives to the end of the
        // process; every fixture instance binds to the same object.
        static CCommunicator communicator;
        return communicator;
    }

    // A reference, so Close and Open in each test act on the one shared communicator.
    CCommunicator &communicator_ = sharedCommunicator();
    CQVREngine engine_;
    std::unique_ptr<test::QvrsimProcess> sim_;
    fs::path log_;
};

TEST_P(EngineEndToEnd, InformationRepliesAreParsed)
{
    // The firmware, serial number and language given to the simulator are the values the replies
    // are checked against below.
    ASSERT_NO_FATAL_FAILURE(start({"--firmware", "2.31", "--serial", "SN-77", "--language", "Deutsch"}));
    struct {
        std::uint8_t type;
        const char *expected;
    } cases[] = {{'A', "2.31"}, {'C', "QV-R70"}, {'D', "SN-77"}, {'E', "Deutsch"}};
    for (const auto &c : cases) {
        // Each read gets a zeroed buffer, so a reply shorter than the last leaves no old
        // characters behind.
        char out[kDisplayInformationSize] = {};
        EXPECT_EQ(engine_.GetDisplayInformation(c.type, out, sizeof out), kResultOk) << c.type;
        EXPECT_STREQ(out, c.expected);
    }
    // A four-byte buffer holds three characters and the terminator, so "QV-R70" arrives cut to
    // "QV-" and the call still returns kResultOk.
    char small[4];
    EXPECT_EQ(engine_.GetDisplayInformation('C', small, sizeof small), kResultOk);
    EXPECT_STREQ(small, "QV-");
    // Only the queries for types 'A' (0x41) and 'E' (0x45) are checked, each type byte closing its
    // command.
    EXPECT_TRUE(logged({{0x1F, 0x28, 0x42, 0x02, 0x00, 0x30, 0x41}, {0x1F, 0x28, 0x42, 0x02, 0x00, 0x30, 0x45}}));
}

TEST_P(EngineEndToEnd, OperationsReachTheDeviceAsSent)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // A 16×8 picture padded to 300 bytes.
    const ByteVector picture = pngLike(16, 8, 300);
    ASSERT_EQ(engine_.ClearScreen(), kResultOk);
    ASSERT_EQ(engine_.SetTextColor({0x10, 0x20, 0x30}), kResultOk);
    ASSERT_EQ(engine_.SetBackgroundColor(1, {0x40, 0x50, 0x60}), kResultOk);
    ASSERT_EQ(engine_.SetSlideshowInterval(2), kResultOk);
    ASSERT_EQ(engine_.SetSlideshowRunning(false), kResultOk);
    ASSERT_EQ(engine_.DeleteAllNvImages(), kResultOk);
    ASSERT_EQ(engine_.RegisterSlideshowImage(7, picture), kResultOk);
    ASSERT_EQ(engine_.RegisterBackgroundFrame(picture), kResultOk);
    ASSERT_EQ(engine_.PreviewNvImages(0x00), kResultOk);
    ASSERT_EQ(engine_.DeleteNvImage({0x30, 0x37}), kResultOk);
    ASSERT_EQ(engine_.ShowCurrentSettings(0x01), kResultOk);
    ASSERT_EQ(engine_.DisplayText("Total 9.99", true), kResultOk);
    ASSERT_EQ(engine_.InitializeDisplay(), kResultOk);
    // logged() allows other log lines between these commands, so only these commands and their
    // order, which follows the calls above, are checked.
    EXPECT_TRUE(logged({
        {0x0C},
        {0x1F, 0x28, 0x47, 0x05, 0x00, 0x23, 0x00, 0x10, 0x20, 0x30},
        {0x1F, 0x28, 0x48, 0x06, 0x00, 0x23, 0x00, 0x40, 0x50, 0x60, 0x01},
        {0x1F, 0x28, 0x4B, 0x02, 0x00, 0x04, 0x0A},
        {0x1F, 0x28, 0x4B, 0x02, 0x00, 0x03, 0x00},
        {0x1F, 0x38, 0x4C, 0x06, 0x00, 0x00, 0x00, 0x30, 0xA5, 0x44, 0x4C, 0x54, 0x41},
        {0x1F, 0x38, 0x4C, 0x05, 0x00, 0x00, 0x00, 0x30, 0x48, 0x4B, 0x43, 0x00},
        {0x1F, 0x38, 0x4C, 0x04, 0x00, 0x00, 0x00, 0x30, 0x42, 0x30, 0x37},
        {0x1F, 0x28, 0x42, 0x02, 0x00, 0x31, 0x01},
        {0x1B, 0x40},
    }));
}

TEST_P(EngineEndToEnd, MemorySwitchesRoundTripInUserSettingMode)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(engine_.SetUserSettingMode(true), kResultOk); // the reply is awaited and parsed
    // The first byte selects the switch record and the eight characters follow it.
    ASSERT_EQ(engine_.SetMemorySwitches({{0x02, '1', '0', '1', '1', '0', '0', '0', '1'}}), kResultOk);
    MemorySwitchRecord record = {0x02};
    ASSERT_EQ(engine_.GetMemorySwitch(record), kResultOk);
    // Reading back the record selected by 0x02 gives the same eight characters that were written.
    EXPECT_EQ(record, (MemorySwitchRecord{0x02, '1', '0', '1', '1', '0', '0', '0', '1'}));
    ASSERT_EQ(engine_.SetUserSettingMode(false), kResultOk);
    // In the logged set command the eight switch characters appear in reverse order of those
    // passed to SetMemorySwitches.
    EXPECT_TRUE(logged({{0x1F, 0x28, 0x45, 0x03, 0x00, 0x01, 0x49, 0x4E},
                        {0x1F, 0x28, 0x45, 0x0A, 0x00, 0x03, 0x02, '1', '0', '0', '0', '1', '1', '0', '1'},
                        {0x1F, 0x28, 0x45, 0x02, 0x00, 0x04, 0x02},
                        {0x1F, 0x28, 0x45, 0x04, 0x00, 0x02, 0x4F, 0x55, 0x54}}));
}

TEST_P(EngineEndToEnd, UserDataIsWrittenAndReadBackInAcknowledgedBlocks)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // Byte i is i * 13 + 1 modulo 256; 13 is odd, so the values run through all 256 before
    // repeating, and a shifted or repeated block would show in the comparison.
    ByteVector data(2500);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 13 + 1);
    // At 9600 baud the 2500 bytes alone take 2.6 s of the default 5 s reply time-out.
    engine_.SetTimeout(15000);
    ASSERT_EQ(engine_.SetUserSettingMode(true), kResultOk);
    ASSERT_EQ(engine_.WriteDeviceFile("Display", "_USERDATA.dat", data), kResultOk);

    // 0xEE filler beyond the data shows whether the read wrote past the reported size.
    std::vector<std::uint8_t> buffer(8192, 0xEE);
    std::uint32_t size = 0;
    // With 100 bytes of room the read fails with kResultBufferSmall but still reports the full
    // 2500 bytes needed.
    ASSERT_EQ(engine_.ReadDeviceFile("Display", "_USERDATA.dat", buffer.data(), 100, &size), kResultBufferSmall);
    EXPECT_EQ(size, data.size());
    // The second read is given the whole 8192-byte buffer and returns the file whole.
    ASSERT_EQ(engine_.ReadDeviceFile("Display", "_USERDATA.dat", buffer.data(), buffer.size(), &size), kResultOk);
    ASSERT_EQ(size, data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin()));
    ASSERT_EQ(engine_.SetUserSettingMode(false), kResultOk);
    // The device accepts a new command afterwards: every block, the last included, was acknowledged.
    char out[kDisplayInformationSize] = {};
    EXPECT_EQ(engine_.GetDisplayInformation('C', out, sizeof out), kResultOk);
}

TEST_P(EngineEndToEnd, CollectedCommandsReplayWithSendCommandBytes)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // Collect mode is switched on before the two calls, so what they send is also gathered for
    // GetCollectedCommands.
    engine_.SetCollectMode(true);
    ASSERT_EQ(engine_.SetUserSettingMode(true), kResultOk);
    ASSERT_EQ(engine_.SetControlM3(true), kResultOk);
    std::uint32_t size = 0;
    // A null buffer of size 0 only asks for the size needed.
    ASSERT_TRUE(engine_.GetCollectedCommands(nullptr, 0, &size));
    ByteVector block(size);
    // The second call fills a buffer of exactly that size.
    ASSERT_TRUE(engine_.GetCollectedCommands(block.data(), size, &size));
    engine_.SetCollectMode(false);
    // The block starts with the enter command: its reply is awaited and parsed.
    EXPECT_EQ(engine_.SendCommandBytes(block), kResultOk);
    // The leave command is replayed as raw bytes, so the device is back out of user setting mode
    // before the next test.
    EXPECT_EQ(engine_.SendCommandBytes({0x1F, 0x28, 0x45, 0x04, 0x00, 0x02, 0x4F, 0x55, 0x54}), kResultOk);
    EXPECT_TRUE(logged({{0x1F, 0x28, 0x45, 0x03, 0x00, 0x01, 0x49, 0x4E},
                        {0x1F, 0x28, 0x4D, 0x02, 0x00, 0x03, 0x01},
                        {0x1F, 0x28, 0x45, 0x04, 0x00, 0x02, 0x4F, 0x55, 0x54}}));
}

TEST_P(EngineEndToEnd, ABadBlockIsCancelled)
{
    // The simulator is started with its bad-block fault, so the file read below cannot complete.
    ASSERT_NO_FATAL_FAILURE(start({"--fault", "bad-block"}));
    ASSERT_EQ(engine_.SetUserSettingMode(true), kResultOk); // the display serves files only in this mode
    engine_.SetTimeout(15000);
    std::vector<std::uint8_t> buffer(8192);
    std::uint32_t size = 0;
    // A transfer with a bad block ends as kResultNotReply rather than a time-out, well within the
    // 15 s allowed.
    EXPECT_EQ(engine_.ReadDeviceFile("Display", "_USERDATA.dat", buffer.data(), buffer.size(), &size),
              kResultNotReply);
    char out[kDisplayInformationSize] = {};
    EXPECT_EQ(engine_.GetDisplayInformation('C', out, sizeof out), kResultOk); // the CAN ended the transfer
    EXPECT_STREQ(out, "QV-R70");
}

TEST_P(EngineEndToEnd, ASilentDeviceTimesOut)
{
    ASSERT_NO_FATAL_FAILURE(start({"--fault", "silent"}));
    // A short 300 ms reply time keeps the three timed-out calls quick.
    engine_.SetTimeout(300);
    char out[kDisplayInformationSize] = {};
    EXPECT_EQ(engine_.GetDisplayInformation('A', out, sizeof out), kResultTimeout);
    EXPECT_EQ(engine_.SetUserSettingMode(true), kResultTimeout);
    // The record is filled with '2' so the check below shows that a timed-out read leaves it
    // unchanged.
    MemorySwitchRecord record = {0x01, '2', '2', '2', '2', '2', '2', '2', '2'};
    EXPECT_EQ(engine_.GetMemorySwitch(record), kResultTimeout);
    EXPECT_EQ(record, (MemorySwitchRecord{0x01, '2', '2', '2', '2', '2', '2', '2', '2'}));
    EXPECT_EQ(engine_.ClearScreen(), kResultOk); // no reply expected
}

TEST_P(EngineEndToEnd, CommunicatorErrorsPassThroughUnchanged)
{
    ASSERT_NO_FATAL_FAILURE(start());
    // The port is closed under the engine's feet, so every send fails at the communicator.
    communicator_.Close();
    const std::uint8_t probe = 0x0C;
    // The status of a direct send on the closed port is the reference the engine's results must
    // equal.
    int direct = communicator_.Send(&probe, 1, 1000);
    ASSERT_LT(direct, 0);
    // The engine returns the communicator's negative code itself, both for sends with no reply and
    // for a query awaiting one.
    EXPECT_EQ(engine_.ClearScreen(), direct);
    EXPECT_EQ(engine_.SetSlideshowRunning(true), direct);
    char out[kDisplayInformationSize] = {};
    EXPECT_EQ(engine_.GetDisplayInformation('A', out, sizeof out), direct);
}

// The name generator makes the instances end in Pty, Tcp and Pty9600.
INSTANTIATE_TEST_SUITE_P(Links, EngineEndToEnd, ::testing::Values(Link::Pty, Link::Tcp, Link::Paced),
                         [](const auto &info) { return linkName(info.param); });

} // namespace
} // namespace qvr::app
