// The communicator against a scripted library object: result translation, chunked sending with its
// retry rules, the bounded drain, the growable lists, the marking of COM/LPT names without a real
// device, and the saved-port helpers.
#include "app/client/communicator.h"
#include "app/engine/result_codes.h"
#include "platform/deadline.h"
#include "platform/dosdevices.h"
#include "tests/support/manual_clock.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace qvr;
using comm::PortRecord;

namespace {

// Builds a record from freshPortRecord, then sets the name, info and Bluetooth address texts and
// the type. Info and address default to empty, so most callers pass only a type and a name.
PortRecord port(std::int32_t type, const std::string &name, const std::string &info = {},
                const std::string &btAddress = {})
{
    PortRecord record = comm::freshPortRecord();
    comm::setPortText(record.PortName, std::string_view(name));
    comm::setPortText(record.PortInfo, std::string_view(info));
    comm::setPortText(record.BtAddress, std::string_view(btAddress));
    record.PortType = type;
    return record;
}

// Port names are compared as UTF-8 strings. FindSavedPort and the assertions both rely on this, so
// two records count as the same port exactly when their names match.
std::string nameOf(const PortRecord &record)
{
    return comm::portTextUtf8(record.PortName);
}

/* A library object that plays back scripted results and records what it was asked. */
class ScriptedLink final : public comm::IPortLink {
public:
    // One scripted answer to Write: the result code to return and the byte count to report back.
    struct WriteStep {
        std::uint32_t result;
        std::int64_t written; // -1: everything offered
    };
    // Write: scripted steps, then `lastWrite` for ever.
    std::deque<WriteStep> writes;
    // Once the script is used up, every write succeeds and takes the whole offered length. An
    // unscripted Send therefore costs one Write per chunk.
    WriteStep lastWrite{comm::PL_OK, -1};
    std::vector<std::uint32_t> writeSizes;
    std::vector<std::int32_t> writeTimeouts;
    // Counts min(reported, offered) for each call, so a step that reports more than it was offered
    // can't inflate the total.
    std::size_t bytesWritten = 0;
    // Only the pointer of the latest call is kept. The tests use it to check where the final chunk
    // started, for example 8 MiB into a 10 MiB buffer.
    const std::uint8_t *lastData = nullptr;

    // Read: scripted block lengths (filled with 0xAA), then `lastReadLength` for ever.
    std::deque<std::uint32_t> reads;
    // Zero makes Read return PL_ERR_TIMEOUT, so once the script is used up a drain or a receive
    // sees nothing more arriving.
    std::uint32_t lastReadLength = 0;
    std::vector<std::int32_t> readTimeouts;

    // Enumeration: the machine's ports; the library stops at the capacity unless reportAll is set.
    std::vector<PortRecord> machinePorts;
    bool reportAll = false;
    // Lets a test report a count unrelated to what was copied: huge, to probe the communicator's
    // upper bound, or negative.
    std::int32_t reportedCount = -1; // when not -1, the count reported whatever the list holds
    // The capacity of every list call, in order, so tests can see whether the communicator asked a
    // second time with more room.
    std::vector<std::int32_t> capacities;

    std::vector<PortRecord> saved;
    PortRecord selected = comm::freshPortRecord();
    int selectCalls = 0;
    int updateCalls = 0;
    int shutdownCalls = 0;
    // Returned by SelectPort even though the record is stored anyway.
    std::uint32_t selectResult = comm::PL_OK;
    // GetDeviceStatus hands this value out as it is; the forwarding test expects 16 back
    // unchanged.
    std::int32_t deviceStatus = 16;

    std::int32_t TranslateStatus(const std::uint8_t *) override { return 0; }
    std::int32_t EvaluateDeviceState(std::int32_t *) override { return 0; }
    std::uint32_t GetSavedPorts(PortRecord *out, std::int32_t capacity, std::int32_t *count) override
    {
        return list(saved, out, capacity, count);
    }
    // Always reports zero records, whatever reportedCount says, so the communicator's list comes
    // back empty.
    std::uint32_t GetServicePorts(PortRecord *, std::int32_t, std::int32_t *count) override
    {
        *count = 0;
        return comm::PL_OK;
    }
    std::uint32_t EnumeratePorts(std::int32_t, PortRecord *out, std::int32_t capacity, std::int32_t *count) override
    {
        return list(machinePorts, out, capacity, count);
    }
    // A linear search by name that returns the first matching index, or -1 when no saved record
    // has that name.
    std::int32_t FindSavedPort(const PortRecord *record) override
    {
        for (std::size_t i = 0; i < saved.size(); ++i)
            if (nameOf(saved[i]) == nameOf(*record))
                return static_cast<std::int32_t>(i);
        return -1;
    }
    // The call is counted and the record stored before selectResult is returned. Tests can
    // therefore see whether the communicator reselected a port, and which one.
    std::uint32_t SelectPort(const PortRecord *record) override
    {
        ++selectCalls;
        selected = *record;
        return selectResult;
    }
    // An index outside the saved list gives PL_ERR_FAILURE, which the communicator turns into
    // -9999, as for index 7 in SavedPortHelpers.
    std::uint32_t UpdateSavedPort(std::int32_t index, const PortRecord *record) override
    {
        ++updateCalls;
        if (index < 0 || static_cast<std::size_t>(index) >= saved.size())
            return comm::PL_ERR_FAILURE;
        saved[static_cast<std::size_t>(index)] = *record;
        return comm::PL_OK;
    }
    std::uint32_t GetSelectedPort(PortRecord *out) override
    {
        *out = selected;
        return comm::PL_OK;
    }
    std::uint32_t GetSavedPort(std::int32_t index, PortRecord *out) override
    {
        if (index < 0 || static_cast<std::size_t>(index) >= saved.size())
            return comm::PL_ERR_FAILURE;
        *out = saved[static_cast<std::size_t>(index)];
        return comm::PL_OK;
    }
    // These fixed results feed ForwardedOperationsAreTranslated. PL_ERR_PORT_OPEN from
    // AddSavedPort becomes 1, and PL_ERR_NOT_SAVED from RemoveSavedPort becomes -1000.
    std::uint32_t AddSavedPort(const PortRecord *) override { return comm::PL_ERR_PORT_OPEN; }
    std::uint32_t RemoveSavedPort(const PortRecord *) override { return comm::PL_ERR_NOT_SAVED; }
    std::uint32_t Open(bool) override { return comm::PL_ERR_OPEN; }
    std::uint32_t Close() override { return comm::PL_ERR_FAILURE; }
    // The timeout is recorded before anything else, so every attempt shows in readTimeouts,
    // including ones that time out or overflow.
    std::uint32_t Read(std::uint8_t *buffer, std::uint32_t size, std::uint32_t *length, std::int32_t timeoutMs) override
    {
        readTimeouts.push_back(timeoutMs);
        std::uint32_t n = lastReadLength;
        if (!reads.empty()) {
            n = reads.front();
            reads.pop_front();
        }
        // A zero-length step leaves *length untouched and reports a timeout.
        if (n == 0)
            return comm::PL_ERR_TIMEOUT;
        // Example: a scripted 20-byte block offered to an 8-byte buffer returns PL_ERR_OVERFLOW,
        // which the communicator reports as -5001.
        if (n > size)
            return comm::PL_ERR_OVERFLOW;
        std::fill(buffer, buffer + n, 0xAA);
        *length = n;
        return comm::PL_OK;
    }
    // Records the size, timeout and data pointer of each call, then answers with the next scripted
    // step, or lastWrite once the script is used up.
    std::uint32_t Write(const std::uint8_t *bytes, std::uint32_t length, std::uint32_t *written,
                        std::int32_t timeoutMs) override
    {
        writeSizes.push_back(length);
        writeTimeouts.push_back(timeoutMs);
        lastData = bytes;
        WriteStep step = lastWrite;
        if (!writes.empty()) {
            step = writes.front();
            writes.pop_front();
        }
        *written = step.written < 0 ? length : static_cast<std::uint32_t>(step.written);
        bytesWritten += std::min<std::size_t>(*written, length);
        return step.result;
    }
    std::uint32_t GetDeviceStatus(std::int32_t *status) override
    {
        *status = deviceStatus;
        return comm::PL_OK;
    }
    std::uint32_t RecoverDevice(bool) override { return comm::PL_OK; }
    std::uint32_t PurgeReceived() override { return comm::PL_OK; }
    std::uint32_t ResetDevice() override { return comm::PL_ERR_NOT_OPEN; }
    std::uint32_t CancelJob() override { return comm::PL_OK; }
    // Counted so the destruction test can check the communicator shuts the object down exactly
    // once.
    std::uint32_t Shutdown() override
    {
        ++shutdownCalls;
        return comm::PL_OK;
    }
    // PL_ERR_NOT_OPEN here comes back from the communicator as -1001.
    std::uint32_t ResumeAfterError() override { return comm::PL_ERR_NOT_OPEN; }
    std::uint32_t SetNoFlow(bool) override { return comm::PL_OK; }
    std::uint32_t EnableStatusBack(bool) override { return comm::PL_OK; }
    std::uint32_t ClearDeviceBuffer() override { return comm::PL_OK; }
    bool IsNetworkPath(const char16_t *) override { return false; }
    std::uint32_t SetPrinterSeries(std::int32_t) override { return comm::PL_OK; }
    std::uint32_t SetServiceLevel(std::uint32_t) override { return comm::PL_OK; }
    std::uint32_t GetServiceLevel(std::int32_t *) override { return comm::PL_OK; }
    std::uint32_t RegisterStatusCallback(comm::StatusCallback, std::uint32_t) override { return comm::PL_OK; }
    void UnregisterStatusCallback() override {}
    std::uint32_t RegisterReceiveCallback(const std::uint8_t *, std::uint32_t, comm::ReceiveCallback, std::uint32_t *,
                                          std::uint32_t) override
    {
        return comm::PL_OK;
    }
    std::uint32_t UnregisterReceiveCallback(std::uint32_t) override { return comm::PL_OK; }

private:
    // Copies min(size, capacity) records into the caller's buffer. The reported count is
    // reportedCount when it is not negative, otherwise the full size with reportAll, otherwise the
    // number copied. Example: 40 saved ports, capacity 32 and reportAll give 32 copied and a count
    // of 40, which makes the communicator call again with capacity 40.
    std::uint32_t list(const std::vector<PortRecord> &all, PortRecord *out, std::int32_t capacity, std::int32_t *count)
    {
        capacities.push_back(capacity);
        const std::size_t copied = std::min(all.size(), static_cast<std::size_t>(capacity));
        std::copy(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(copied), out);
        *count = reportedCount >= 0 ? reportedCount
                                    : static_cast<std::int32_t>(reportAll ? all.size() : copied);
        return comm::PL_OK;
    }
};

// link is declared before communicator, so it is built first and destroyed last. The
// communicator's destructor can still call Shutdown on it.
class CommunicatorTest : public ::testing::Test {
protected:
    ScriptedLink link;
    app::CCommunicator communicator{&link};
};

} // namespace

// Each row pairs a library result with the program result the communicator must give. Codes not in
// the mapped set, including 0x00000001 and 0xFFFFFFFF, fall to -9999.
TEST(TranslateResult, EveryLibraryResult)
{
    const struct {
        std::uint32_t library;
        int program;
    } table[] = {
        {0x00000000, 1},     {0x80000002, 1},     {0x80000001, -1001}, {0x80000008, -1001},
        {0x80000009, -1001}, {0x8000000A, -1001}, {0x8000000E, -1001}, {0x80000003, -1002},
        {0x80000004, -5001}, {0x80000005, -72},   {0x80000006, -73},   {0x80000007, -74},
        {0x8000000B, -71},   {0x8000000C, -5000}, {0x8000000D, -1000}, {0x80000000, -9999},
        {0x8000000F, -9999}, {0x00000001, -9999}, {0xFFFFFFFF, -9999},
    };
    // On failure the library code is printed in hex, so the failing row is easy to find.
    for (const auto &row : table)
        EXPECT_EQ(app::translateResult(row.library), row.program) << std::hex << row.library;
}

TEST_F(CommunicatorTest, ForwardedOperationsAreTranslated)
{
    PortRecord record = port(comm::kPortSerial, "COM1");
    link.selectResult = comm::PL_ERR_PORT_OPEN; // a port is open: counts as success
    EXPECT_EQ(communicator.SelectPort(&record), 1);
    EXPECT_EQ(communicator.AddSavedPort(&record), 1);
    EXPECT_EQ(communicator.RemoveSavedPort(&record), -1000);
    EXPECT_EQ(communicator.Open(1), -71);
    EXPECT_EQ(communicator.Close(), -9999);
    EXPECT_EQ(communicator.ResumeAfterError(), -1001);
    EXPECT_EQ(communicator.Unsupported(1, 7), -9999);
    EXPECT_EQ(communicator.Unsupported(0, 7), -5000);
    // GetDeviceStatus returns the status the object wrote, not a translated result code.
    EXPECT_EQ(communicator.GetDeviceStatus(), 16); // the status value itself, untranslated
    std::uint8_t buffer[8];
    std::uint32_t received = 0;
    // A single scripted 20-byte block is too large for the 8-byte buffer, so the read overflows.
    // The caller's 500 ms timeout must reach the library as it is.
    link.reads = {20};
    EXPECT_EQ(communicator.Receive(buffer, sizeof buffer, &received, 500), -5001);
    EXPECT_EQ(link.readTimeouts.back(), 500);
}

TEST_F(CommunicatorTest, SendWritesInChunksOfFourMebibytes)
{
    // 10 MiB splits into chunks of 4, 4 and 2 MiB. Each chunk carries the caller's full 3000 ms
    // timeout, and the last starts 8 MiB into the buffer.
    std::vector<std::uint8_t> data(10u << 20, 0x5A);
    EXPECT_EQ(communicator.Send(data.data(), static_cast<std::uint32_t>(data.size()), 3000), 1);
    EXPECT_EQ(link.writeSizes, (std::vector<std::uint32_t>{4u << 20, 4u << 20, 2u << 20}));
    EXPECT_EQ(link.writeTimeouts, (std::vector<std::int32_t>{3000, 3000, 3000}));
    EXPECT_EQ(link.lastData, data.data() + (8u << 20));
}

// A null buffer or a zero length is refused with -5000 before any Write reaches the library.
TEST_F(CommunicatorTest, SendRefusesNothingToSend)
{
    std::uint8_t byte = 0;
    EXPECT_EQ(communicator.Send(nullptr, 5, 100), -5000);
    EXPECT_EQ(communicator.Send(&byte, 0, 100), -5000);
    EXPECT_TRUE(link.writeSizes.empty());
}

// The first write takes 300 of 1000 bytes, so the next offers the remaining 700 from offset 300.
// That write hits PL_ERR_OPEN, which is retried rather than returned, and the third write, falling
// back to lastWrite, takes all 700.
TEST_F(CommunicatorTest, SendContinuesAfterAPartialWrite)
{
    std::vector<std::uint8_t> data(1000, 1);
    link.writes = {{comm::PL_OK, 300}, {comm::PL_ERR_OPEN, 0}};
    EXPECT_EQ(communicator.Send(data.data(), 1000, 1000), 1);
    EXPECT_EQ(link.writeSizes, (std::vector<std::uint32_t>{1000, 700, 700}));
    EXPECT_EQ(link.lastData, data.data() + 300);
    EXPECT_EQ(link.bytesWritten, 1000u);
}

// Any error other than the retried ones ends Send after one attempt and comes back translated;
// PL_ERR_NOT_OPEN gives -1001.
TEST_F(CommunicatorTest, SendStopsAtOtherErrors)
{
    std::uint8_t bytes[4] = {};
    link.lastWrite = {comm::PL_ERR_NOT_OPEN, 0};
    EXPECT_EQ(communicator.Send(bytes, 4, 10000), -1001);
    EXPECT_EQ(link.writeSizes.size(), 1u);
}

// With a timeout of 0 only the first attempt runs. The result is then -1002 rather than the -71
// that translateResult gives PL_ERR_OPEN.
TEST_F(CommunicatorTest, SendInUseRetriesAtOnceUntilTheTimeOut)
{
    std::uint8_t bytes[4] = {};
    link.lastWrite = {comm::PL_ERR_OPEN, 0};
    EXPECT_EQ(communicator.Send(bytes, 4, 0), -1002);
    EXPECT_EQ(link.writeSizes.size(), 1u);
}

TEST_F(CommunicatorTest, SendNothingWrittenRetriesEvery100MsUntilTheTimeOut)
{
    test::ManualClock clock;
    // While it is in scope, platform timing runs on the manual clock, so the 100 ms pauses are
    // recorded as virtual time.
    platform::ScopedClock useClock(clock);
    std::uint8_t bytes[4] = {};
    link.lastWrite = {comm::PL_ERR_NOT_WRITTEN, 0};
    EXPECT_EQ(communicator.Send(bytes, 4, 350), -1002);
    // Tries at 0, 100, 200, 300 and 400 ms of virtual time; the last finds the time-out passed.
    EXPECT_EQ(link.writeSizes.size(), 5u);
    EXPECT_EQ(clock.pauses(), std::vector<std::chrono::milliseconds>(4, std::chrono::milliseconds(100)));
}

// The first Send gets a success with zero bytes and a timeout of 0, so it fails like a write that
// took nothing. The second Send gets that same empty success once, then a full write within its
// 1000 ms, and succeeds.
TEST_F(CommunicatorTest, SendTreatsASuccessThatWroteNothingAsNothingWritten)
{
    std::uint8_t bytes[4] = {};
    link.lastWrite = {comm::PL_OK, 0};
    EXPECT_EQ(communicator.Send(bytes, 4, 0), -1002);
    link.writes = {{comm::PL_OK, 0}};
    link.lastWrite = {comm::PL_OK, -1};
    EXPECT_EQ(communicator.Send(bytes, 4, 1000), 1);
}

TEST_F(CommunicatorTest, DrainReadsWhileWholeBlocksArrive)
{
    // Blocks of 1024, 1024 and 10 bytes: the short third block ends the drain with 1, and each
    // read uses a 100 ms timeout.
    link.reads = {1024, 1024, 10};
    EXPECT_EQ(communicator.DrainInput(), 1);
    EXPECT_EQ(link.readTimeouts, (std::vector<std::int32_t>{100, 100, 100}));

    link.readTimeouts.clear();
    // After one full block the next read times out. The drain returns that last result, -1002,
    // after two reads.
    link.reads = {1024};
    EXPECT_EQ(communicator.DrainInput(), -1002); // the last result: nothing more came
    EXPECT_EQ(link.readTimeouts.size(), 2u);
}

TEST_F(CommunicatorTest, DrainStopsAgainstADeviceThatNeverStops)
{
    // Every read returns a full block, so only the kMaxDrainRounds bound ends the loop, and the
    // result is still 1.
    link.lastReadLength = 1024;
    EXPECT_EQ(communicator.DrainInput(), 1);
    EXPECT_EQ(link.readTimeouts.size(), static_cast<std::size_t>(app::kMaxDrainRounds));
}

TEST_F(CommunicatorTest, ListsOfFortySerialPorts)
{
    for (int n = 1; n <= 40; ++n)
        link.machinePorts.push_back(port(comm::kPortSerial, "COM" + std::to_string(n)));
    app::PortList ports;
    // The library stops at the capacity: 32 records.
    EXPECT_EQ(communicator.EnumeratePorts(comm::kPortSerial, ports), 1);
    EXPECT_EQ(ports.size(), 32u);
    EXPECT_EQ(link.capacities, (std::vector<std::int32_t>{32}));

    // A library that reports the whole count gets a second call with room for all.
    link.saved = link.machinePorts;
    link.reportAll = true;
    link.capacities.clear();
    EXPECT_EQ(communicator.GetSavedPorts(ports), 1);
    ASSERT_EQ(ports.size(), 40u);
    EXPECT_EQ(nameOf(ports[39]), "COM40");
    EXPECT_EQ(link.capacities, (std::vector<std::int32_t>{32, 40}));
}

// A reported count of 1<<30 makes the second call ask for only kMaxPortRecords records, and the
// list is sized to that bound even though one record exists.
TEST_F(CommunicatorTest, ListsNeverGrowPastTheirBound)
{
    link.saved = {port(comm::kPortSerial, "COM1")};
    link.reportedCount = 1 << 30;
    app::PortList ports;
    EXPECT_EQ(communicator.GetSavedPorts(ports), 1);
    EXPECT_EQ(link.capacities, (std::vector<std::int32_t>{32, app::kMaxPortRecords}));
    EXPECT_EQ(ports.size(), static_cast<std::size_t>(app::kMaxPortRecords));

    link.reportedCount = -5;
    // The same list, which is full from the previous call, comes back empty, so the communicator
    // clears it rather than appending.
    EXPECT_EQ(communicator.GetServicePorts(ports), 1);
    EXPECT_TRUE(ports.empty());
}

/* COM and LPT names whose DOS device is not a real serial or parallel device. */
TEST_F(CommunicatorTest, EnumerationMarksNamesWithoutARealDevice)
{
    const fs::path dir = qvr::test::freshDir("dos");
    // The master stays open until the end of the test. This keeps the slave terminal that COM21
    // and LPT7 link to usable.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const fs::path pty = ::ptsname(master);
    std::ofstream(dir / "plain-file") << "x";
    fs::create_directories(platform::dosDevicesDir());
    const struct {
        const char *name;
        fs::path target;
        int deviceType;
    } table[] = {
        {"COM21", pty, -1},                  // a terminal: a real serial line
        {"COM22", dir / "plain-file", 3},    // a file
        {"COM23", dir / "no-such-node", 3},  // a link to nothing
        {"LPT7", pty, 3},                    // a serial line behind a parallel name
        {"LPT8", dir / "plain-file", 3},
    };
    for (const auto &row : table) {
        // This local name hides the fixture member, so the scripted object must be reached as
        // this->link below.
        std::string link = row.name;
        for (char &c : link)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::error_code ec;
        // The error_code overload ignores a missing link; an old link is removed first, so
        // create_symlink is not blocked by a leftover entry from an earlier run.
        fs::remove(platform::dosDevicesDir() / link, ec);
        fs::create_symlink(row.target, platform::dosDevicesDir() / link);
        this->link.machinePorts.push_back(port(comm::kPortSerial, row.name));
    }
    this->link.machinePorts.push_back(port(comm::kPortNetwork, "127.0.0.1"));
    this->link.machinePorts.push_back(port(comm::kPortUsb, "001", "USB-ID"));

    app::PortList ports;
    EXPECT_EQ(communicator.EnumeratePorts(comm::kPortSerial, ports), 1);
    // Records come back in enumeration order: the five table rows first, then the network and USB
    // ports.
    ASSERT_EQ(ports.size(), std::size(table) + 2);
    // Only the terminal behind a COM name keeps -1. Files, dangling links and a terminal behind an
    // LPT name all get 3.
    for (std::size_t i = 0; i < std::size(table); ++i)
        EXPECT_EQ(ports[i].DeviceType, table[i].deviceType) << table[i].name;
    // Network and USB records are not checked against the device folder and stay
    // kDeviceTypeUnknown.
    EXPECT_EQ(ports[5].DeviceType, comm::kDeviceTypeUnknown);
    EXPECT_EQ(ports[6].DeviceType, comm::kDeviceTypeUnknown);

    // A marked port is present, but the caller's record is not replaced by it.
    PortRecord wanted = port(comm::kPortSerial, "COM22");
    wanted.SerialSpeed = 38400;
    EXPECT_TRUE(communicator.IsPortPresent(&wanted));
    EXPECT_EQ(wanted.SerialSpeed, 38400);
    ::close(master);
}

TEST_F(CommunicatorTest, IsPortPresentMatchesByTheFieldOfItsType)
{
    link.machinePorts = {port(comm::kPortUsb, "001", "VID_1;SER_A"), port(comm::kPortUsb, "002", "VID_1;SER_B"),
                         port(comm::kPortBluetooth, "COM40", "", "00:11:22:33:44:55"),
                         port(comm::kPortNetwork, "127.0.0.9")};
    link.machinePorts[1].SerialSpeed = 1234;
    const struct {
        PortRecord record;
        bool present;
        std::string name;
    } table[] = {
        {port(comm::kPortUsb, "009", "VID_1;SER_B"), true, "002"}, // USB by PortInfo, not by name
        {port(comm::kPortUsb, "001", "VID_1;SER_C"), false, "001"},
        // No device backs COM40 here: present, but the caller's record is kept.
        {port(comm::kPortBluetooth, "COM1", "", "00:11:22:33:44:55"), true, "COM1"},
        {port(comm::kPortNetwork, "127.0.0.9"), true, "127.0.0.9"},
        {port(comm::kPortNetwork, "127.0.0.8"), false, "127.0.0.8"},
    };
    // Each row is copied, so IsPortPresent can rewrite the copy's name without touching the table.
    for (auto row : table) {
        EXPECT_EQ(communicator.IsPortPresent(&row.record), row.present) << row.name;
        EXPECT_EQ(nameOf(row.record), row.name);
    }
    // A null record is simply not present.
    EXPECT_FALSE(communicator.IsPortPresent(nullptr));
}

TEST_F(CommunicatorTest, RefreshSelectedPortNeverMatchesAnEmptyPortInfo)
{
    // Serial records with empty PortInfo are never matched by identification. COM3 is listed, yet
    // SelectPort is not called.
    link.machinePorts = {port(comm::kPortSerial, "COM1"), port(comm::kPortSerial, "COM3")};
    link.selected = port(comm::kPortSerial, "COM3");
    EXPECT_EQ(communicator.RefreshSelectedPort(), 1);
    EXPECT_EQ(link.selectCalls, 0);
    EXPECT_EQ(nameOf(link.selected), "COM3");

    // A USB device that came back under another number is selected again by its identification.
    link.machinePorts = {port(comm::kPortUsb, "001", "VID_1;SER_A"), port(comm::kPortUsb, "002", "VID_1;SER_B")};
    // The selected record's PortInfo matches machine port 002, so that record is selected once,
    // replacing the name 001.
    link.selected = port(comm::kPortUsb, "001", "VID_1;SER_B");
    EXPECT_EQ(communicator.RefreshSelectedPort(), 1);
    EXPECT_EQ(link.selectCalls, 1);
    EXPECT_EQ(nameOf(link.selected), "002");

    // No match: the selection stays.
    link.selected = port(comm::kPortUsb, "003", "VID_9;SER_Z");
    EXPECT_EQ(communicator.RefreshSelectedPort(), 1);
    EXPECT_EQ(link.selectCalls, 1);
}

TEST_F(CommunicatorTest, SavedPortHelpers)
{
    // ReloadSavedPort finds COM2 by name and copies the saved record into out, bringing its 19200
    // speed. An unsaved name gives a plain -1, not a translated result.
    link.saved = {port(comm::kPortSerial, "COM1"), port(comm::kPortSerial, "COM2")};
    link.saved[1].SerialSpeed = 19200;
    PortRecord out = comm::freshPortRecord();
    PortRecord com2 = port(comm::kPortSerial, "COM2");
    EXPECT_EQ(communicator.ReloadSavedPort(&com2, &out), 1);
    EXPECT_EQ(out.SerialSpeed, 19200);
    PortRecord com5 = port(comm::kPortSerial, "COM5");
    EXPECT_EQ(communicator.ReloadSavedPort(&com5, &out), -1);

    // A negative index returns 1 without reaching the library. Index 1 replaces COM2 with COM5,
    // and index 7 fails in the library and becomes -9999.
    EXPECT_EQ(communicator.UpdateSavedPort(-1, &com5), 1);
    EXPECT_EQ(link.updateCalls, 0);
    EXPECT_EQ(communicator.UpdateSavedPort(1, &com5), 1);
    EXPECT_EQ(nameOf(link.saved[1]), "COM5");
    EXPECT_EQ(communicator.UpdateSavedPort(7, &com5), -9999);
}

TEST(CommManager, ShutsTheObjectDownAtDestruction)
{
    // The scripted object outlives the inner scope, so its shutdown count can be read after the
    // communicator is gone.
    ScriptedLink link;
    {
        app::CCommunicator communicator(&link);
        EXPECT_EQ(link.shutdownCalls, 0);
    }
    EXPECT_EQ(link.shutdownCalls, 1);
}
