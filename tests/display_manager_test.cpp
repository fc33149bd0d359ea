// The printer engine and the display manager: the printer's information mode and device information
// against a scripted printer in virtual time, and the manager's identification and routing against
// qvrsim in the display, printer and printer-nodisplay roles over a pseudo-terminal.
#include "app/client/communicator.h"
#include "app/engine/printer_engine.h"
#include "app/engine/qvr_manager.h"
#include "app/engine/result_codes.h"
#include "platform/deadline.h"
#include "platform/dosdevices.h"
#include "tests/sim_host_link.h"
#include "tests/support/qvrsim_process.h"
#include "tests/support/manual_clock.h"
#include "tests/support/scripted_device.h"
#include "tests/support/sim_files.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace qvr::app {
namespace {

namespace fs = std::filesystem;
using platform::Deadline;
using test::hexBytes;
using test::ScriptedCommunicator;
using test::ManualClock;

const ByteVector kEnter = hexBytes("10 14 06 01 03 01 03 14 01 06 02 08");
const ByteVector kLeave = hexBytes("10 14 06 01 01 01 03 14 01 06 02 08");
const ByteVector kFullRequest = hexBytes("1D 28 49 02 00 31 01");
const ByteVector kReady = hexBytes("37 5C 30 00");
const ByteVector kBusy = hexBytes("37 5C 31 00");

/* One block of the device information in the counted layout: 53 24, status, length, data. */
ByteVector countedBlock(bool last, const std::string &data)
{
    // Five header bytes: the fixed pair 53 24, a status byte that is 0x40 for the last block and
    // 0x41 when more follow, then the data length low byte first. For example, countedBlock(true,
    // "ab") gives 53 24 40 02 00 61 62, the same window the "di 95 counted" parser case accepts.
    const ByteVector head = {0x53, 0x24, static_cast<std::uint8_t>(last ? 0x40 : 0x41),
                             static_cast<std::uint8_t>(data.size() & 0xFF), static_cast<std::uint8_t>(data.size() >> 8)};
    using test::operator+;
    // The text follows the header unchanged, so a caller can split one JSON document anywhere
    // across several blocks.
    return head + test::textBytes(data);
}

/* A printer in virtual time: answers the enter request after `silentEnters` unanswered ones with
 * `enterStatus`, and the full request with `blocks`, one block per acknowledgement. */
class ScriptedPrinter : public ::testing::Test {
protected:
    // Every test starts with the engine wired to the scripted communicator, and with answer
    // deciding what the printer replies to each request.
    void SetUp() override
    {
        // The engine only sends through comm, so each byte sequence it writes lands in comm.sent
        // and can be checked.
        engine.SetCommunicator(&comm);
        // The device callback captures this fixture, so tests can change silentEnters, enterStatus
        // or blocks before calling the engine and answer sees the new values.
        comm.device = [this](const ByteVector &sent) { answer(sent); };
    }
    // Queues at most one reply per request. Any request it does not recognise, such as the name
    // query, gets no reply, so the engine's read waits for its timeout.
    void answer(const ByteVector &sent)
    {
        if (sent == kEnter) {
            // Every enter request is counted, answered or not, so tests can check how often the
            // engine retried.
            ++enters;
            // The first silentEnters requests go unanswered. With silentEnters = 2, requests one
            // and two get nothing and the third gets enterStatus, so enters ends at 3.
            if (enters > silentEnters)
                comm.replies.push_back(enterStatus);
        } else if (sent == kLeave) {
            // Leave is always answered with kReady, whether or not information mode was entered,
            // so tests can require exactly one leave on every path.
            ++leaves;
            comm.replies.push_back(kReady);
        } else if (sent == kFullRequest || sent == ByteVector{0x06}) {
            if (sent == kFullRequest)
                ++documentRequests;
            // Once the blocks run out nothing is queued, and a further request goes unanswered.
            if (!blocks.empty()) {
                comm.replies.push_back(blocks.front());
                // Blocks are consumed from the front, so each block is delivered once. Tests that
                // reuse the fixture must refill blocks.
                blocks.erase(blocks.begin());
            }
        }
    }
    // Counts the sent writes that are exactly the single byte 0x06, one per extra block the engine
    // asked for.
    int acks() const
    {
        int n = 0;
        for (const auto &s : comm.sent)
            n += s.bytes == ByteVector{0x06};
        return n;
    }

    ScriptedCommunicator comm;
    ManualClock clock;
    // Declared after clock and before engine. The manual clock is therefore installed before the
    // engine is constructed, and engine is destroyed before it.
    platform::ScopedClock useClock{clock};
    CPrinterEngine engine;
    int silentEnters = 0;
    ByteVector enterStatus = kReady;
    // By default the printer sends one last block holding a document whose CustomerDisplay is
    // QV-R70.
    std::vector<ByteVector> blocks = {countedBlock(true, R"({"PrinterSpec":{"Device":{"CustomerDisplay":"QV-R70"}}})")};
    int enters = 0;
    int leaves = 0;
    // Full requests seen, kept apart from the 0x06 requests that also take blocks.
    int documentRequests = 0;
};

TEST_F(ScriptedPrinter, SelectPeripheralSendsEscapeEqualsTwoOrOne)
{
    // Both calls succeed without a reply, because answer queues nothing for 1B 3D writes.
    EXPECT_EQ(engine.SelectPeripheral(true), kResultOk);
    EXPECT_EQ(engine.SelectPeripheral(false), kResultOk);
    ASSERT_EQ(comm.sent.size(), 2u);
    EXPECT_EQ(comm.sentBytes(0), hexBytes("1B 3D 02"));
    EXPECT_EQ(comm.sentBytes(1), hexBytes("1B 3D 01"));
    // Only the first write's timeout is checked.
    EXPECT_EQ(comm.sent[0].timeoutMs, 5000);
}

TEST_F(ScriptedPrinter, InformationModeEnteredAtTheThirdAttemptLoadsTheDocument)
{
    // The engine must retry the enter request at least twice before the printer answers.
    silentEnters = 2;
    IDeviceInformation *info = engine.GetPrinterDeviceInformation();
    ASSERT_EQ(info->LoadDeviceInformation(true), kResultOk);
    // Three enter requests and one leave: the engine stops retrying as soon as it gets an answer
    // and leaves once at the end.
    EXPECT_EQ(enters, 3);
    EXPECT_EQ(leaves, 1);
    EXPECT_TRUE(info->IsDeviceInformationLoaded());
    // Starts as null so the assertion below proves the call filled it in.
    shell::CJSONParser *document = nullptr;
    ASSERT_EQ(info->GetDeviceDocument(&document), kResultOk);
    ASSERT_NE(document, nullptr);
    std::string name;
    EXPECT_TRUE(document->GetString("PrinterSpec/Device/CustomerDisplay", name));
    EXPECT_EQ(name, "QV-R70");
    // Index 0 is the engine's first write, ahead of every enter request.
    EXPECT_EQ(comm.sentBytes(0), hexBytes("1B 40")); // the printer is initialised first
}

TEST_F(ScriptedPrinter, BusyPrinterRefusesWithoutTheDocumentRequestAndStillLeaves)
{
    // The printer answers enter, but with kBusy instead of kReady.
    enterStatus = kBusy;
    EXPECT_EQ(engine.GetPrinterDeviceInformation()->LoadDeviceInformation(true), kResultCommFailed);
    // A busy answer must stop the engine before it asks for the document, yet the leave request is
    // still sent.
    EXPECT_EQ(documentRequests, 0);
    EXPECT_EQ(leaves, 1);
    EXPECT_FALSE(engine.GetPrinterDeviceInformation()->IsDeviceInformationLoaded());
}

TEST_F(ScriptedPrinter, SilentPrinterGivesUpAfterFifteenSecondsAndStillLeaves)
{
    // Far more than the engine will send, so no enter request is ever answered.
    silentEnters = 1000;
    // Elapsed time is taken from the manual clock, so the 15 s budget costs no real time.
    const long long start = clock.elapsed().count();
    EXPECT_EQ(engine.GetPrinterDeviceInformation()->LoadDeviceInformation(true),
              CDeviceInformation::kResultNoInformationMode);
    const long long spent = clock.elapsed().count() - start;
    EXPECT_GE(spent, 15000);
    // The upper bound allows up to two seconds of overrun past the 15000 ms limit, to cover the
    // last wait in progress.
    EXPECT_LT(spent, 15000 + 2 * 1000);
    EXPECT_GE(enters, 20); // repeated every half second or so
    EXPECT_EQ(leaves, 1);
    EXPECT_EQ(documentRequests, 0);
}

// This checks that the retry loop waits between attempts even when a write fails at once, and so
// does not spin until the deadline.
TEST_F(ScriptedPrinter, EnterRequestsThatFailAtOnceAreStillPacedEveryHalfSecond)
{
    comm.sendResult = kResultCommFailed; // every write fails at once
    EXPECT_EQ(engine.GetPrinterDeviceInformation()->LoadDeviceInformation(true),
              CDeviceInformation::kResultNoInformationMode);
    int enterRequests = 0;
    for (const auto &s : comm.sent)
        enterRequests += s.bytes == kEnter;
    // 15000 ms / 500 ms = 30 attempts; one either side is allowed for where the first and last
    // attempts fall.
    EXPECT_GE(enterRequests, 29);
    EXPECT_LE(enterRequests, 31); // 15 s at one request every 500 ms, not a busy loop
}

TEST_F(ScriptedPrinter, TwoBlockDocumentIsAcknowledgedOnceAndJoined)
{
    // The split falls in the middle of the key "CustomerDisplay", so the result parses only if the
    // engine joins the raw bytes before parsing.
    blocks = {countedBlock(false, R"({"PrinterSpec":{"Device":{"Custo)"), countedBlock(true, R"(merDisplay":"QV-R30"}}})")};
    IDeviceInformation *info = engine.GetPrinterDeviceInformation();
    ASSERT_EQ(info->LoadDeviceInformation(true), kResultOk);
    // The first block is marked not-last, so the engine sends one 0x06 to get the second. The
    // second is marked last, so no further acknowledgement follows.
    EXPECT_EQ(acks(), 1);
    shell::CJSONParser *document = nullptr;
    info->GetDeviceDocument(&document);
    std::string name;
    ASSERT_NE(document, nullptr);
    EXPECT_TRUE(document->GetString("PrinterSpec/Device/CustomerDisplay", name));
    EXPECT_EQ(name, "QV-R30");
}

TEST_F(ScriptedPrinter, DocumentsThatAreNotJsonObjectsLeaveNothingLoaded)
{
    struct {
        const char *name;
        std::string data;
        int expected;
    } cases[] = {{"empty", "", kResultNothing}, {"broken", "{\"a\":", kResultNotReply}, {"number", "42", kResultNotReply}};
    for (const auto &c : cases) {
        // answer consumes blocks, so each case refills it with its single last block.
        blocks = {countedBlock(true, c.data)};
        IDeviceInformation *info = engine.GetPrinterDeviceInformation();
        EXPECT_EQ(info->LoadDeviceInformation(true), c.expected) << c.name;
        EXPECT_FALSE(info->IsDeviceInformationLoaded()) << c.name;
        // A non-null pointer value that is never dereferenced. It proves that GetDeviceDocument
        // overwrites the out-parameter with null when nothing is loaded, instead of leaving it
        // untouched.
        shell::CJSONParser *document = reinterpret_cast<shell::CJSONParser *>(1);
        EXPECT_EQ(info->GetDeviceDocument(&document), kResultOk);
        EXPECT_EQ(document, nullptr) << c.name;
    }
    // A null out-parameter is refused outright, whether or not a document is loaded.
    EXPECT_EQ(engine.GetPrinterDeviceInformation()->GetDeviceDocument(nullptr), kResultInvalid);
}

TEST_F(ScriptedPrinter, UnansweredNameQueryGivesTheTransactionCodeAndAnEmptyName)
{
    std::string name = "RK-Q25"; // what the caller held before is not taken for the printer's name
    // answer queues nothing for this query, so the read times out. The transaction's timeout code
    // reaches the caller, and the old contents of name are cleared.
    EXPECT_EQ(engine.GetPrinterInformation()->QueryPrinterName(name), kResultTimeout);
    EXPECT_TRUE(name.empty());
    EXPECT_EQ(comm.sentBytes(0), hexBytes("1D 49 43"));
}

// ---------------------------------------------------------------------------------------------

/* The manager against qvrsim over a pseudo-terminal reached as COM7. */
class ManagerEndToEnd : public ::testing::Test {
protected:
    // Launches a fresh qvrsim with its own log and state files, and a pty published as com7 under
    // the dosdevices directory. It then aims the shared communicator at COM7 at 115200 for
    // deviceType. The ASSERTs here only leave this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void start(std::vector<std::string> extra, int deviceType)
    {
        fs::path dir = test::freshDir("manager");
        log_ = dir / "commands.log";
        state_ = dir / "state.json";
        // The directory must exist before qvrsim is started with a pty path inside it.
        fs::create_directories(platform::dosDevicesDir());
        std::vector<std::string> args = {"--log", log_.string(), "--state", state_.string(), "--pty",
                                         (platform::dosDevicesDir() / "com7").string(), "--restart-ms", "0"};
        // Extra options follow the defaults, so each test adds the model, role or fault options it
        // needs.
        args.insert(args.end(), extra.begin(), extra.end());
        sim_ = std::make_unique<test::QvrsimProcess>(args);
        // Waits up to 10 s of real time for the simulator to report ready before the port is
        // opened.
        ASSERT_TRUE(sim_->waitReady(Deadline::afterMs(10000)));
        port_ = comm::freshPortRecord();
        comm::setPortText(port_.PortTypeName, std::string_view("COM"));
        comm::setPortText(port_.PortName, std::string_view("COM7"));
        port_.PortType = comm::kPortSerial;
        port_.SerialSpeed = 115200;
        port_.DeviceType = deviceType;
        // The manager is attached to the process-wide communicator, not to one owned by this
        // fixture.
        manager_.AttachCommunicator(&communicator());
        // The port must be selectable before any test step runs, otherwise the test stops here.
        ASSERT_EQ(communicator().SelectPort(&port_), kResultOk);
    }
    void TearDown() override
    {
        // The communicator is static and outlives the fixture, so it is closed before the
        // simulator behind its pty is stopped. Looping tests call TearDown themselves between
        // cases so that the next start begins from a closed port.
        communicator().Close();
        sim_.reset();
    }
    /* The device's command log once it holds `needle` (or at the deadline). */
    std::string logOnce(const std::string &needle)
    {
        std::string text;
        test::waitForText(
            log_, [&](const std::string &t) { return t.find(needle) != std::string::npos; }, &text, test::soon());
        return text;
    }
    /* The device's state snapshot once `condition` holds for it; empty at the deadline. */
    std::string stateOnce(const std::function<bool(const picojson::object &)> &condition)
    {
        picojson::object state;
        // The empty string is the failure value, which callers compare against.
        return test::waitForState(state_, condition, &state, test::soon()) ? picojson::value(state).serialize()
                                                                             : std::string();
    }
    static CCommunicator &communicator()
    {
        // A function-local static: every test and every case within a test reuses the same object,
        // so state left in it carries over unless Close resets it.
        static CCommunicator shared; // the program keeps one library object for the run
        return shared;
    }

    CQVRManager manager_;
    comm::PortRecord port_{};
    std::unique_ptr<test::QvrsimProcess> sim_;
    fs::path log_;
    fs::path state_;
};

TEST_F(ManagerEndToEnd, DirectDisplayIsIdentifiedAndNeverRouted)
{
    // The model name is set on the simulator, and the port is described as a display.
    ASSERT_NO_FATAL_FAILURE(start({"--model", "QV-R30"}, comm::kDeviceTypeDisplay));
    EXPECT_EQ(manager_.IdentifyDevice(&port_), kResultOk);
    EXPECT_TRUE(manager_.IsDirectConnection());
    EXPECT_FALSE(manager_.IsDisplayBehindPrinter());
    // A direct display has no printer in front of it, so there is no device information to check a
    // support key against.
    EXPECT_FALSE(manager_.CheckDisplaySupport());

    ASSERT_EQ(manager_.OpenDevice(), kResultOk);
    // Routing a direct display still reports success. The log check below shows it sent nothing.
    EXPECT_EQ(manager_.RouteToDisplay(true), kResultOk);
    std::u16string name;
    EXPECT_EQ(manager_.ReadDeviceModelName(name), kResultOk);
    EXPECT_EQ(name, u"QV-R30");
    EXPECT_EQ(manager_.GetDisplayEngine()->DisplayText("direct", false), kResultOk);
    EXPECT_EQ(manager_.CloseDevice(), kResultOk);
    // Waiting until the displayed text appears means every earlier command is already in the log
    // when the two checks below run.
    const std::string log = logOnce(test::hexText(test::textBytes("direct")));
    EXPECT_NE(log.find("1B 40"), std::string::npos) << log;       // initialised by the identification
    EXPECT_EQ(log.find("1B 3D"), std::string::npos) << log;       // never routed
}

TEST_F(ManagerEndToEnd, DisplayBehindPrinterIsNamedByTheDeviceInformation)
{
    struct {
        const char *name;
        std::vector<std::string> options;
        // Each case names the log line the simulator writes for the request variant it received.
        const char *request; // the device information request the printer saw
    } cases[] = {
        {"new layout", {}, "device information request (full)"},
        {"old layout", {"--old-info"}, "device information request (full)"},
        {"RK-Q45 short", {"--printer-name", "RK-Q45"}, "device information request (short)"},
        {"name that only begins like RK-Q25", {"--printer-name", "RK-Q25X"}, "device information request (full)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case simulates a printer with a QV-R70 display; the per-case options are appended
        // after these.
        std::vector<std::string> options = {"--role", "printer", "--model", "QV-R70", "--block", "64"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        ASSERT_NO_FATAL_FAILURE(start(options, comm::kDeviceTypePrinter));
        EXPECT_EQ(manager_.IdentifyDevice(&port_), kResultOk);
        ASSERT_EQ(manager_.OpenDevice(), kResultOk);
        EXPECT_FALSE(manager_.IsDirectConnection());
        std::u16string name;
        EXPECT_EQ(manager_.ReadDeviceModelName(name), kResultOk);
        EXPECT_EQ(name, u"QV-R70");
        // The support key is a path into the loaded device document. A key that is present makes
        // CheckDisplaySupport true, and one that is absent makes it false.
        manager_.SetSupportKey("PrinterSpec/Device/CustomerDisplayRTC");
        EXPECT_TRUE(manager_.CheckDisplaySupport());
        manager_.SetSupportKey("PrinterSpec/Device/NoSuchKey");
        EXPECT_FALSE(manager_.CheckDisplaySupport());
        manager_.CloseDevice();
        const std::string log = logOnce(c.request);
        EXPECT_NE(log.find(c.request), std::string::npos) << log;
        EXPECT_NE(log.find("real-time: leave information mode"), std::string::npos) << log;
        // Stops this simulator so that the next case's start can publish a new com7.
        TearDown();
    }
}

TEST_F(ManagerEndToEnd, RoutingThroughThePrinterReachesTheDisplay)
{
    ASSERT_NO_FATAL_FAILURE(start({"--role", "printer"}, comm::kDeviceTypePrinter));
    // OpenDevice is called without IdentifyDevice, yet the manager still finds the display behind
    // the printer.
    ASSERT_EQ(manager_.OpenDevice(), kResultOk);
    EXPECT_TRUE(manager_.IsDisplayBehindPrinter());
    ASSERT_EQ(manager_.RouteToDisplay(true), kResultOk);
    EXPECT_EQ(manager_.GetDisplayEngine()->DisplayText("via printer", false), kResultOk);
    ASSERT_EQ(manager_.RouteToDisplay(false), kResultOk);
    manager_.CloseDevice();
    // The text reached the display, the printer printed nothing, and the output went back to it.
    const std::string state = stateOnce([](const picojson::object &o) {
        return test::numberAt(o, "printer/printed_bytes") == 0 && o.count("text") && o.at("text").is<std::string>() &&
               o.at("text").get<std::string>().find("via printer") != std::string::npos &&
               o.count("routed_to_display") && o.at("routed_to_display").evaluate_as_boolean() == false;
    });
    // On failure the message carries the log as far as the route-off command, to show which step
    // went missing.
    EXPECT_NE(state, "") << logOnce("select peripheral: 1B 3D 01");
}

TEST_F(ManagerEndToEnd, ExitSequenceInitialisesTheDisplayBehindThePrinter)
{
    ASSERT_NO_FATAL_FAILURE(start({"--role", "printer"}, comm::kDeviceTypePrinter));
    EXPECT_EQ(manager_.RunExitSequence(), kResultOk);
    // Waits for the final route-off line, so the whole sequence is in the log before the order is
    // checked.
    const std::string log = logOnce("select peripheral: 1B 3D 01");
    const std::size_t on = log.find("select peripheral: 1B 3D 02");
    ASSERT_NE(on, std::string::npos) << log;
    // Both searches start at the route-on position, so initialise and route-off must come after
    // it, not merely somewhere in the log.
    EXPECT_NE(log.find("initialize", on), std::string::npos) << log;
    EXPECT_NE(log.find("select peripheral: 1B 3D 01", on), std::string::npos) << log;
}

TEST_F(ManagerEndToEnd, PrinterWithoutDisplayOrInformationModeNamesNoDisplay)
{
    struct {
        const char *name;
        std::vector<std::string> options;
        int expected;
    } cases[] = {
        {"no display", {"--role", "printer-nodisplay"}, CQVRManager::kResultNoDisplay},
        {"never enters information mode", {"--role", "printer", "--info-busy"}, kResultUnsupported},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(start(c.options, comm::kDeviceTypePrinter));
        // Identification succeeds from the printer's own answer even when no display name can be
        // found.
        EXPECT_EQ(manager_.IdentifyDevice(&port_), kResultOk); // the printer itself answers its name
        ASSERT_EQ(manager_.OpenDevice(), kResultOk);
        // Preset, so the check below proves the failed read clears the caller's name.
        std::u16string name = u"stale";
        EXPECT_EQ(manager_.ReadDeviceModelName(name), c.expected);
        EXPECT_TRUE(name.empty());
        EXPECT_FALSE(manager_.IsDisplayBehindPrinter());
        manager_.CloseDevice();
        TearDown();
    }
}

TEST_F(ManagerEndToEnd, SilentDisplayGivesNoModelNameAndIdentifyClosesThePort)
{
    ASSERT_NO_FATAL_FAILURE(start({"--fault", "silent"}, comm::kDeviceTypeDisplay));
    // Shortens the display engine's reply wait to 300 ms so the silent device fails quickly.
    manager_.GetDisplayEngine()->SetTimeout(300);
    EXPECT_EQ(manager_.IdentifyDevice(&port_), kResultUnsupported);
    // The port was closed: opening it again works.
    ASSERT_EQ(manager_.OpenDevice(), kResultOk);
    std::u16string name = u"stale";
    EXPECT_EQ(manager_.ReadDeviceModelName(name), kResultUnsupported);
    EXPECT_TRUE(name.empty());
}

TEST_F(ManagerEndToEnd, OtherDeviceTypesHaveNoModelName)
{
    // Device type 3 is used directly, with no options and no identification step.
    ASSERT_NO_FATAL_FAILURE(start({}, 3));
    std::u16string name = u"stale";
    // For this type the read succeeds but yields an empty name, clearing the preset value.
    EXPECT_EQ(manager_.ReadDeviceModelName(name), kResultOk);
    EXPECT_TRUE(name.empty());
}

} // namespace
} // namespace qvr::app
