// The virtual display's transports, faults, outputs and command line: a real pseudo-terminal and
// real TCP connections on loopback, and the qvrsim program started as a process.
#include "platform/folders.h"
#include "sim/printer/printer_model.h"
#include "sim/qvrsim_options.h"
#include "sim/outputs/sim_outputs.h"
#include "sim/transport/transport_pacer.h"
#include "sim/transport/transport_pty.h"
#include "sim/transport/transport_server.h"
#include "sim/transport/transport_tcp.h"
#include "tests/sim_host_link.h"
#include "tests/support/qvrsim_process.h"
#include "tests/support/test_env.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

using qvr::test::QvrsimProcess;

namespace {

using namespace qvr::sim;
using namespace qvr::test;
using qvr::platform::Deadline;
using namespace std::chrono_literals;

// The model reply is a fixed four-byte header, the model name "QV-R70" and a NUL. The name reply
// is 0x5F, the printer name and a NUL. The command log later labels the 1B 3D selectors "select
// peripheral" and the name query "printer information".
const Bytes kModelQuery = hexBytes("1F 28 42 02 00 30 43"); // display information 'C'
const Bytes kModelReply = hexBytes("57 20 30 1F") + textBytes("QV-R70") + Bytes{0x00};
const Bytes kToDisplay = hexBytes("1B 3D 02");
const Bytes kToPrinter = hexBytes("1B 3D 01");
const Bytes kNameQuery = hexBytes("1D 49 43");
const Bytes kNameReply = Bytes{0x5F} + textBytes("RK-M30") + Bytes{0x00};

std::unique_ptr<DeviceModel> makeModel(bool printer)
{
    std::string error;
    DisplayOptions options;
    // A short restart window keeps restarts from delaying the tests.
    options.restartWindow = 100ms;
    auto display = DisplayModel::create(options, error);
    EXPECT_TRUE(display) << error;
    if (!printer)
        return display;
    // The printer takes ownership of the display, so commands routed to the display reach it
    // through the printer.
    return PrinterModel::create(PrinterOptions{}, std::move(display), error);
}

/* A device served in the test process on the transports asked for. */
struct Served {
    std::unique_ptr<SimServer> server;
    std::string address;          // of the TCP transport
    std::filesystem::path link;   // of the pseudo-terminal
    // A fresh directory for each serve() call. It holds the pty link and any output files.
    std::filesystem::path dir;
};

struct ServeRequest {
    bool printer = false;
    bool pty = false;
    bool tcp = false;
    SimFaults faults;
    // Line speed handed to every transport through StreamSettings.
    unsigned baud = 0;
    // When set, state, command log and screen files are written into the served directory.
    bool outputs = false;
};

// Builds a request that chooses only the transports, leaving every other setting at its default.
ServeRequest over(bool pty, bool tcp)
{
    ServeRequest request;
    request.pty = pty;
    request.tcp = tcp;
    return request;
}

// A transport that fails to open is recorded as a test failure and left out, so the server still
// starts with whatever did open.
Served serve(const ServeRequest &request)
{
    Served served;
    served.dir = freshDir("served");
    std::string error;
    // One settings value serves both transports, so faults and speed apply to each alike.
    StreamSettings settings{request.baud, request.faults};
    std::vector<std::unique_ptr<StreamTransport>> transports;
    if (request.pty) {
        served.link = served.dir / "ttyQVR";
        auto pty = PtyTransport::open(served.link, settings, error);
        EXPECT_TRUE(pty) << error;
        if (pty)
            transports.push_back(std::move(pty));
    }
    if (request.tcp) {
        served.address = uniqueLoopbackAddress();
        Ipv4 address = *parseIpv4(served.address);
        // Port 9100 on a fresh loopback address. The default network-configuration interface for
        // that address is what answers the identity query on port 3289.
        auto tcp = TcpTransport::open(Endpoint{address, 9100}, settings, NwcInterfaceConfig::defaults(address), error);
        EXPECT_TRUE(tcp) << error;
        if (tcp)
            transports.push_back(std::move(tcp));
    }
    SimOutputPaths paths;
    // Without outputs the paths stay default-constructed.
    if (request.outputs)
        paths = {served.dir / "state.json", served.dir / "commands.log", served.dir / "screen.png"};
    auto outputs = SimOutputs::open(paths, error);
    EXPECT_TRUE(outputs) << error;
    // The server takes ownership of the model, transports and outputs. Transport indexes in its
    // state follow the push order: pty first, then TCP.
    served.server = std::make_unique<SimServer>(makeModel(request.printer), std::move(transports), std::move(outputs));
    EXPECT_TRUE(served.server->start());
    return served;
}

// Returns -1 when "transports" is missing or not an array, when the index is past its end, or when
// the entry is not an object. Otherwise it returns numberAt for the key.
double transportNumber(const picojson::object &state, std::size_t index, const std::string &key)
{
    picojson::value transports = valueAt(state, "transports");
    if (!transports.is<picojson::array>() || transports.get<picojson::array>().size() <= index)
        return -1;
    const picojson::value &t = transports.get<picojson::array>()[index];
    return t.is<picojson::object>() ? numberAt(t.get<picojson::object>(), key) : -1;
}

std::string readFile(const std::filesystem::path &path)
{
    // A missing or unreadable file yields an empty string rather than an error.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/* Waits until the file's content satisfies `condition`. */
bool waitForFile(const std::filesystem::path &path, const std::function<bool(const std::string &)> &condition)
{
    // The file is reread on every round because the server rewrites it. A file that is missing or
    // half written just fails the condition until the next round. Each round sleeps at most 5 ms,
    // through poll with no descriptors.
    Deadline until = soon();
    while (!condition(readFile(path))) {
        if (until.expired())
            return false;
        ::poll(nullptr, 0, std::min(5, until.remainingMs()));
    }
    return true;
}

/* The pixels of a PNG as the screen output writes it (8-bit RGB, no filter), decoded. */
struct Picture {
    std::uint32_t width = 0, height = 0;
    Bytes rgb;
    std::array<std::uint8_t, 3> at(std::size_t x, std::size_t y) const
    {
        // Pixels are row-major, three bytes each. at(8, 8) on a 496-pixel-wide picture reads byte
        // (8·496+8)·3 = 11928. There is no bounds check.
        const std::uint8_t *p = &rgb[(y * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

std::optional<Picture> decodePng(const Bytes &png)
{
    // Reads a big-endian 32-bit value, as PNG stores lengths, sizes and CRCs.
    auto be32 = [&](std::size_t at) {
        return std::uint32_t(png[at]) << 24 | std::uint32_t(png[at + 1]) << 16 | std::uint32_t(png[at + 2]) << 8 |
               png[at + 3];
    };
    // 33 bytes is the 8-byte signature plus a complete IHDR chunk: 4 length, 4 type, 13 data and 4
    // CRC bytes.
    if (png.size() < 33 || std::memcmp(png.data(), "\x89PNG\r\n\x1A\n", 8) != 0)
        return std::nullopt;
    Picture picture;
    Bytes packed;
    // Each chunk is 12 bytes of length, type and CRC around its data. Chunks other than IHDR and
    // IDAT are checked, then skipped.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        std::uint32_t length = be32(at);
        if (at + 12 + length > png.size())
            return std::nullopt;
        std::string type(reinterpret_cast<const char *>(png.data() + at + 4), 4);
        const std::uint8_t *data = png.data() + at + 8;
        // The CRC covers the type and the data, hence length + 4 bytes starting at the type.
        uLong crc = crc32(crc32(0L, Z_NULL, 0), png.data() + at + 4, length + 4);
        if (crc != be32(at + 8 + length))
            return std::nullopt;
        if (type == "IHDR") {
            picture.width = be32(at + 8);
            picture.height = be32(at + 12);
            // Only bit depth 8 with colour type 2 (RGB) is decoded.
            if (data[8] != 8 || data[9] != 2)
                return std::nullopt;
        } else if (type == "IDAT") {
            // Image data may be split across several IDAT chunks, which together form one zlib
            // stream.
            packed.insert(packed.end(), data, data + length);
        }
        at += 12 + length;
    }
    // Each row is one filter byte plus three bytes per pixel. 496×196 gives (496·3+1)·196 = 291844
    // bytes.
    uLongf rawSize = (picture.width * 3 + 1) * picture.height;
    Bytes raw(rawSize);
    // The inflated size must match exactly, or the picture is refused.
    if (uncompress(raw.data(), &rawSize, packed.data(), static_cast<uLong>(packed.size())) != Z_OK ||
        rawSize != raw.size())
        return std::nullopt;
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        auto row = raw.begin() + static_cast<std::ptrdiff_t>(y * (picture.width * 3 + 1));
        // Only filter type 0 (none) is handled; any other row filter makes decoding fail.
        if (*row != 0)
            return std::nullopt;
        picture.rgb.insert(picture.rgb.end(), row + 1, row + 1 + picture.width * 3);
    }
    return picture;
}

// ---- pacing, faults and options ----------------------------------------------------------------

TEST(LinePacer, PassesTenBitTimesPerByte)
{
    // The start is an hour past the clock's zero, so times before it stay valid.
    SimClock::time_point t0 = SimClock::time_point{} + 1h;
    LinePacer unpaced;
    EXPECT_FALSE(unpaced.paced());
    // Without a speed the allowance is effectively unlimited.
    EXPECT_GT(unpaced.allowance(t0), 1'000'000u);

    LinePacer line(9600); // 960 bytes a second: 48 in the 50 ms the line may run ahead
    EXPECT_EQ(line.allowance(t0), 48u);
    line.consume(48, t0);
    EXPECT_EQ(line.allowance(t0), 0u);
    // 10 ms at 960 bytes a second is 9.6 bytes, rounded down to 9.
    EXPECT_EQ(line.allowance(t0 + 10ms), 9u); // 10 ms carry 9.6 bytes
    EXPECT_GT(line.nextAllowed(), t0);
    // The next byte is due after about 1.04 ms (1/960 s), hence the 2 ms bound.
    EXPECT_LE(line.nextAllowed(), t0 + 2ms);
    EXPECT_EQ(line.allowance(t0 + 1s), 48u); // an idle line does not save up

    // 50 baud is 5 bytes a second, 200 ms a byte. That is longer than the 50 ms slack, yet one
    // byte is still allowed at once.
    LinePacer slow(50); // 200 ms a byte, slower than the slack: one byte at a time
    EXPECT_EQ(slow.allowance(t0), 1u);
    slow.consume(1, t0);
    EXPECT_EQ(slow.allowance(t0 + 199ms), 0u);
    EXPECT_EQ(slow.nextAllowed(), t0 + 200ms);
    EXPECT_EQ(slow.allowance(t0 + 200ms), 1u);
}

TEST(SimFaults, ParsesEveryFaultAndRefusesOthers)
{
    SimFaults faults;
    std::string error;
    for (const char *text :
         {"silent", "garbage", "drop-after=12", "bad-block", "slow=250", "refuse-open", "refuse-file-write"})
        EXPECT_TRUE(addFault(faults, text, error)) << text << ": " << error;
    EXPECT_TRUE(faults.silent && faults.garbage && faults.badBlock && faults.refuseOpen && faults.refuseFileWrite);
    EXPECT_EQ(faults.dropAfter, 12u);
    EXPECT_EQ(faults.slow, 250ms);
    // The description lists faults in a fixed order with their values, not in the order they were
    // added.
    EXPECT_EQ(describeFaults(faults), "silent,garbage,drop-after=12,bad-block,slow=250,refuse-open,refuse-file-write");
    EXPECT_EQ(describeFaults(SimFaults{}), "none");
    // Refused: empty text, an unknown name, a value on a flag fault, a missing value, drop-after
    // of 0 or a non-number, a negative slow or one above 600000 ms, and 4294967296, one past the
    // largest 32-bit unsigned value.
    for (const char *text : {"", "loud", "silent=1", "drop-after", "drop-after=0", "drop-after=x", "slow=-1",
                             "slow=600001", "drop-after=4294967296"})
        EXPECT_FALSE(addFault(faults, text, error)) << text;
}

TEST(QvrsimDeviceOptions, DeviceTransportAndOutputOptions)
{
    auto dir = freshDir("options");
    std::ofstream(dir / "user.dat", std::ios::binary) << "0123456789";
    std::string error;
    std::string userData = (dir / "user.dat").string();
    // The command line mixes the "--opt value" and "--opt=value" forms. It repeats --pty, --tcp
    // and --fault, which accumulate.
    auto options = parseQvrsimOptions(
        {"--role", "printer", "--model=QV-R30", "--firmware", "2.00", "--serial", "S1", "--language", "Deutsch",
         "--printer-name", "RK-Q25", "--memory", "0x10000", "--block", "512", "--userdata", userData,
         "--userdata-size", "99", "--restart-ms", "0", "--old-info", "--pty", "/tmp/a", "--pty", "/tmp/b",
         "--tcp", "127.0.0.7", "--tcp", "127.0.0.8:9200", "--no-nwc", "--baud", "9600", "--fault", "bad-block",
         "--fault", "slow=5", "--fault", "refuse-file-write", "--state", "s.json", "--log", "c.log", "--screen",
         "s.png"},
        error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->role, SimRole::printer);
    EXPECT_EQ(options->display.model, "QV-R30");
    EXPECT_EQ(options->display.firmware, "2.00");
    EXPECT_EQ(options->display.serial, "S1");
    EXPECT_EQ(options->display.language, "Deutsch");
    EXPECT_EQ(options->printer.name, "RK-Q25");
    EXPECT_EQ(options->display.memoryLimit, 0x10000u);
    EXPECT_EQ(options->display.blockSize, 512u);
    // --block sets the block size of the display and of the printer alike.
    EXPECT_EQ(options->printer.blockSize, 512u);
    ASSERT_TRUE(options->display.userData);
    // The user-data file is read at parse time: its 10 bytes are held in the options.
    EXPECT_EQ(options->display.userData->size(), 10u);
    EXPECT_EQ(options->display.userDataPatternSize, 99u);
    EXPECT_EQ(options->display.restartWindow, 0ms);
    EXPECT_TRUE(options->printer.oldInfo);
    EXPECT_EQ(options->ptys.size(), 2u);
    ASSERT_EQ(options->tcps.size(), 2u);
    // A --tcp address without a port takes 9100.
    EXPECT_EQ(options->tcps[0], (Endpoint{{127, 0, 0, 7}, 9100}));
    EXPECT_EQ(options->tcps[1], (Endpoint{{127, 0, 0, 8}, 9200}));
    EXPECT_TRUE(options->noNwc);
    EXPECT_EQ(options->baud, 9600u);
    // The bad-block fault reaches both models as a bad block header. refuse-file-write reaches the
    // display behind the printer as well.
    EXPECT_TRUE(options->display.badBlockHeader);
    EXPECT_TRUE(options->printer.badBlockHeader);
    EXPECT_TRUE(options->display.refuseFileWrite) << "also the display behind the printer";
    EXPECT_EQ(options->faults.slow, 5ms);
    EXPECT_EQ(options->outputs.state, "s.json");
    EXPECT_EQ(options->outputs.log, "c.log");
    EXPECT_EQ(options->outputs.screen, "s.png");
    // --no-nwc leaves the network-configuration responder unset.
    EXPECT_FALSE(options->nwc);
}

TEST(QvrsimDeviceOptions, RefusesBadDeviceOptions)
{
    auto dir = freshDir("bad-options");
    // One byte over 16 MiB, just beyond the user-data size limit.
    std::ofstream(dir / "big.dat", std::ios::binary) << std::string(16 * 1024 * 1024 + 1, 'u');
    std::string big = (dir / "big.dat").string();
    // 65 characters, one past the 64-character limit.
    std::string longName(65, 'R');
    const std::vector<std::pair<std::vector<std::string_view>, const char *>> cases = {
        {{"--pty"}, "needs a value"},
        {{"--tcp", "10.1.1.1"}, "loopback"},
        {{"--tcp", "127.0.0.1:0"}, "loopback"},
        {{"--pty", "/tmp/x", "--role", "scanner"}, "display, printer or printer-nodisplay"},
        {{"--pty", "/tmp/x", "--block", "0"}, "block size"},
        {{"--pty", "/tmp/x", "--block", "65536"}, "block size"},
        {{"--pty", "/tmp/x", "--baud", "0"}, "speed"},
        {{"--pty", "/tmp/x", "--memory", "0"}, "byte count"},
        {{"--pty", "/tmp/x", "--model", ""}, "1 to 64"},
        {{"--pty", "/tmp/x", "--printer-name", longName}, "1 to 64"},
        {{"--pty", "/tmp/x", "--restart-ms", "600001"}, "milliseconds"},
        {{"--pty", "/tmp/x", "--fault", "noisy"}, "unknown fault"},
        {{"--pty", "/tmp/x", "--userdata", big}, "larger than"},
        {{"--pty", "/tmp/x", "--userdata", "/nonexistent/file"}, "cannot read"},
        {{"--pty", "/tmp/x", "--state-in", "/nonexistent/file"}, "--state-in"},
        {{"--pty", "/tmp/x", "--role", "printer-nodisplay", "--screen", "s.png"}, "needs a display"},
        {{"--nwc", "127.0.0.1", "--fault", "silent"}, "need a device"},
        {{"--pty", "/tmp/x", "--nwc-device", "127.0.0.2"}, "needs --nwc"},
        {{"--old-info=1", "--pty", "/tmp/x"}, "unknown option"},
        {{"--old-info"}, "nothing to play"},
    };
    // Each case must fail, with an error naming the reason. A bare "--old-info" has no transport
    // and so nothing to play.
    for (const auto &[args, reason] : cases) {
        std::string error;
        EXPECT_FALSE(parseQvrsimOptions(args, error)) << reason;
        EXPECT_NE(error.find(reason), std::string::npos) << error;
    }
}

// ---- outputs ------------------------------------------------------------------------------------

TEST(SimOutputs, RendersTheTextScreenInItsColours)
{
    DisplayScreen screen;
    screen.lines = {"H", " !"};
    screen.textColour = {0xFF, 0x00, 0x00};
    screen.backgroundColour = {0x00, 0x00, 0xFF};
    auto picture = decodePng(renderScreen(screen));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 496u);
    EXPECT_EQ(picture->height, 196u);
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb text{0xFF, 0, 0}, background{0, 0, 0xFF};
    // 'H' at the top left, two pixels a dot after an 8-pixel margin: its left column is solid,
    // its second column has the bar only (row 3).
    for (std::size_t row = 0; row < 7; ++row)
        EXPECT_EQ(picture->at(8, 8 + row * 2), text) << row;
    EXPECT_EQ(picture->at(10, 8), background);
    // Dot row 3 sits at y = 8 + 3·2 = 14, where the bar crosses the second column.
    EXPECT_EQ(picture->at(10, 14), text);
    // '!' on the second line, second cell: a stem in its middle column with a gap above the dot.
    std::size_t left = 8 + 12 + 2 * 2, top = 8 + 18;
    EXPECT_EQ(picture->at(left, top), text);
    // top + 10 is dot row 5, the gap. top + 12 is dot row 6, the dot.
    EXPECT_EQ(picture->at(left, top + 10), background);
    EXPECT_EQ(picture->at(left, top + 12), text);
    EXPECT_EQ(picture->at(0, 0), background);

    // A previewed picture is shown as it is stored.
    screen.picture = std::make_shared<const Bytes>(hexBytes("89 50 4E 47 0D 0A 1A 0A 01 02"));
    EXPECT_EQ(renderScreen(screen), *screen.picture);
}

TEST(SimOutputs, LogLinesShowTheBytesUpToABound)
{
    EXPECT_EQ(formatLogLine({"transmit status", hexBytes("1D 72 01")}), "transmit status: 1D 72 01");
    // 1000 bytes are cut off with "... (1000 bytes)". The bound allows 3 characters per shown byte
    // plus 64 for the label and suffix.
    std::string long_ = formatLogLine({"register image", Bytes(1000, 0xAB)});
    EXPECT_NE(long_.find("... (1000 bytes)"), std::string::npos);
    EXPECT_LT(long_.size(), 3 * kLogBytesShown + 64);
}

TEST(SimOutputs, ReadsTheMemorySwitchesOfASnapshot)
{
    auto dir = freshDir("state-in");
    auto write = [&](const char *name, const std::string &text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return dir / name;
    };
    std::string error;
    // Keys other than "memory_switches" are ignored. Each value is 8 binary digits, most
    // significant first: "10000001" gives 0x81 and "00000010" gives 0x02.
    auto good = readSnapshotMemorySwitches(
        write("good.json", R"({"model":"QV-R70","memory_switches":{"1":"10000001","16":"00000010"},"x":[1]})"),
        error);
    ASSERT_TRUE(good) << error;
    EXPECT_EQ(*good, (std::map<std::uint8_t, std::uint8_t>{{1, 0x81}, {16, 0x02}}));

    // Refused: non-JSON, a non-object, no switches, switch numbers 0 and 256, seven digits, a
    // non-binary digit, a number instead of a string, and nesting 100000 deep. Each error must
    // mention --state-in.
    const std::pair<const char *, std::string> bad[] = {
        {"not-json", "memory_switches"},
        {"array", "[1,2,3]"},
        {"no-switches", R"({"model":"QV-R70"})"},
        {"switch-zero", R"({"memory_switches":{"0":"00000000"}})"},
        {"switch-256", R"({"memory_switches":{"256":"00000000"}})"},
        {"seven-bits", R"({"memory_switches":{"1":"0000000"}})"},
        {"wrong-char", R"({"memory_switches":{"1":"0000000x"}})"},
        {"number", R"({"memory_switches":{"1":1}})"},
        {"deep", std::string(100000, '[') + std::string(100000, ']')},
    };
    for (const auto &[name, text] : bad) {
        EXPECT_FALSE(readSnapshotMemorySwitches(write(name, text), error)) << name;
        EXPECT_NE(error.find("--state-in"), std::string::npos) << error;
    }
    EXPECT_FALSE(readSnapshotMemorySwitches(dir / "missing.json", error));
}

TEST(SimOutputs, StateLogAndScreenFollowTheCommands)
{
    ServeRequest request = over(true, false);
    request.printer = true;
    request.outputs = true;
    Served served = serve(request);
    HostLink host = HostLink::openPty(served.link);
    ASSERT_TRUE(host.valid());
    // The text is routed to the display, then the printer is selected again. The name reply
    // arriving marks that the bytes before it were read, and the output files are awaited after
    // that point.
    ASSERT_TRUE(host.send(kToDisplay + textBytes("Hello\r\n") + kToPrinter + kNameQuery));
    ASSERT_EQ(host.read(kNameReply.size(), soon()), kNameReply);

    ASSERT_TRUE(waitForFile(served.dir / "state.json", [](const std::string &text) {
        // The last selection was the printer, so the state must show routed_to_display false.
        return text.find("\"Hello") != std::string::npos &&
               text.find("\"routed_to_display\": false") != std::string::npos;
    }));
    picojson::value state;
    // picojson::parse returns an empty string on success.
    ASSERT_TRUE(picojson::parse(state, readFile(served.dir / "state.json")).empty());
    for (const char *key : {"model", "user_setting_mode", "routed_to_display", "memory_switches", "images", "slideshow",
                            "frame", "text", "userdata_size", "userdata_sha256", "restarts", "commands", "errors",
                            "printer", "transports"})
        EXPECT_TRUE(state.get<picojson::object>().count(key)) << key;

    ASSERT_TRUE(waitForFile(served.dir / "commands.log", [](const std::string &text) {
        return text.find("printer information: 1D 49 43\n") != std::string::npos;
    }));
    std::string log = readFile(served.dir / "commands.log");
    EXPECT_NE(log.find("select peripheral: 1B 3D 02\n"), std::string::npos) << log;
    EXPECT_NE(log.find("48 65 6C 6C 6F 0D 0A\n"), std::string::npos) << log;
    // Log lines keep the order in which the commands arrived.
    EXPECT_LT(log.find("1B 3D 02"), log.find("1B 3D 01")) << log;

    // The text screen...
    std::optional<Picture> screen;
    ASSERT_TRUE(waitForFile(served.dir / "screen.png", [&](const std::string &text) {
        screen = decodePng(Bytes(text.begin(), text.end()));
        // The text screen counts as drawn once the pixel at (8, 8), inside the margin, differs
        // from the corner.
        return screen && screen->at(8, 8) != screen->at(0, 0);
    }));

    // ... and a previewed picture, as registered.
    DisplayScreen pictureScreen;
    pictureScreen.lines = {"PICTURE"};
    Bytes png = renderScreen(pictureScreen);
    // The length counts the four bytes "30 4A 41 31" plus the PNG. It is sent low byte first with
    // the top byte zero, so a 1000-byte PNG gives EC 03 00 00.
    std::uint32_t length = static_cast<std::uint32_t>(png.size() + 4);
    Bytes registration = hexBytes("1F 38 4C") +
                         Bytes{static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                               static_cast<std::uint8_t>(length >> 16), 0} +
                         hexBytes("30 4A 41 31") + png;
    // The preview command's length 5 covers the five bytes after it.
    Bytes preview = hexBytes("1F 38 4C 05 00 00 00 30 48 4B 43 00");
    ASSERT_TRUE(host.send(kToDisplay + registration + preview + kToPrinter + kNameQuery));
    ASSERT_EQ(host.read(kNameReply.size(), soon()), kNameReply);
    // The screen file becomes the registered PNG byte for byte, not a rendering of it.
    EXPECT_TRUE(waitForFile(served.dir / "screen.png", [&](const std::string &text) {
        return Bytes(text.begin(), text.end()) == png;
    }));
}

// ---- TCP ----------------------------------------------------------------------------------------

TEST(TcpTransport, RefusesAnAddressOutsideLoopback)
{
    std::string error;
    EXPECT_FALSE(TcpTransport::open(Endpoint{{10, 0, 0, 1}, 9100}, StreamSettings{}, std::nullopt, error));
    EXPECT_NE(error.find("loopback"), std::string::npos);
}

TEST(TcpTransport, AnswersOnTheDataPortAndTheIdentityQuery)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    Served served = serve(over(false, true));
    HostLink host = HostLink::connectTcp(served.address, 9100);
    ASSERT_TRUE(host.valid()) << std::strerror(host.error());
    ASSERT_TRUE(host.send(kModelQuery));
    // Comparing hex text makes a mismatch readable in the failure message.
    EXPECT_EQ(hexText(host.read(kModelReply.size(), soon())), hexText(kModelReply));

    // The identity query of the network configuration protocol, on the same address.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(3289);
    ::inet_pton(AF_INET, served.address.c_str(), &to.sin_addr);
    const std::uint8_t query[14] = {'K', 'A', 'V', 'E', 'L', 'Q'};
    ASSERT_EQ(::sendto(fd, query, sizeof query, 0, reinterpret_cast<sockaddr *>(&to), sizeof to), 14);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, soon().remainingMs()), 1);
    std::uint8_t reply[256];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ssize_t n = ::recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
    ::close(fd);
    ASSERT_GE(n, 14);
    // The reply carries the lowercase of the letter sent at byte 5.
    EXPECT_EQ(reply[5], 'q');
    // The reply comes from the very address the query was sent to.
    EXPECT_EQ(from.sin_addr.s_addr, to.sin_addr.s_addr);

    picojson::object state = snapshot(*served.server);
    // Transport 0 is the TCP transport, the only one requested. bytes_in counts the 7 query bytes.
    EXPECT_EQ(transportNumber(state, 0, "connections"), 1);
    EXPECT_EQ(transportNumber(state, 0, "bytes_in"), static_cast<double>(kModelQuery.size()));
}

TEST(TcpTransport, ServesOneConnectionAtATime)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    Served served = serve(over(false, true));
    HostLink first = HostLink::connectTcp(served.address, 9100);
    ASSERT_TRUE(first.valid());
    ASSERT_TRUE(first.send(kModelQuery));
    ASSERT_EQ(first.read(kModelReply.size(), soon()), kModelReply);

    // The second connection is accepted by the kernel but not yet served. Its query waits while
    // the first connection is answered again.
    HostLink second = HostLink::connectTcp(served.address, 9100); // waits in the listen queue
    ASSERT_TRUE(second.valid());
    ASSERT_TRUE(second.send(kModelQuery));
    ASSERT_TRUE(first.send(kModelQuery));
    ASSERT_EQ(first.read(kModelReply.size(), soon()), kModelReply);
    EXPECT_TRUE(second.readNow().empty());

    first.close();
    // Closing the first connection lets the server take the second and answer the query it had
    // queued.
    EXPECT_EQ(hexText(second.read(kModelReply.size(), soon())), hexText(kModelReply));
    EXPECT_EQ(transportNumber(snapshot(*served.server), 0, "connections"), 2);
}

TEST(TcpTransport, SilentFaultAcceptsButNeverAnswers)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    ServeRequest request = over(false, true);
    request.faults.silent = true;
    Served served = serve(request);
    HostLink host = HostLink::connectTcp(served.address, 9100);
    ASSERT_TRUE(host.valid());
    ASSERT_TRUE(host.send(kModelQuery));
    // The command is still processed, as commands == 1 shows, but its answer is counted as
    // suppressed and never sent.
    ASSERT_TRUE(waitForState(*served.server, [](const picojson::object &s) {
        return transportNumber(s, 0, "answers_suppressed") == 1;
    }, soon()));
    EXPECT_EQ(numberAt(snapshot(*served.server), "commands"), 1);
    EXPECT_TRUE(host.readNow().empty());
}

TEST(TcpTransport, GarbageFaultChangesEveryByte)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    ServeRequest request = over(false, true);
    request.faults.garbage = true;
    Served served = serve(request);
    HostLink host = HostLink::connectTcp(served.address, 9100);
    ASSERT_TRUE(host.send(kModelQuery));
    Bytes reply = host.read(kModelReply.size(), soon());
    ASSERT_EQ(reply.size(), kModelReply.size());
    // Every byte of the reply differs from the true reply, and the length stays the same.
    for (std::size_t i = 0; i < reply.size(); ++i)
        EXPECT_NE(reply[i], kModelReply[i]) << i;
}

TEST(TcpTransport, DropAfterFaultClosesEachConnectionAfterItsBytes)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    ServeRequest request = over(false, true);
    // 14 bytes: the connection ends on the second 7-byte query.
    request.faults.dropAfter = 2 * kModelQuery.size();
    Served served = serve(request);
    for (int connection = 1; connection <= 2; ++connection) {
        HostLink host = HostLink::connectTcp(served.address, 9100);
        ASSERT_TRUE(host.valid());
        // The first command is answered; the connection ends with the second, unanswered.
        ASSERT_TRUE(host.send(kModelQuery));
        ASSERT_EQ(host.read(kModelReply.size(), soon()), kModelReply) << connection;
        ASSERT_TRUE(host.send(kModelQuery));
        EXPECT_TRUE(host.waitEnd(soon())) << connection;
    }
    picojson::object state = snapshot(*served.server);
    // The count restarts for each connection, so both are dropped: 2 drops and 4·7 = 28 bytes in.
    EXPECT_EQ(transportNumber(state, 0, "dropped"), 2);
    EXPECT_EQ(transportNumber(state, 0, "bytes_in"), 4.0 * kModelQuery.size());
}

TEST(TcpTransport, SlowFaultHoldsEveryAnswerBack)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    ServeRequest request = over(false, true);
    // 600000 ms is the largest delay addFault accepts. The 11-byte answer stays pending for the
    // whole test.
    request.faults.slow = 600000ms;
    Served served = serve(request);
    HostLink host = HostLink::connectTcp(served.address, 9100);
    ASSERT_TRUE(host.send(kModelQuery));
    ASSERT_TRUE(waitForState(*served.server, [](const picojson::object &s) {
        return transportNumber(s, 0, "output_pending") == static_cast<double>(kModelReply.size());
    }, soon()));
    EXPECT_TRUE(host.readNow().empty());

    // A short delay: the answer does come.
    ServeRequest brief = over(false, true);
    brief.faults.slow = 20ms;
    Served quick = serve(brief);
    HostLink other = HostLink::connectTcp(quick.address, 9100);
    ASSERT_TRUE(other.send(kModelQuery));
    EXPECT_EQ(other.read(kModelReply.size(), soon()), kModelReply);
}

TEST(TcpTransport, RefuseOpenFaultResetsConnections)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    ServeRequest request = over(false, true);
    request.faults.refuseOpen = true;
    Served served = serve(request);
    HostLink host = HostLink::connectTcp(served.address, 9100);
    // The connection may fail outright or be accepted and then ended. Either way the transport
    // counts a refusal and no command is processed.
    if (host.valid()) {
        host.send(kModelQuery);
        EXPECT_TRUE(host.waitEnd(soon()));
    }
    EXPECT_TRUE(waitForState(*served.server, [](const picojson::object &s) {
        return transportNumber(s, 0, "refused") >= 1;
    }, soon()));
    EXPECT_EQ(numberAt(snapshot(*served.server), "commands"), 0);
}

// ---- pseudo-terminal ----------------------------------------------------------------------------

TEST(PtyTransport, ServesThroughTheLinkAndRemovesItAtTheEnd)
{
    ServeRequest request = over(true, false);
    // 1200 baud paces the answer without making it miss the deadline.
    request.baud = 1200;
    Served served = serve(request);
    std::filesystem::path link = served.link;
    ASSERT_TRUE(std::filesystem::is_symlink(link));
    HostLink host = HostLink::openPty(link);
    ASSERT_TRUE(host.valid()) << std::strerror(host.error());
    ASSERT_TRUE(host.send(kModelQuery));
    EXPECT_EQ(hexText(host.read(kModelReply.size(), soon())), hexText(kModelReply));
    host.close();
    // Destroying the server closes its transports, and the link is removed with them.
    served.server.reset();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST(PtyTransport, RefusesToReplaceAFileThatIsNoLink)
{
    auto dir = freshDir("pty-file");
    std::ofstream(dir / "precious") << "keep me";
    std::string error;
    // An existing regular file at the link path is refused and left unchanged.
    EXPECT_FALSE(PtyTransport::open(dir / "precious", StreamSettings{}, error));
    EXPECT_NE(error.find("not a symbolic link"), std::string::npos);
    EXPECT_EQ(readFile(dir / "precious"), "keep me");
}

TEST(PtyTransport, DropAfterFaultHangsUpAndComesBackBehindTheLink)
{
    ServeRequest request = over(true, false);
    request.faults.dropAfter = 2 * kModelQuery.size();
    Served served = serve(request);
    std::string before = std::filesystem::read_symlink(served.link).string();
    HostLink host = HostLink::openPty(served.link);
    ASSERT_TRUE(host.valid());
    ASSERT_TRUE(host.send(kModelQuery));
    ASSERT_EQ(host.read(kModelReply.size(), soon()), kModelReply);
    ASSERT_TRUE(host.send(kModelQuery));
    // Reaching the byte count hangs up the pseudo-terminal, so the host sees the end of input.
    EXPECT_TRUE(host.waitEnd(soon()));
    ASSERT_TRUE(waitForState(*served.server, [](const picojson::object &s) {
        return transportNumber(s, 0, "dropped") == 1;
    }, soon()));

    // A new pseudo-terminal behind the same link, with a fresh byte count.
    EXPECT_NE(std::filesystem::read_symlink(served.link).string(), before);
    HostLink again = HostLink::openPty(served.link);
    ASSERT_TRUE(again.valid());
    ASSERT_TRUE(again.send(kModelQuery));
    EXPECT_EQ(again.read(kModelReply.size(), soon()), kModelReply);
}

TEST(PtyTransport, RefuseOpenFaultLeavesTheSlaveLocked)
{
    ServeRequest request = over(true, false);
    request.faults.refuseOpen = true;
    Served served = serve(request);
    HostLink host = HostLink::openPty(served.link);
    EXPECT_FALSE(host.valid());
    // With refuse-open the slave side cannot be opened and the open fails with EIO.
    EXPECT_EQ(host.error(), EIO);
}

TEST(SimServer, SeveralTransportsReachTheSameDevice)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    ServeRequest request = over(true, true);
    request.printer = true;
    Served served = serve(request);
    HostLink serial = HostLink::openPty(served.link);
    HostLink network = HostLink::connectTcp(served.address, 9100);
    ASSERT_TRUE(serial.valid() && network.valid());
    // Routed through the serial path, the display answers on the network path.
    ASSERT_TRUE(serial.send(kToDisplay + kModelQuery));
    ASSERT_EQ(serial.read(kModelReply.size(), soon()), kModelReply);
    ASSERT_TRUE(network.send(kModelQuery + kToPrinter + kNameQuery));
    // Answers go only to the transport that sent the command, so the serial side receives nothing.
    EXPECT_EQ(network.read(kModelReply.size() + kNameReply.size(), soon()), kModelReply + kNameReply);
    EXPECT_TRUE(serial.readNow().empty());
}

// ---- the program ---------------------------------------------------------------------------------

bool anyLineHas(const std::vector<std::string> &lines, const std::string &text)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string &line) { return line.find(text) != std::string::npos; });
}

TEST(QvrsimDeviceProgram, PlaysAPrinterOnAPtyAndTcpUntilSigterm)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    auto dir = freshDir("program");
    std::string address = uniqueLoopbackAddress();
    std::string link = (dir / "ttyPRN").string();
    QvrsimProcess program({"--role", "printer", "--printer-name", "RK-Q25", "--pty", link, "--tcp", address, "--block", "64",
                     "--state", (dir / "state.json").string(), "--log", (dir / "commands.log").string(), "--screen",
                     (dir / "screen.png").string()});
    // Startup lines are collected through the "qvrsim ready" line, which names the role, the
    // printer name and the display model.
    std::vector<std::string> lines = program.linesThrough("qvrsim ready", soon());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "qvrsim ready: printer RK-Q25 with display QV-R70");
    EXPECT_TRUE(anyLineHas(lines, "pty " + link + " -> /dev/pts/"));
    EXPECT_TRUE(anyLineHas(lines, "tcp " + address + ":9100, identity on " + address + ":3289"));

    HostLink serial = HostLink::openPty(link);
    ASSERT_TRUE(serial.valid()) << std::strerror(serial.error());
    // The name reply carries the name given by --printer-name.
    Bytes name = Bytes{0x5F} + textBytes("RK-Q25") + Bytes{0x00};
    ASSERT_TRUE(serial.send(kNameQuery));
    EXPECT_EQ(hexText(serial.read(name.size(), soon())), hexText(name));

    HostLink network = HostLink::connectTcp(address, 9100);
    ASSERT_TRUE(network.valid());
    ASSERT_TRUE(network.send(kToDisplay + kModelQuery + textBytes("Thank you\r\n")));
    EXPECT_EQ(hexText(network.read(kModelReply.size(), soon())), hexText(kModelReply));

    EXPECT_TRUE(waitForFile(dir / "state.json", [](const std::string &text) {
        return text.find("\"routed_to_display\": true") != std::string::npos &&
               text.find("Thank you") != std::string::npos;
    }));
    EXPECT_TRUE(waitForFile(dir / "commands.log", [](const std::string &text) {
        return text.find("printer information: 1D 49 43") != std::string::npos &&
               text.find("54 68 61 6E 6B 20 79 6F 75") != std::string::npos;
    }));
    EXPECT_TRUE(waitForFile(dir / "screen.png", [](const std::string &text) {
        auto picture = decodePng(Bytes(text.begin(), text.end()));
        return picture && picture->at(8, 8) != picture->at(0, 0);
    }));

    // On SIGTERM the program exits with status 0 and removes its pty link.
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST(QvrsimDeviceProgram, StartsFromASavedSnapshotsMemorySwitches)
{
    auto dir = freshDir("program-state-in");
    std::ofstream(dir / "saved.json") << R"({"memory_switches":{"1":"10000001","2":"00000010"}})";
    QvrsimProcess program({"--pty", (dir / "tty").string(), "--state-in", (dir / "saved.json").string(), "--state",
                     (dir / "state.json").string()});
    ASSERT_EQ(program.linesThrough("qvrsim ready", soon()).back(), "qvrsim ready: display QV-R70");
    EXPECT_TRUE(waitForFile(dir / "state.json", [](const std::string &text) {
        picojson::value state;
        if (!picojson::parse(state, text).empty() || !state.is<picojson::object>())
            return false;
        picojson::value switches = valueAt(state.get<picojson::object>(), "memory_switches");
        // The written state must list exactly the switches read from the snapshot.
        return switches.serialize() == R"({"1":"10000001","2":"00000010"})";
    }));
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0);

    std::ofstream(dir / "broken.json") << "{";
    // An unreadable snapshot stops the program before it is ready, with a message naming
    // --state-in and exit status 2.
    QvrsimProcess broken({"--pty", (dir / "tty").string(), "--state-in", (dir / "broken.json").string()});
    EXPECT_TRUE(anyLineHas(broken.linesThrough("qvrsim ready", soon()), "--state-in"));
    EXPECT_EQ(broken.wait(), 2);
}

TEST(QvrsimDeviceProgram, HelpDocumentsEveryOption)
{
    QvrsimProcess help({"--help"});
    // No usage line is expected to contain "\x01", so collection does not stop at any usage line.
    std::vector<std::string> lines = help.linesThrough("\x01", soon());
    EXPECT_EQ(help.wait(), 0);
    for (const char *option : {"--pty LINK", "--tcp ADDRESS[:PORT]", "--no-nwc", "--baud N", "--role ROLE",
                               "printer-nodisplay", "--model NAME", "--firmware TEXT", "--serial TEXT",
                               "--language TEXT", "--printer-name NAME", "--old-info", "--memory BYTES", "--block N",
                               "--userdata FILE", "--userdata-size N", "--restart-ms MS", "--state-in FILE",
                               "--fault F", "silent", "garbage", "drop-after=N", "bad-block", "slow=MS",
                               "refuse-open", "refuse-file-write", "--state FILE", "--log FILE", "--screen FILE",
                               "--nwc ADDRESS[:PORT]", "--nwc-device DEVICE", "--password-file FILE", "--help"})
        EXPECT_TRUE(anyLineHas(lines, option)) << option;
}

} // namespace
