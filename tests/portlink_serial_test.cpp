// The library object with the real device I/O library, on a COM name that stands for a
// pseudo-terminal whose other end the test plays as the device.
#include "tests/portlink_test_support.h"
#include "tests/support/test_env.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

using namespace qvr::comm;
using qvr::platform::Deadline;
using qvr::test::Bytes;
using qvr::test::StatusLog;

namespace {

// Upper bound in milliseconds for each wait on the terminal or a blocking Read; it only caps a
// wait, so a passing test returns as soon as the data is there.
constexpr int kWaitMs = 10000;

// Each test gets a fresh pseudo-terminal, COM5 linked to its slave end, a new link over the real
// I/O library and an emptied status log; members are destroyed in reverse order, so made_ and its
// link go before pty_ closes the master.
class PtyLink : public ::testing::Test {
protected:
    // The status log is a process-wide singleton, so it is cleared here to keep an earlier test's
    // events out of the counts that tests wait for.
    void SetUp() override
    {
        ASSERT_TRUE(pty_.valid());
        pty_.linkAs("COM5");
        made_ = qvr::test::makeLink(qvr::test::realIoLibrary());
        StatusLog::instance().clear();
    }

    CPortLink &link() { return *made_.link; }

    std::uint32_t open(const PortRecord &port)
    {
        // A failed selection is recorded but does not stop the Open, whose result is returned for
        // the caller to assert.
        EXPECT_EQ(link().SelectPort(&port), PL_OK);
        return link().Open(false);
    }

    std::uint32_t write(const Bytes &bytes)
    {
        std::uint32_t written = 0;
        // A timeout of -1 is passed; the check below accepts any failure, but a success must
        // report every byte written, so a partial write fails the test.
        std::uint32_t result = link().Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written, -1);
        EXPECT_TRUE(result != PL_OK || written == bytes.size());
        return result;
    }

    Bytes read(std::uint32_t size, std::uint32_t *result, std::int32_t timeoutMs = kWaitMs)
    {
        Bytes block(size);
        std::uint32_t length = 0;
        *result = link().Read(block.data(), size, &length, timeoutMs);
        // The block is trimmed to the reported length but never past size, because on overflow the
        // reported length is the whole block: 20 for a 10-byte buffer in the overflow test.
        block.resize(std::min(length, size));
        return block;
    }

    /* What the host wrote, as the device sees it. */
    Bytes fromHost(std::size_t n) { return pty_.receive(n, Deadline::afterMs(kWaitMs)); }

    std::int32_t deviceStatus()
    {
        std::int32_t status = 0;
        // The call's own result is ignored; status stays 0 if the call does not set it.
        link().GetDeviceStatus(&status);
        return status;
    }

    qvr::test::PtyDevice pty_;
    qvr::test::LinkUnderTest made_;
};

TEST_F(PtyLink, WritesReachTheDeviceAndItsReplyIsReadAsOneBlock)
{
    // Before any Open the status is the never-opened value, which differs from the offline value
    // reported after Open.
    EXPECT_EQ(deviceStatus(), kStatusNeverOpened);
    ASSERT_EQ(open(qvr::test::serialPort("COM5")), PL_OK);
    EXPECT_EQ(deviceStatus(), kStatusOffline); // until the first status arrives
    ASSERT_EQ(write({0x1D, 0x49, 0x43}), PL_OK);
    EXPECT_EQ(fromHost(3), (Bytes{0x1D, 0x49, 0x43}));
    pty_.send({0x5F, 0x51, 0x56, 0x2D, 0x52, 0x00});
    std::uint32_t result = 0;
    EXPECT_EQ(read(256, &result), (Bytes{0x5F, 0x51, 0x56, 0x2D, 0x52, 0x00}));
    EXPECT_EQ(result, PL_OK);

    // After Close, writes and reads report not-open, and a second Close fails instead of
    // succeeding again.
    EXPECT_EQ(link().Close(), PL_OK);
    EXPECT_EQ(write({0x00}), PL_ERR_NOT_OPEN);
    read(8, &result);
    EXPECT_EQ(result, PL_ERR_NOT_OPEN);
    EXPECT_EQ(link().Close(), PL_ERR_FAILURE);

    // The same object reopens after Close; only the device type differs, and it alone changes the
    // starting status.
    PortRecord display = qvr::test::serialPort("COM5");
    display.DeviceType = kDeviceTypeDisplay; // the display itself answers: its status starts at "ready"
    ASSERT_EQ(open(display), PL_OK);
    EXPECT_EQ(deviceStatus(), kStatusReady);
}

TEST_F(PtyLink, AShutDownObjectStartsAgainOnItsNextUse)
{
    ASSERT_EQ(open(qvr::test::serialPort("COM5")), PL_OK);
    EXPECT_EQ(link().Shutdown(), PL_OK);
    EXPECT_EQ(write({0x00}), PL_ERR_NOT_OPEN);

    // The library stays loaded in a process that loads it again: its object must not stay shut.
    ASSERT_EQ(open(qvr::test::serialPort("COM5")), PL_OK);
    ASSERT_EQ(write({0x1D, 0x49, 0x43}), PL_OK);
    EXPECT_EQ(fromHost(3), (Bytes{0x1D, 0x49, 0x43}));
}

// The gathering itself, with bytes a character time apart, runs in virtual time in the I/O library's
// tests; this shows a reply written byte by byte over a real line still arrives as one block.
TEST_F(PtyLink, AReplyWrittenByteByByteIsOneBlock)
{
    ASSERT_EQ(open(qvr::test::serialPort("COM5", 9600)), PL_OK);
    Bytes reply;
    for (std::uint8_t i = 0; i < 16; ++i)
        reply.push_back(static_cast<std::uint8_t>(0x41 + i));
    // Each byte goes out as its own write, so the link sees sixteen separate arrivals and must
    // still return one 16-byte block.
    for (std::uint8_t byte : reply)
        pty_.send({byte});
    std::uint32_t result = 0;
    EXPECT_EQ(read(256, &result), reply);
    // A zero-timeout read right after shows nothing was left over as a second block.
    read(256, &result, 0);
    EXPECT_EQ(result, PL_ERR_TIMEOUT);
}

TEST_F(PtyLink, StatusAndBatteryBlocksUpdateTheStatusAndAreNotQueued)
{
    ASSERT_EQ(link().RegisterStatusCallback(&StatusLog::callback, 11), PL_OK); // 1 event: no port yet
    ASSERT_EQ(open(qvr::test::serialPort("COM5")), PL_OK);

    // Registration logged one event, and each status or battery block adds one, so the count rises
    // to 2, then 3, then 4.
    pty_.send({0x10, 0x00, 0x00, 0x00});
    ASSERT_TRUE(StatusLog::instance().waitForCount(2, Deadline::afterMs(kWaitMs)));
    EXPECT_EQ(deviceStatus(), kStatusReady);
    pty_.send({0x35, 0x44, 0x40, 0x00});
    ASSERT_TRUE(StatusLog::instance().waitForCount(3, Deadline::afterMs(kWaitMs)));
    EXPECT_EQ(deviceStatus(), 10);
    pty_.send({0x18, 0x00, 0x00, 0x00, 0x41, 0x42}); // a status block, then a reply in one burst
    ASSERT_TRUE(StatusLog::instance().waitForCount(4, Deadline::afterMs(kWaitMs)));

    std::uint32_t result = 0;
    // Only the trailing two bytes of the burst are queued for Read; the four leading bytes went to
    // the callback and set the status to offline.
    EXPECT_EQ(read(256, &result), (Bytes{0x41, 0x42}));
    EXPECT_EQ(deviceStatus(), kStatusOffline);
    const auto events = StatusLog::instance().events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1].kind, kStatusKindStatus);
    EXPECT_EQ(events[1].data, (Bytes{0x10, 0x00, 0x00, 0x00}));
    EXPECT_EQ(events[2].kind, kStatusKindBattery);
    EXPECT_EQ(events[3].data, (Bytes{0x18, 0x00, 0x00, 0x00}));
    // The value given at registration comes back with every event.
    EXPECT_EQ(events[3].user, 11u);
}

TEST_F(PtyLink, ABlockLongerThanTheBufferStaysQueuedForTheNextRead)
{
    ASSERT_EQ(open(qvr::test::serialPort("COM5")), PL_OK);
    Bytes block;
    for (std::uint8_t i = 0; i < 20; ++i)
        block.push_back(static_cast<std::uint8_t>(0x61 + i));
    pty_.send(block);
    std::uint8_t small[10];
    std::uint32_t length = 0;
    // A 10-byte buffer for a 20-byte block gives overflow with length set to the full 20, so the
    // caller learns the buffer size it needs.
    EXPECT_EQ(link().Read(small, sizeof small, &length, kWaitMs), PL_ERR_OVERFLOW);
    EXPECT_EQ(length, 20u);
    std::uint32_t result = 0;
    // The overflowed block was not consumed, so a 20-byte read gets it whole.
    EXPECT_EQ(read(20, &result), block);
    EXPECT_EQ(result, PL_OK);
}

TEST_F(PtyLink, ReadTimeOutMinusOneMeansThePortsReadTimeout)
{
    PortRecord port = qvr::test::serialPort("COM5");
    port.ReadTimeout = 0; // as a USB port straight from enumeration: no wait
    ASSERT_EQ(open(port), PL_OK);
    std::uint32_t result = 0;
    // With a port read timeout of 0, a -1 read times out at once; an explicit 30 ms then overrides
    // the port value and also times out.
    read(16, &result, -1);
    EXPECT_EQ(result, PL_ERR_TIMEOUT);
    read(16, &result, 30);
    EXPECT_EQ(result, PL_ERR_TIMEOUT);
    ASSERT_EQ(link().Close(), PL_OK);

    port.ReadTimeout = -1; // the default: 2000 ms
    ASSERT_EQ(open(port), PL_OK);
    ASSERT_EQ(write({0x1D, 0x49, 0x41}), PL_OK);
    // The device thread waits for the host's three bytes and answers 200 ms later, so the reply
    // arrives only because the -1 read waits on the port's default.
    std::thread device([this] {
        fromHost(3);
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // answer while the Read waits
        pty_.send({0x5F, 0x31, 0x00});
    });
    EXPECT_EQ(read(16, &result, -1), (Bytes{0x5F, 0x31, 0x00}));
    EXPECT_EQ(result, PL_OK);
    device.join();
}

TEST_F(PtyLink, ThePortListAndSelectionCannotChangeWhileAPortIsOpen)
{
    const PortRecord com5 = qvr::test::serialPort("COM5");
    const PortRecord com6 = qvr::test::serialPort("COM6");
    ASSERT_EQ(link().AddSavedPort(&com5), PL_OK);
    ASSERT_EQ(open(com5), PL_OK);

    // While a port is open, changing the selection or saved list and a second Open all return
    // port-open, and the checks below show nothing changed.
    EXPECT_EQ(link().SelectPort(&com6), PL_ERR_PORT_OPEN);
    EXPECT_EQ(link().AddSavedPort(&com6), PL_ERR_PORT_OPEN);
    EXPECT_EQ(link().RemoveSavedPort(&com5), PL_ERR_PORT_OPEN);
    EXPECT_EQ(link().Open(false), PL_ERR_PORT_OPEN);
    PortRecord selected{};
    ASSERT_EQ(link().GetSelectedPort(&selected), PL_OK);
    EXPECT_EQ(portTextUtf8(selected.PortName), "COM5");
    std::int32_t count = 0;
    // A null buffer with capacity 0 is used only to get the saved-port count.
    link().GetSavedPorts(nullptr, 0, &count);
    EXPECT_EQ(count, 1);

    ASSERT_EQ(link().Close(), PL_OK);
    EXPECT_EQ(link().AddSavedPort(&com6), PL_OK);
    EXPECT_EQ(link().RemoveSavedPort(&com5), PL_OK);
    EXPECT_EQ(link().SelectPort(&com6), PL_OK);
    // After COM5's removal COM6 is the only saved port, so it is found at index 0.
    EXPECT_EQ(link().FindSavedPort(&com6), 0);
}

TEST_F(PtyLink, StatusRequestsAndTheBufferClearReachTheDevice)
{
    ASSERT_EQ(open(qvr::test::serialPort("COM5")), PL_OK);
    // Enabling status-back sends a seven-byte request that the device end reads whole.
    EXPECT_EQ(link().EnableStatusBack(true), PL_OK);
    EXPECT_EQ(fromHost(7), (Bytes{0x1D, 0x61, 0xFF, 0x10, 0x14, 0x07, 0x01}));

    const Bytes clear = {0x10, 0x14, 0x08, 0x01, 0x03, 0x14, 0x01, 0x06, 0x02, 0x08};
    // ClearDeviceBuffer blocks until the device answers, so it runs on another thread while this
    // one plays the device: read the clear request, then send the reply that lets it return PL_OK.
    auto cleared = std::async(std::launch::async, [this] { return link().ClearDeviceBuffer(); });
    EXPECT_EQ(fromHost(clear.size()), clear);
    pty_.send({0x37, 0x25, 0x00});
    EXPECT_EQ(cleared.get(), PL_OK);

    // Recovery: the buffer clear, then the status request (the receive thread runs and the line is
    // up, so flow control stays as it is and only automatic status is asked for).
    auto recovered = std::async(std::launch::async, [this] { return link().RecoverDevice(true); });
    EXPECT_EQ(fromHost(clear.size()), clear);
    pty_.send({0x37, 0x25, 0x00});
    // The device replies to the clear before reading on, and only then does the status request
    // arrive.
    EXPECT_EQ(fromHost(3), (Bytes{0x1D, 0x61, 0xFF}));
    EXPECT_EQ(recovered.get(), PL_OK);
}

TEST_F(PtyLink, APortWhoseDeviceNodeIsMissingDoesNotOpen)
{
    // The target is never created in the fresh directory, so COM6 links to a node that does not
    // exist.
    const auto missing = qvr::test::freshDir("nodes") / "ttyGONE";
    qvr::test::linkDosDevice("COM6", missing);
    EXPECT_EQ(open(qvr::test::serialPort("COM6")), PL_ERR_OPEN);
    char text[512] = {};
    // LastOpenError returns a positive length, and its text names the missing node.
    EXPECT_GT(link().LastOpenError(text, sizeof text), 0);
    EXPECT_NE(std::string(text).find("ttyGONE"), std::string::npos) << text;
    EXPECT_EQ(write({0x00}), PL_ERR_NOT_OPEN);
    // The failed open left nothing open, so opening COM5 succeeds instead of returning port-open.
    EXPECT_EQ(open(qvr::test::serialPort("COM5")), PL_OK); // nothing was left open
}

TEST_F(PtyLink, SerialAndParallelEnumerationStopAtTheCapacity)
{
    // COM6 to COM9 all link to the same slave path, and each name is still expected in the
    // listing.
    for (const char *name : {"COM6", "COM7", "COM8", "COM9"})
        qvr::test::linkDosDevice(name, pty_.slavePath());
    qvr::test::linkDosDevice("LPT2", qvr::test::freshDir("lp") / "lp1");

    // 300 records leave room for every serial name listed.
    PortRecord all[300];
    std::int32_t total = 0;
    ASSERT_EQ(link().EnumeratePorts(kPortSerial, all, 300, &total), PL_OK);
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < total; ++i) {
        names.push_back(portTextUtf8(all[i].PortName));
        EXPECT_EQ(all[i].PortType, kPortSerial);
        EXPECT_EQ(portTextUtf8(all[i].PortTypeName), "COM");
        // Each enumerated serial port carries a read timeout of 2000 ms.
        EXPECT_EQ(all[i].ReadTimeout, 2000);
    }
    for (const char *name : {"COM5", "COM6", "COM7", "COM8", "COM9"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;

    PortRecord two[2];
    std::int32_t count = 0;
    // With capacity 2 the call still succeeds with count 2, and its two names match the first two
    // of the full listing, so enumeration stops at the capacity instead of failing.
    ASSERT_EQ(link().EnumeratePorts(kPortSerial, two, 2, &count), PL_OK);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(portTextUtf8(two[0].PortName), names[0]);
    EXPECT_EQ(portTextUtf8(two[1].PortName), names[1]);

    ASSERT_EQ(link().EnumeratePorts(kPortParallel, all, 300, &total), PL_OK);
    bool lpt2 = false;
    for (std::int32_t i = 0; i < total; ++i)
        lpt2 = lpt2 || (portTextUtf8(all[i].PortName) == "LPT2" && all[i].PortType == kPortParallel &&
                        portTextUtf8(all[i].PortTypeName) == "LPT");
    EXPECT_TRUE(lpt2);
}

TEST_F(PtyLink, BluetoothPortsAreTheComPortsOfPairedDevicesElseThePlainSerialPorts)
{
    BluetoothDevice paired;
    paired.address = {0x00, 0x1B, 0xDC, 0x0F, 0xAA, 0x01};
    paired.name = "QV-R Display";
    paired.tty = pty_.slavePath();
    BluetoothDevice unbound;
    unbound.address = {0x00, 0x1B, 0xDC, 0x0F, 0xAA, 0x02};
    unbound.name = "Other";
    // Only the first device has a tty, and the count of 1 below shows the other gives no port.
    made_.bluetooth->setDevices({paired, unbound});

    PortRecord ports[32];
    std::int32_t count = 0;
    ASSERT_EQ(link().EnumeratePorts(kPortBluetooth, ports, 32, &count), PL_OK);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(ports[0].PortType, kPortBluetooth);
    // The reported name is COM5, the COM name that SetUp linked to the same slave path as the
    // device's tty.
    EXPECT_EQ(portTextUtf8(ports[0].PortName), "COM5");
    EXPECT_EQ(portTextUtf8(ports[0].BtAddress), "00:1B:DC:0F:AA:01");
    EXPECT_EQ(portTextUtf8(ports[0].DeviceName), "QV-R Display");

    // A Bluetooth port is a serial line.
    ASSERT_EQ(open(ports[0]), PL_OK);
    ASSERT_EQ(write({0x1B, 0x40}), PL_OK);
    EXPECT_EQ(fromHost(2), (Bytes{0x1B, 0x40}));
    ASSERT_EQ(link().Close(), PL_OK);

    // With Bluetooth not usable the same call falls back to plain serial ports, all typed serial,
    // with COM5 among them.
    made_.bluetooth->setUsable(false);
    ASSERT_EQ(link().EnumeratePorts(kPortBluetooth, ports, 32, &count), PL_OK);
    bool com5 = false;
    for (std::int32_t i = 0; i < count; ++i) {
        EXPECT_EQ(ports[i].PortType, kPortSerial);
        com5 = com5 || portTextUtf8(ports[i].PortName) == "COM5";
    }
    EXPECT_TRUE(com5);
}

TEST_F(PtyLink, AFloodingDeviceIsHeldAtTheQueueCapAndNothingIsLost)
{
    ASSERT_EQ(open(qvr::test::serialPort("COM5")), PL_OK);
    // Twice the queue's byte cap, so the device cannot finish sending unless the host reads.
    const std::size_t total = 2 * ReceiveQueue::kMaxQueuedBytes;
    Bytes pattern(total);
    for (std::size_t i = 0; i < total; ++i)
        pattern[i] = static_cast<std::uint8_t>(i * 2 + 1); // odd bytes: never an automatic status block
    std::atomic<std::size_t> sent{0};
    // Writes 4096-byte chunks under a 60 s deadline; sent holds the end of the last complete
    // chunk, and a failed or timed-out send ends the thread.
    std::thread device([&] {
        constexpr std::size_t kChunk = 4096;
        const Deadline until = Deadline::afterMs(60000);
        for (std::size_t at = 0; at < total; at += kChunk) {
            const std::size_t end = std::min(total, at + kChunk);
            if (!pty_.send(Bytes(pattern.begin() + static_cast<long>(at), pattern.begin() + static_cast<long>(end)),
                           until))
                return;
            sent = end;
        }
    });

    ReceiveQueue &queue = link().receiveQueue();
    const Deadline until = Deadline::afterMs(30000);
    // Waits for the condition itself: the queue has no room for another block.
    while (!until.expired() && queue.byteCount() + ReceiveQueue::kMaxBlockBytes <= ReceiveQueue::kMaxQueuedBytes &&
           queue.blockCount() < ReceiveQueue::kMaxQueuedBlocks)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(until.expired()) << "the queue never filled";
    EXPECT_LE(queue.byteCount(), ReceiveQueue::kMaxQueuedBytes);
    EXPECT_LT(sent.load(), total); // the device is held back, not dropped

    Bytes got;
    Bytes block(ReceiveQueue::kMaxBlockBytes);
    std::uint32_t result = PL_OK;
    // Reads with a buffer of the largest block size until everything is back or a read fails; each
    // step rechecks the cap while draining lets the device resume.
    while (got.size() < total && result == PL_OK) {
        std::uint32_t length = 0;
        result = link().Read(block.data(), static_cast<std::uint32_t>(block.size()), &length, kWaitMs);
        got.insert(got.end(), block.begin(), block.begin() + length);
        EXPECT_LE(queue.byteCount(), ReceiveQueue::kMaxQueuedBytes);
    }
    EXPECT_EQ(result, PL_OK) << got.size() << " bytes read";
    link().Close(); // lets a held-back device give up
    device.join();
    EXPECT_EQ(got.size(), total);
    // The whole pattern arrives in order, with nothing lost or repeated.
    EXPECT_TRUE(got == pattern);
}

} // namespace
