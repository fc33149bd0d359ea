// The qvrsim program: its command line, and the program itself serving until SIGTERM.
#include "platform/deadline.h"
#include "platform/folders.h"
#include "sim/qvrsim_options.h"
#include "tests/support/qvrsim_process.h"
#include "tests/support/test_env.h"

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

using qvr::test::QvrsimProcess;


namespace {

using namespace qvr::sim;
using qvr::platform::Deadline;

std::optional<QvrsimOptions> parse(std::vector<std::string_view> args, std::string &error)
{
    return parseQvrsimOptions(args, error);
}

// Binary mode keeps "\r\n" exactly as given. The temporary stream is flushed and closed at the end
// of the statement, so the file is complete before the caller reads it.
void writeFile(const std::filesystem::path &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

TEST(QvrsimOptions, DevicesTakeEveryField)
{
    std::string error;
    // The first device uses the two-argument form and sets every field. The second uses the
    // "--nwc-device=" form with only an address, so it shows the defaults.
    auto options = parse({"--nwc", "127.0.0.9:4000", "--nwc-device",
                          "127.0.0.10,name=NX-W,hw=0x1400,sw=261,wireless,extended,caps=0xC,"
                          "mac=aa:bb:cc:dd:ee:01,ssid=shop,rx-name=RX-1,password=pw1",
                          "--nwc-device=127.0.0.11"},
                         error);
    ASSERT_TRUE(options) << error;
    ASSERT_TRUE(options->nwc);
    const NwcResponderConfig &config = *options->nwc;
    EXPECT_EQ(config.listen, (Endpoint{{127, 0, 0, 9}, 4000}));
    ASSERT_EQ(config.interfaces.size(), 2u);

    const NwcInterfaceConfig &w = config.interfaces[0];
    EXPECT_EQ(w.address, (Ipv4{127, 0, 0, 10}));
    EXPECT_EQ(w.state.identity.name, "NX-W");
    EXPECT_EQ(w.state.identity.hardwareVersion, 0x1400);
    EXPECT_EQ(w.state.identity.softwareVersion, 261);
    EXPECT_TRUE(w.state.identity.wireless);
    EXPECT_TRUE(w.state.identity.extended);
    EXPECT_EQ(w.state.identity.capabilities, 0xCu);
    EXPECT_EQ(w.state.identity.mac, (MacAddress{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x01}));
    EXPECT_EQ(w.state.wireless.ssid, "shop");
    EXPECT_EQ(w.state.device.rxName, "RX-1");
    EXPECT_EQ(w.password, "pw1");

    const NwcInterfaceConfig &d = config.interfaces[1];
    EXPECT_EQ(d.state.identity.name, "NX-KB");
    EXPECT_FALSE(d.state.identity.wireless);
    EXPECT_EQ(d.state.identity.mac, (MacAddress{0x02, 0x00, 127, 0, 0, 11}));
    EXPECT_EQ(d.state.tcpIp.address, (Ipv4{127, 0, 0, 11}));
    EXPECT_TRUE(d.password.empty());
}

TEST(QvrsimOptions, WithoutDevicesOneDefaultInterfacePlaysAtTheListenAddress)
{
    std::string error;
    // With no port, the listen port is 3289. With no --nwc-device, the single interface takes the
    // listen address as its own.
    auto options = parse({"--nwc=127.0.0.5"}, error);
    ASSERT_TRUE(options) << error;
    ASSERT_EQ(options->nwc->interfaces.size(), 1u);
    EXPECT_EQ(options->nwc->listen, (Endpoint{{127, 0, 0, 5}, 3289}));
    EXPECT_EQ(options->nwc->interfaces[0].address, (Ipv4{127, 0, 0, 5}));
}

TEST(QvrsimOptions, BadCommandLinesAreRefusedWithoutQuotingPasswords)
{
    // Each case pairs a command line with a fragment its error must contain. "127.1" shorthand is
    // refused, and so are ports 0 and 65536. A value on a flag such as --help is refused too. Two
    // cases carry the password "topsecret": under a misspelled field name, and as a 17-character
    // value. The 34-character name exceeds the limit of 32.
    const std::vector<std::pair<std::vector<std::string_view>, const char *>> cases = {
        {{}, "nothing to play"},
        {{"--nwc"}, "needs a value"},
        {{"--nwc", "10.0.0.1"}, "loopback"},
        {{"--nwc", "127.0.0.1:0"}, "loopback"},
        {{"--nwc", "127.0.0.1:65536"}, "loopback"},
        {{"--nwc", "127.1"}, "loopback"},
        {{"--bogus"}, "unknown option"},
        {{"--help=yes"}, "unknown option"},
        {{"--pty", "link", "--no-nwcx"}, "unknown option"},
        {{"--pty", "link", "--no-nwc=1"}, "unknown option"},
        {{"--pty", "link", "--state-out", "file"}, "unknown option"},
        {{"--pty", "link", "--modle=QV-R30"}, "unknown option"},
        {{"--pty", "link", "--state-in", ""}, "needs a file"},
        {{"--nwc", "127.0.0.1", "--nwc-device", "192.168.0.2"}, "loopback"},
        {{"--nwc", "127.0.0.1", "--nwc-device", "127.0.0.2,hw=0x10000"}, "\"hw\""},
        {{"--nwc", "127.0.0.1", "--nwc-device", "127.0.0.2,mac=zz"}, "\"mac\""},
        {{"--nwc", "127.0.0.1", "--nwc-device", "127.0.0.2,wireless=1"}, "\"wireless\""},
        {{"--nwc", "127.0.0.1", "--nwc-device", "127.0.0.2,pasword=topsecret"}, "\"pasword\""},
        {{"--nwc", "127.0.0.1", "--nwc-device", "127.0.0.2,password=topsecret12345678"}, "16 characters"},
        {{"--nwc", "127.0.0.1", "--nwc-device", "127.0.0.2,name=0123456789012345678901234567890123"}, "32"},
    };
    for (const auto &[args, reason] : cases) {
        // The error is fresh for each case, so an earlier message cannot satisfy the checks.
        std::string error;
        EXPECT_FALSE(parse(args, error)) << reason;
        EXPECT_NE(error.find(reason), std::string::npos) << error;
        // No error may quote the password, including the one for the misspelled field.
        EXPECT_EQ(error.find("topsecret"), std::string::npos) << error;
    }
}

TEST(QvrsimOptions, PasswordFilesGiveTheFirstLine)
{
    auto dir = qvr::test::freshDir("passwords");
    // The first line ends in "\r\n" and must come back without the carriage return.
    writeFile(dir / "shared", "shared-pw\r\nsecond line\n");
    writeFile(dir / "own", "own-pw");
    // This line has 17 characters, one over the 16-character limit.
    writeFile(dir / "long", "01234567890123456\n");
    writeFile(dir / "huge", std::string(5000, 'p'));
    std::string shared = (dir / "shared").string(), own = (dir / "own").string();

    std::string error;
    std::string ownField = "127.0.0.3,password-file=" + own;
    // The global --password-file comes first. It supplies the device that has no password of its
    // own. The device's own password-file field and the inline password take their own values
    // instead.
    auto options = parse({"--password-file", shared, "--nwc", "127.0.0.1", "--nwc-device", "127.0.0.2",
                          "--nwc-device", ownField, "--nwc-device", "127.0.0.4,password=inline"},
                         error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->nwc->interfaces[0].password, "shared-pw");
    EXPECT_EQ(options->nwc->interfaces[1].password, "own-pw");
    EXPECT_EQ(options->nwc->interfaces[2].password, "inline");

    // An over-long line, 5000 bytes without a newline, and an absent file are each refused. The
    // error must not echo the file's content: "0123456789" begins the long file, and "ppp" would
    // come from the huge one.
    for (const char *bad : {"long", "huge", "missing"}) {
        std::string path = (dir / bad).string();
        EXPECT_FALSE(parse({"--nwc", "127.0.0.1", "--password-file", path}, error)) << bad;
        EXPECT_EQ(error.find("0123456789"), std::string::npos) << error;
        EXPECT_EQ(error.find("ppp"), std::string::npos) << error;
    }
}

TEST(QvrsimOptions, ScrubBlanksPasswordValuesInPlace)
{
    std::string a0 = "qvrsim", a1 = "--nwc-device", a2 = "127.0.0.2,password=abc,name=X",
                a3 = "--nwc-device=127.0.0.3,password=zz", a4 = "127.0.0.4,password=";
    // The strings own writable buffers, so scrubPasswords can overwrite them as it would a real
    // argv. The array ends in nullptr like argv does, and the count excludes it.
    char *argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
    scrubPasswords(5, argv);
    // Each password value is replaced by as many '*' as it had characters ("abc" becomes "***"),
    // and the fields after it are kept. An empty value stays empty.
    EXPECT_STREQ(argv[2], "127.0.0.2,password=***,name=X");
    EXPECT_STREQ(argv[3], "--nwc-device=127.0.0.3,password=**");
    EXPECT_STREQ(argv[4], "127.0.0.4,password=");
}

TEST(QvrsimOptions, HelpDocumentsEveryOptionAndField)
{
    std::string error;
    // --help parses successfully even beside other options and only sets the flag. Printing usage
    // is left to the caller.
    auto options = parse({"--nwc", "127.0.0.1", "--help"}, error);
    ASSERT_TRUE(options);
    EXPECT_TRUE(options->help);
    std::string usage = qvrsimUsage();
    for (const char *item : {"--nwc ADDRESS[:PORT]", "--nwc-device DEVICE", "--password-file FILE", "--help",
                             "name=", "hw=", "sw=", "mac=", "wireless", "extended", "caps=", "ssid=", "rx-name=",
                             "password=", "password-file=", "SIGTERM"})
        EXPECT_NE(usage.find(item), std::string::npos) << item;
}

TEST(QvrsimProgram, HelpAndBadOptions)
{
    QvrsimProcess help({"--help"});
    // The first output line must start with "Usage: qvrsim". rfind(…, 0) == 0 is a prefix test.
    auto first = help.line(Deadline::afterMs(10000));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->rfind("Usage: qvrsim", 0), 0u);
    EXPECT_EQ(help.wait(), 0);

    QvrsimProcess bad({"--nwc", "192.168.1.1"});
    // A listen address outside loopback ends the program with status 2.
    EXPECT_EQ(bad.wait(), 2);

    // An option it does not know is refused with the usage text, before anything is played.
    QvrsimProcess unknown({"--tcp", "127.0.0.1", "--no-such-flag"});
    // The error naming the option comes first, and the collected lines end at the usage line.
    const std::vector<std::string> said = unknown.linesThrough("Usage: qvrsim", Deadline::afterMs(10000));
    ASSERT_FALSE(said.empty());
    EXPECT_NE(said.front().find("unknown option \"--no-such-flag\""), std::string::npos) << said.front();
    EXPECT_EQ(said.back().rfind("Usage: qvrsim", 0), 0u);
    EXPECT_EQ(unknown.wait(), 2);
}

TEST(QvrsimProgram, ServesUntilSigtermWithoutShowingThePassword)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    std::string listen = qvr::test::uniqueLoopbackAddress();
    std::string a = qvr::test::uniqueLoopbackAddress(), b = qvr::test::uniqueLoopbackAddress();
    // Device a carries a password, extended and wireless. Device b sets a name and a hardware
    // version, which the second startup line must show.
    QvrsimProcess program({"--nwc", listen, "--nwc-device", a + ",password=sesame-42,extended,wireless",
                     "--nwc-device", b + ",name=NX-KC,hw=0x0300"});
    // The program prints one line per interface, in command-line order, before serving.
    std::vector<std::string> lines;
    for (int i = 0; i < 2; ++i) {
        auto text = program.line(Deadline::afterMs(10000));
        ASSERT_TRUE(text) << "line " << i;
        lines.push_back(*text);
    }
    EXPECT_NE(lines[0].find(a + ":3289"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("password set"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\"NX-KC\""), std::string::npos) << lines[1];
    // The hardware value 0x0300 is shown as "3.00".
    EXPECT_NE(lines[1].find("hw 3.00"), std::string::npos) << lines[1];
    for (const std::string &text : lines)
        EXPECT_EQ(text.find("sesame"), std::string::npos);
    // /proc/PID/cmdline shows the live argv strings, NUL-separated. The password must be absent
    // there too, which needs the program to blank its own argv as scrubPasswords does.
    std::ifstream cmdline("/proc/" + std::to_string(program.pid()) + "/cmdline", std::ios::binary);
    std::string arguments((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    EXPECT_EQ(arguments.find("sesame"), std::string::npos);

    // A search to the listen address is answered by both interfaces.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(3289);
    ::inet_pton(AF_INET, listen.c_str(), &to.sin_addr);
    // The 14-byte datagram sets only its first six bytes; the rest are zero.
    const unsigned char search[14] = {'K', 'A', 'V', 'E', 'L', 'P'};
    ASSERT_EQ(::sendto(fd, search, sizeof search, 0, reinterpret_cast<sockaddr *>(&to), sizeof to), 14);
    int replies = 0;
    Deadline until = Deadline::afterMs(10000);
    // Poll with the time left until the shared deadline. The loop ends after two counted replies,
    // or when poll times out or fails.
    for (pollfd p{fd, POLLIN, 0}; replies < 2 && ::poll(&p, 1, until.remainingMs()) > 0;) {
        unsigned char reply[256];
        // A reply counts only if it is at least 68 bytes long and byte 5 holds 'p', the lowercase
        // of the 'P' sent.
        if (::recv(fd, reply, sizeof reply, 0) >= 68 && reply[5] == 'p')
            ++replies;
    }
    ::close(fd);
    // One reply is expected from each of the two interfaces behind the listen address.
    EXPECT_EQ(replies, 2);

    ::kill(program.pid(), SIGTERM);
    // SIGTERM is a clean stop: the exit status is 0.
    EXPECT_EQ(program.wait(), 0);
}

} // namespace
