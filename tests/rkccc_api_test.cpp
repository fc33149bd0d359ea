// librkcccapi.so loaded the way the communication library loads it (dlopen by absolute path): a serial
// port mapped to a pseudo-terminal whose master end plays the device, a network device on loopback,
// and the failures of ports that cannot be opened.
#include "comm/rkccc/rkcccapi.h"
#include "platform/deadline.h"
#include "platform/dosdevices.h"
#include "platform/folders.h"
#include "tests/support/test_env.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using qvr::platform::Deadline;

namespace {

/* The library's functions, looked up by name as its loader does. */
struct Api {
    // The dlopen handle, which stays null until a load succeeds.
    void *handle = nullptr;
    // Each pointer has the exact type of the header's declaration through decltype, so a changed
    // signature fails to compile here.
    decltype(&RKCCC_Open) open = nullptr;
    decltype(&RKCCC_Write) write = nullptr;
    decltype(&RKCCC_Read) read = nullptr;
    decltype(&RKCCC_Close) close = nullptr;
    decltype(&RKCCC_SetNoFlow) setNoFlow = nullptr;
    decltype(&RKCCC_GetIsOpen) isOpen = nullptr;
    decltype(&RKCCC_GetIsOnLine) isOnLine = nullptr;
    decltype(&RKCCC_Terminate) terminate = nullptr;
    decltype(&RKCCC_Wake) wake = nullptr;
    decltype(&RKCCC_GetLastErrorText) lastErrorText = nullptr;

    // On failure, ASSERT returns only from this helper, so load goes on to the next name. The
    // fatal failure is then caught by ASSERT_NO_FATAL_FAILURE in the fixture's SetUp.
    template <typename F> void resolve(F &slot, const char *name)
    {
        slot = reinterpret_cast<F>(::dlsym(handle, name));
        ASSERT_NE(slot, nullptr) << name;
    }

    void load()
    {
        // RTLD_NOW resolves every symbol at load, so an unresolved one fails here rather than at
        // its first call.
        handle = ::dlopen(QVR_RKCCCAPI_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << ::dlerror();
        resolve(open, "RKCCC_Open");
        resolve(write, "RKCCC_Write");
        resolve(read, "RKCCC_Read");
        resolve(close, "RKCCC_Close");
        resolve(setNoFlow, "RKCCC_SetNoFlow");
        resolve(isOpen, "RKCCC_GetIsOpen");
        resolve(isOnLine, "RKCCC_GetIsOnLine");
        resolve(terminate, "RKCCC_Terminate");
        resolve(wake, "RKCCC_Wake");
        resolve(lastErrorText, "RKCCC_GetLastErrorText");
    }

    // Copies the library's last error text into a 512-byte buffer; a longer text is cut to fit it.
    std::string lastError() const
    {
        char text[512];
        lastErrorText(text, sizeof text);
        return text;
    }

    struct Block {
        int result;
        Bytes bytes;
    };
    // Reads one block into a buffer of the requested size. Length starts at -1, and a negative
    // length gives an empty byte vector rather than a huge resize.
    Block readBlock(int size = RKCCC_MAX_BLOCK) const
    {
        Bytes buffer(static_cast<std::size_t>(size));
        int length = -1;
        int result = read(buffer.data(), size, &length);
        buffer.resize(static_cast<std::size_t>(std::max(length, 0)));
        return {result, buffer};
    }

    // When given, written receives the library's count of bytes taken, or -1 if the call never set
    // it.
    int writeAll(const Bytes &bytes, int *written = nullptr) const
    {
        int taken = -1;
        int result = write(bytes.data(), static_cast<int>(bytes.size()), &taken);
        if (written)
            *written = taken;
        return result;
    }
};

// One instance per process, loaded on first use. If dlopen failed, the handle stays null and the
// next call tries again; a missing symbol leaves the handle set.
Api &api()
{
    static Api instance;
    if (!instance.handle)
        instance.load();
    return instance;
}

// COM numbers count from 1 but serialIndex counts from 0, so COM7 gives index 6. Baud code 3 is
// used unless a test passes another.
OpenParams serialParams(int comNumber, int baudCode = 3)
{
    OpenParams p{};
    p.connection = RKCCC_CONN_SERIAL;
    p.always1 = 1;
    p.serialIndex = comNumber - 1;
    p.baudCode = baudCode;
    p.dataBits = 8;
    p.parity = 0;
    p.timeoutMs = 2000;
    return p;
}

// Byte values cycle through 0..250, so a block cut in the wrong place shows up as mismatched
// bytes.
Bytes pattern(std::size_t length)
{
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>(i % 251);
    return bytes;
}

/* The device end of a pseudo-terminal. */
class PtyDevice {
public:
    // If posix_openpt, grantpt or unlockpt fails, slave_ stays empty, which SerialTest::SetUp
    // asserts against.
    PtyDevice()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0)
            slave_ = ::ptsname(master_);
    }
    ~PtyDevice() { closeMaster(); }

    const std::string &slave() const { return slave_; }

    // Writes until every byte is taken, retrying on EINTR; after a short write it carries on from
    // where it stopped.
    void send(const Bytes &bytes) const
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            ASSERT_GT(n, 0) << std::strerror(errno);
            done += static_cast<std::size_t>(n);
        }
    }

    /* Exactly length bytes, or fewer when they do not come within the ceiling. */
    Bytes receive(std::size_t length) const
    {
        Bytes got;
        Deadline ceiling = Deadline::afterMs(10000);
        // Each poll waits only for what is left of the 10-second ceiling. A poll that times out or
        // fails loops back, and the ceiling ends the loop.
        while (got.size() < length && !ceiling.expired()) {
            pollfd entry{master_, POLLIN, 0};
            if (::poll(&entry, 1, ceiling.remainingMs()) <= 0)
                continue;
            std::uint8_t chunk[4096];
            // Reads at most what is still missing, so bytes beyond length stay in the terminal for
            // the next receive.
            ssize_t n = ::read(master_, chunk, std::min(sizeof chunk, length - got.size()));
            // A read of 0 or an error ends the receive early with what has come so far.
            if (n <= 0)
                break;
            got.insert(got.end(), chunk, chunk + n);
        }
        return got;
    }

    // Can be called more than once; the destructor calls it as well.
    void closeMaster()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    std::string slave_;
};

/* Every test leaves the library closed. */
class RkcccTest : public ::testing::Test {
protected:
    // The library is loaded on first use, and a fatal failure while loading stops the test here.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(api()); }
    // The library instance is shared by every test, so each test closes its connection and the
    // next one starts closed.
    void TearDown() override { api().close(); }
};

/* COM7 mapped to a fresh pseudo-terminal. */
class SerialTest : public RkcccTest {
protected:
    // Matches the "com7" entry that SetUp maps.
    static constexpr int kCom = 7;

    void SetUp() override
    {
        RkcccTest::SetUp();
        ASSERT_FALSE(device_.slave().empty());
        // Points com7 in the DOS devices folder at this test's pseudo-terminal slave.
        mapName("com7", device_.slave());
    }

    // Replaces an entry in the DOS devices folder with a symbolic link to target. The remove comes
    // first because create_symlink fails when the name already exists.
    static void mapName(const std::string &entry, const fs::path &target)
    {
        fs::path dir = qvr::platform::dosDevicesDir();
        ASSERT_TRUE(qvr::platform::ensureDir(dir));
        fs::remove(dir / entry);
        fs::create_symlink(target, dir / entry);
    }

    // Opens COM7 with the given baud code; on failure the test fails with the library's error
    // text.
    void open(int baudCode = 3)
    {
        OpenParams p = serialParams(kCom, baudCode);
        ASSERT_EQ(api().open(&p), RKCCC_OK) << api().lastError();
    }

    PtyDevice device_;
};

TEST_F(SerialTest, WriteReachesTheDeviceAndItsReplyComesBackAsOneBlock)
{
    open();
    EXPECT_EQ(api().isOpen(), 1);
    EXPECT_EQ(api().isOnLine(), 1);
    EXPECT_EQ(api().setNoFlow(1), RKCCC_OK);

    // Includes 0x0A and 0x0D, bytes that a terminal's line settings can translate.
    const Bytes command = {0x1D, 0x49, 0x43, 0x00, 0xFF, 0x0A, 0x0D};
    int written = -1;
    EXPECT_EQ(api().writeAll(command, &written), RKCCC_OK);
    EXPECT_EQ(written, int(command.size()));
    EXPECT_EQ(device_.receive(command.size()), command) << "raw mode: no byte changed or added";

    const Bytes reply = {0x5F, 0x51, 0x56, 0x2D, 0x52, 0x0D, 0x0A, 0x00};
    device_.send(reply);
    // The whole reply must come back from a single read, classed as a reply.
    auto block = api().readBlock();
    EXPECT_EQ(block.result, RKCCC_READ_REPLY);
    EXPECT_EQ(block.bytes, reply);
}

TEST_F(SerialTest, SecondOpenOfTheSameTargetSaysAlreadyOpen)
{
    open();
    // The same target with the same settings keeps the open port, and the library reports it as
    // already open.
    OpenParams same = serialParams(kCom);
    EXPECT_EQ(api().open(&same), RKCCC_OK_ALREADY);
    // Baud code 7 instead of 3 counts as different settings, so the port is reopened.
    OpenParams faster = serialParams(kCom, 7);
    EXPECT_EQ(api().open(&faster), RKCCC_OK) << "other line settings reopen the port";
    OpenParams init{};
    init.connection = RKCCC_CONN_INIT;
    EXPECT_EQ(api().open(&init), RKCCC_OK);
    EXPECT_EQ(api().isOpen(), 1) << "the call at load leaves an open port alone";
}

TEST_F(SerialTest, StatusBlocksAtTheStartComeOnTheirOwn)
{
    open();
    // Each case sends one burst and lists the reads it must give. A 4-byte block at the start
    // whose first byte lacks bit 0x80 comes back as a status read. Three bytes, a first byte with
    // 0x80 set, or the same bytes after reply bytes stay part of a reply.
    struct Case {
        const char *what;
        Bytes burst;
        std::vector<std::pair<int, Bytes>> reads;
    } cases[] = {
        {"status alone", {0x14, 0x00, 0x00, 0x0F}, {{RKCCC_READ_STATUS, {0x14, 0x00, 0x00, 0x0F}}}},
        {"status then reply",
         {0x14, 0x00, 0x00, 0x0F, 0x37, 0x22, 0x41, 0x00},
         {{RKCCC_READ_STATUS, {0x14, 0x00, 0x00, 0x0F}}, {RKCCC_READ_REPLY, {0x37, 0x22, 0x41, 0x00}}}},
        {"two status blocks",
         {0x10, 0x00, 0x00, 0x00, 0x3C, 0x08, 0x40, 0x00},
         {{RKCCC_READ_STATUS, {0x10, 0x00, 0x00, 0x00}}, {RKCCC_READ_STATUS, {0x3C, 0x08, 0x40, 0x00}}}},
        {"too short for a status block", {0x14, 0x00, 0x00}, {{RKCCC_READ_REPLY, {0x14, 0x00, 0x00}}}},
        {"first byte with bit 0x80", {0x94, 0x00, 0x00, 0x00}, {{RKCCC_READ_REPLY, {0x94, 0x00, 0x00, 0x00}}}},
        {"status pattern after a reply",
         {0x37, 0x22, 0x14, 0x00, 0x00, 0x00},
         {{RKCCC_READ_REPLY, {0x37, 0x22, 0x14, 0x00, 0x00, 0x00}}}},
    };
    for (const Case &c : cases) {
        // Each burst is sent only after the previous case's reads have emptied the line, so cases
        // do not run together.
        device_.send(c.burst);
        for (const auto &[result, bytes] : c.reads) {
            auto block = api().readBlock();
            EXPECT_EQ(block.result, result) << c.what;
            EXPECT_EQ(block.bytes, bytes) << c.what;
        }
    }
}

TEST_F(SerialTest, BlocksAreCutAtTheCallersSizeAndAtTheMaximum)
{
    open(7);
    const Bytes stream = pattern(RKCCC_MAX_BLOCK + 100);
    // The stream is sent from another thread, so the reads can drain the terminal while a large
    // write is still going on.
    std::thread sender([&] { device_.send(stream); });
    // Asking for 5000 more than the maximum still gives only RKCCC_MAX_BLOCK bytes; the remaining
    // 100 come in the next read.
    auto first = api().readBlock(RKCCC_MAX_BLOCK + 5000);
    auto second = api().readBlock();
    sender.join();
    EXPECT_EQ(first.result, RKCCC_READ_REPLY);
    ASSERT_EQ(first.bytes.size(), std::size_t(RKCCC_MAX_BLOCK));
    EXPECT_TRUE(std::equal(first.bytes.begin(), first.bytes.end(), stream.begin()));
    EXPECT_EQ(second.result, RKCCC_READ_REPLY);
    EXPECT_EQ(second.bytes, Bytes(stream.begin() + RKCCC_MAX_BLOCK, stream.end()));

    Bytes reply(25);
    for (std::size_t i = 0; i < reply.size(); ++i)
        reply[i] = static_cast<std::uint8_t>('A' + i); // no part starts like a status block
    device_.send(reply);
    Bytes joined;
    // A 25-byte reply read 10 bytes at a time comes as 10, 10 and 5, all classed as replies, and
    // joins back into the original.
    for (std::size_t expected : {10u, 10u, 5u}) {
        auto part = api().readBlock(10);
        EXPECT_EQ(part.result, RKCCC_READ_REPLY);
        EXPECT_EQ(part.bytes.size(), expected);
        joined.insert(joined.end(), part.bytes.begin(), part.bytes.end());
    }
    EXPECT_EQ(joined, reply);
}

TEST_F(SerialTest, WakeEndsAWaitingReadWithNothing)
{
    open();
    // Each woken read would otherwise wait a second for its first byte: forty of them finishing well
    // inside the ceiling shows the wake ends the wait rather than the time-out.
    constexpr int kReads = 40;
    // started counts reads about to begin, and results collects their outcomes. Both are guarded
    // by lock, and changed wakes whichever side is waiting.
    std::mutex lock;
    std::condition_variable changed;
    int started = 0;
    std::vector<int> results;
    std::thread reader([&] {
        for (int i = 0; i < kReads; ++i) {
            {
                std::lock_guard<std::mutex> guard(lock);
                ++started;
            }
            changed.notify_all();
            int result = api().readBlock().result;
            std::lock_guard<std::mutex> guard(lock);
            results.push_back(result);
        }
        changed.notify_all();
    });
    // kReads / 2 gives 20 seconds, half of what forty reads would need if each waited out its
    // time-out.
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(kReads / 2);
    bool inTime = true;
    for (int i = 1; i <= kReads && inTime; ++i) {
        std::unique_lock<std::mutex> guard(lock);
        // A wake is sent only once read i has been announced. That read may not yet be waiting, so
        // a wake sent just before a read must still end it.
        inTime = changed.wait_until(guard, ceiling, [&] { return started >= i; });
        guard.unlock();
        api().wake();
    }
    {
        std::unique_lock<std::mutex> guard(lock);
        // The final wait requires all forty results, and keeps any earlier time-out recorded in
        // inTime.
        inTime = changed.wait_until(guard, ceiling, [&] { return int(results.size()) == kReads; }) && inTime;
    }
    reader.join();
    EXPECT_TRUE(inTime) << "woken reads still waited for their time-out";
    EXPECT_EQ(results, std::vector<int>(kReads, RKCCC_READ_NOTHING));

    // The wake was taken: a reply that comes now is read normally.
    device_.send({0x37, 0x22, 0x00});
    // A wake left over from the forty would end this read with nothing instead of these bytes.
    EXPECT_EQ(api().readBlock().bytes, (Bytes{0x37, 0x22, 0x00}));
}

TEST_F(SerialTest, WriteWhileAReadWaitsOnAnotherThread)
{
    open();
    // The caller's receive thread waits in a read while the caller writes a command; the reply to it
    // is what that read returns.
    const Bytes command = {0x1D, 0x72, 0x01}, reply = {0x37, 0x22, 0x00};
    // done ends the receiver loop once a read returns anything but READ_NOTHING. block is looked
    // at here only after join.
    std::atomic<bool> done{false};
    Api::Block block{};
    std::thread receiver([&] {
        // Reads that end with nothing simply retry, like a receive thread waiting for its reply.
        while (!done) {
            block = api().readBlock();
            done = block.result != RKCCC_READ_NOTHING;
        }
    });
    EXPECT_EQ(api().writeAll(command), RKCCC_OK);
    EXPECT_EQ(device_.receive(command.size()), command);
    device_.send(reply);
    receiver.join();
    EXPECT_EQ(block.result, RKCCC_READ_REPLY);
    EXPECT_EQ(block.bytes, reply);
}

TEST_F(SerialTest, ClosedDeviceSideFailsReadsAtOnceAndTheConnectionIsDown)
{
    open();
    // Closing the master end plays a device that went away.
    device_.closeMaster();
    // Two reads in a row both fail, so the error does not clear after being reported once.
    EXPECT_EQ(api().readBlock().result, RKCCC_READ_ERROR);
    EXPECT_EQ(api().readBlock().result, RKCCC_READ_ERROR);
    EXPECT_EQ(api().isOpen(), 0);
    EXPECT_EQ(api().isOnLine(), 0);
    int written = -1;
    EXPECT_EQ(api().writeAll({0x1B, 0x40}, &written), RKCCC_FAILED);
    EXPECT_EQ(written, 0);
    api().close();
    // After close, no port is open, so a read returns NOTHING rather than ERROR.
    EXPECT_EQ(api().readBlock().result, RKCCC_READ_NOTHING) << "nothing open: nothing to read";
}

TEST_F(SerialTest, CallsWithoutAConnection)
{
    int written = -1;
    // Before any open, a write fails and reports 0 bytes taken.
    EXPECT_EQ(api().writeAll({0x1B}, &written), RKCCC_FAILED);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(api().readBlock().result, RKCCC_READ_NOTHING);
    EXPECT_EQ(api().isOpen(), 0);
    EXPECT_EQ(api().isOnLine(), 0);
    EXPECT_EQ(api().terminate(), RKCCC_OK);
}

/* Ports that cannot be opened fail with a text that says why. */
class OpenFailureTest : public SerialTest {};

TEST_F(OpenFailureTest, EachFailureNamesItsCause)
{
    // A plain file, for links that point at something other than a device.
    fs::path files = qvr::test::freshDir("targets");
    std::ofstream(files / "plain") << "x";
    // com8 points at a path that does not exist; com9 and lpt5 point at the plain file.
    mapName("com8", files / "unplugged");
    mapName("com9", files / "plain");
    mapName("lpt5", files / "plain");

    auto params = [](int connection) {
        OpenParams p{};
        p.connection = connection;
        p.always1 = 1;
        p.timeoutMs = 2000;
        return p;
    };
    OpenParams danglingCom = serialParams(8);
    OpenParams fileCom = serialParams(9);
    OpenParams badBaud = serialParams(kCom, 8);
    OpenParams unassignedCom = serialParams(199);
    OpenParams missingLpt = params(RKCCC_CONN_PARALLEL);
    // parallelIndex counts from 0 like serialIndex: 8 is LPT9, and 4 is LPT5, the entry mapped to
    // the plain file.
    missingLpt.parallelIndex = 8;
    OpenParams fileLpt = params(RKCCC_CONN_PARALLEL);
    fileLpt.parallelIndex = 4;
    OpenParams usbPrinter = params(RKCCC_CONN_USB_PRINTER);
    std::strcpy(usbPrinter.portInfo, "usb#vid_ffa1&pid_0202#nosuchdevice");
    OpenParams usbVendor = params(RKCCC_CONN_USB_VENDOR);
    std::strcpy(usbVendor.portInfo, "usb#vid_ffa1&pid_0e01#1-9.9");
    OpenParams usbBadIdentity = params(RKCCC_CONN_USB_VENDOR);
    std::strcpy(usbBadIdentity.portInfo, "COM3");
    // Connection type 9 is one that the library does not know.
    OpenParams unknownType = params(9);

    struct Case {
        const char *what;
        // A reference to the OpenParams objects above, which outlive the array.
        const OpenParams &params;
        std::vector<std::string> mentions;
        // A case is skipped when its default node exists on this machine, since the open could
        // then fail for another reason or succeed.
        const char *unlessExists = nullptr; // a default node this machine may have after all
    } cases[] = {
        {"link to a missing node", danglingCom, {"COM8", (files / "unplugged").string(), "does not exist"}},
        {"link to a plain file", fileCom, {(files / "plain").string(), "not a serial port"}},
        {"unsupported baud-rate code", badBaud, {"COM7", "baud"}},
        {"COM name without a device", unassignedCom, {"COM199", "/dev/ttyS198"}, "/dev/ttyS198"},
        {"parallel port without a device", missingLpt, {"LPT9", "/dev/lp8"}, "/dev/lp8"},
        {"parallel link to a plain file", fileLpt, {(files / "plain").string(), "not a printer device"}},
        {"USB printer class, no device", usbPrinter, {"usb#vid_ffa1&pid_0202#nosuchdevice"}},
        {"USB vendor class, no device", usbVendor, {"usb#vid_ffa1&pid_0e01#1-9.9"}},
        {"not a USB identity", usbBadIdentity, {"COM3", "not a USB port identity"}},
        {"unknown connection type", unknownType, {"connection type 9"}},
    };
    for (const Case &c : cases) {
        if (c.unlessExists && fs::exists(c.unlessExists))
            continue;
        EXPECT_EQ(api().open(&c.params), RKCCC_FAILED) << c.what;
        std::string text = api().lastError();
        for (const std::string &mention : c.mentions)
            EXPECT_NE(text.find(mention), std::string::npos) << c.what << ": \"" << text << "\" lacks " << mention;
        // After each failure, no port may be left open.
        EXPECT_EQ(api().isOpen(), 0) << c.what;
    }
}

TEST_F(OpenFailureTest, ErrorTextIsCutToTheCallersBuffer)
{
    mapName("com8", "/nonexistent/adapter");
    OpenParams dangling = serialParams(8);
    ASSERT_EQ(api().open(&dangling), RKCCC_FAILED);
    const std::string full = api().lastError();
    char small[8];
    // Filled with 'x', so a missing terminator would show up in the string built from it.
    std::memset(small, 'x', sizeof small);
    // The return is the full length whatever the buffer size; only 7 characters fit beside the
    // terminator in 8 bytes.
    EXPECT_EQ(api().lastErrorText(small, sizeof small), int(full.size()));
    EXPECT_EQ(std::string(small), full.substr(0, 7));
    // A null buffer of size 0 just asks for the length.
    EXPECT_EQ(api().lastErrorText(nullptr, 0), int(full.size()));
}

TEST_F(OpenFailureTest, AFailedOpenClosesThePreviousConnection)
{
    open();
    // The failed open of COM8 must also close the COM7 port opened just before.
    mapName("com8", "/nonexistent/adapter");
    OpenParams dangling = serialParams(8);
    EXPECT_EQ(api().open(&dangling), RKCCC_FAILED);
    EXPECT_EQ(api().isOpen(), 0);
}

/* A network device: a listener on a loopback address of this test's own. */
class NetworkTest : public RkcccTest {
protected:
    void SetUp() override
    {
        QVR_REQUIRE_PRIVATE_NETWORK();
        RkcccTest::SetUp();
        // Each test gets its own loopback address, so listeners of different tests do not collide.
        address_ = qvr::test::uniqueLoopbackAddress();
    }

    void TearDown() override
    {
        // The library's connection is closed first, then the test's sockets.
        RkcccTest::TearDown();
        for (int fd : {peer_, listener_})
            if (fd >= 0)
                ::close(fd);
    }

    /* Listens on the address (backlog as given) and points the data port setting at it. */
    void listen(int backlog = 4)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener_, 0);
        // Port 0 lets the system choose a free port, which getsockname then reads back for the
        // environment setting.
        sockaddr_in at = socketAddress(0);
        ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr *>(&at), sizeof at), 0) << std::strerror(errno);
        ASSERT_EQ(::listen(listener_, backlog), 0);
        socklen_t length = sizeof at;
        ASSERT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr *>(&at), &length), 0);
        ::setenv("QVR_NET_DATA_PORT", std::to_string(ntohs(at.sin_port)).c_str(), 1);
    }

    // An IPv4 address on this test's loopback address, with the given port in network byte order.
    sockaddr_in socketAddress(std::uint16_t port) const
    {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        ::inet_pton(AF_INET, address_.c_str(), &at.sin_addr);
        return at;
    }

    OpenParams params(int timeoutMs = 2000) const
    {
        OpenParams p{};
        p.connection = RKCCC_CONN_NETWORK;
        p.always1 = 1;
        in_addr a{};
        ::inet_pton(AF_INET, address_.c_str(), &a);
        // The four address bytes are copied in network byte order, as inet_pton wrote them.
        std::memcpy(p.address, &a.s_addr, 4);
        p.timeoutMs = timeoutMs;
        return p;
    }

    void openAndAccept()
    {
        OpenParams p = params();
        ASSERT_EQ(api().open(&p), RKCCC_OK) << api().lastError();
        // Accepts the library's connection, so the test holds the device end in peer_.
        peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(peer_, 0);
        // TCP_NODELAY makes the peer's small sends go out at once rather than being held back.
        int on = 1;
        ::setsockopt(peer_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }

    void peerSend(const Bytes &bytes) const
    {
        ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }

    // Receives until length bytes arrive or the connection ends or fails; the result is cut down
    // to what came.
    Bytes peerReceive(std::size_t length) const
    {
        Bytes got(length);
        std::size_t done = 0;
        while (done < length) {
            ssize_t n = ::recv(peer_, got.data() + done, length - done, 0);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        got.resize(done);
        return got;
    }

    std::string address_;
    int listener_ = -1;
    int peer_ = -1;
};

TEST_F(NetworkTest, RoundTripOverTheDataPort)
{
    listen();
    openAndAccept();
    EXPECT_EQ(api().isOpen(), 1);
    OpenParams again = params();
    // A second open to the same address reuses the live connection.
    EXPECT_EQ(api().open(&again), RKCCC_OK_ALREADY);

    const Bytes command = {0x1D, 0x49, 0x43};
    EXPECT_EQ(api().writeAll(command), RKCCC_OK);
    EXPECT_EQ(peerReceive(command.size()), command);
    const Bytes reply = {0x5F, 0x51, 0x56, 0x00};
    peerSend(reply);
    auto block = api().readBlock();
    EXPECT_EQ(block.result, RKCCC_READ_REPLY);
    EXPECT_EQ(block.bytes, reply);
}

TEST_F(NetworkTest, ReplyInTwoSegmentsIsOneBlock)
{
    listen();
    openAndAccept();
    const Bytes first = {0x37, 0x22, 0x41, 0x42}, second = {0x43, 0x44, 0x00};
    std::thread device([&] {
        peerSend(first);
        // A pause far shorter than the quiet gap that ends a block, so the halves travel apart.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        peerSend(second);
    });
    // The read must join both halves into one block.
    auto block = api().readBlock();
    device.join();
    Bytes whole = first;
    whole.insert(whole.end(), second.begin(), second.end());
    EXPECT_EQ(block.result, RKCCC_READ_REPLY);
    EXPECT_EQ(block.bytes, whole);
}

TEST_F(NetworkTest, PeerThatClosesTakesTheConnectionDown)
{
    listen();
    openAndAccept();
    ::close(peer_);
    peer_ = -1;
    EXPECT_EQ(api().readBlock().result, RKCCC_READ_ERROR);
    EXPECT_EQ(api().isOpen(), 0);
    OpenParams again = params();
    // Once the connection has gone down, the library opens it anew rather than reporting it as
    // already open.
    EXPECT_EQ(api().open(&again), RKCCC_OK) << "a connection that went down is opened anew";
    EXPECT_EQ(api().isOpen(), 1);
}

TEST_F(NetworkTest, RefusedConnectionIsNoAnswer)
{
    ::setenv("QVR_NET_DATA_PORT", "9100", 1);
    // Nothing in this test listens on port 9100 of its own loopback address, so the open gets no
    // answer.
    OpenParams p = params();
    EXPECT_EQ(api().open(&p), RKCCC_NO_ANSWER);
    EXPECT_NE(api().lastError().find("refused"), std::string::npos) << api().lastError();
    EXPECT_EQ(api().isOpen(), 0);
}

TEST_F(NetworkTest, ConnectionNotAcceptedInTimeIsNoAnswer)
{
    // A listener that never accepts, its queue filled: the next connection is never taken.
    listen(0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, so each connect returns at once instead of waiting on a queue that is
        // never served.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        socklen_t length = sizeof at;
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&at), &length);
        ::connect(fd, reinterpret_cast<sockaddr *>(&at), sizeof at);
        fillers.push_back(fd);
    }
    // A 300 ms time-out keeps the unanswered open short.
    OpenParams p = params(300);
    EXPECT_EQ(api().open(&p), RKCCC_NO_ANSWER) << api().lastError();
    for (int fd : fillers)
        ::close(fd);
}

} // namespace
