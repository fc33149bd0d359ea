/*
 * Sets up the device pages' tests. SetUp registers the model manager, the display manager and the
 * shared communicator under the application's object keys, attaches the communicator to the
 * manager and shows the host window. Each test then writes a language or model file into its own
 * folder, starts qvrsim on a pseudo-terminal that stands in for COM8 and selects that port.
 * logLines and switchBits poll qvrsim's command log and state snapshot every 20 ms for up to 10 s,
 * because the simulator writes both on its own schedule. TearDown closes the shared communicator
 * before the simulator process goes.
 */
#include "tests/device_page_env.h"

#include "app/shell/app_services.h"
#include "app/shell/json_parser.h"
#include "platform/deadline.h"
#include "platform/dosdevices.h"
#include "platform/folders.h"
#include "tests/support/test_env.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace qvr::test {

namespace fs = std::filesystem;
using platform::Deadline;

void DevicePageTest::SetUp()
{
    // The command log, the state snapshot and the written language and model files all go under
    // this folder.
    dir_ = freshDir("device-page");
    // Each object is stored as the interface pointer for its key, so whatever is read back under
    // that key has that interface type.
    app_.others[shell::kObjModelInfoManager] = static_cast<shell::IModelInfoManager *>(&model_);
    app_.others[shell::kObjDisplayManager] = static_cast<app::IQVRManager *>(&manager_);
    app_.others[shell::kObjCommunicator] = static_cast<app::ICommunicator *>(&communicator());
    // The manager sends through the same communicator that the application hands out under
    // kObjCommunicator.
    manager_.AttachCommunicator(&communicator());
    host_.show();
}

void DevicePageTest::TearDown()
{
    // The communicator is static and outlives the fixture, so it is closed here before the
    // simulator and its pseudo-terminal go away; otherwise a port left open would carry over into
    // the next test.
    communicator().Close();
    sim_.reset();
}

void DevicePageTest::useLanguage(std::uint32_t language, const std::string &section, const std::string &lines)
{
    const fs::path lang = dir_ / "LANG";
    fs::create_directories(lang);
    char name[16];
    // The file name is the language id as four upper-case hex digits, so 0x0409 gives "0409.DAT";
    // 16 bytes is room for up to eight digits, ".DAT" and the terminator.
    std::snprintf(name, sizeof name, "%04X.DAT", language);
    // The shipped file is read from the source data folder; a missing file gives empty text, which
    // the assertion below reports with its name.
    std::ifstream in(fs::path(QVR_DATA_SOURCE_DIR) / "LANG" / name, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(text.empty()) << name;
    if (!section.empty()) {
        // For the section "MenuMSW_STR", this finds "[MenuMSW_STR]"; the next "\n[" after it marks
        // the start of the following section.
        const std::size_t header = text.find("[" + section + "]");
        ASSERT_NE(header, std::string::npos) << section;
        const std::size_t next = text.find("\n[", header);
        // Inserting at next + 1 places the lines right after that newline, so they end up at the
        // end of the wanted section and just before the next header; when no section follows, they
        // go at the end of the file.
        text.insert(next == std::string::npos ? text.size() : next + 1, lines + "\n");
    }
    // The changed copy goes into the test folder, so the shipped file stays as it is and the
    // localizer reads only the copy.
    std::ofstream(lang / name, std::ios::binary) << text;
    app_.localizer.SetFolder(lang);
    app_.localizer.SetLanguage(language);
}

void DevicePageTest::useModel(const std::string &name, const std::string &json)
{
    const fs::path models = dir_ / "models";
    fs::create_directories(models);
    // The file is written as ModelInfo_<name>.json, the form that LoadModel(name) finds by its
    // bare name, as the rows tests also show.
    std::ofstream(models / ("ModelInfo_" + name + ".json"), std::ios::binary) << json;
    model_.SetModelFolder((models.u16string()));
    ASSERT_TRUE(model_.LoadModel(name));
}

void DevicePageTest::startDevice(const std::vector<std::string> &options, int deviceType, bool identify)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    fs::create_directories(platform::dosDevicesDir());
    // qvrsim logs the commands it gets, writes its state snapshot and plays a pseudo-terminal
    // named com8 in the dosdevices folder; the test's own options are appended after these.
    std::vector<std::string> args = {"--log", (dir_ / "commands.log").string(), "--state",
                                     (dir_ / "state.json").string(), "--pty",
                                     (platform::dosDevicesDir() / "com8").string(), "--restart-ms", "0"};
    args.insert(args.end(), options.begin(), options.end());
    sim_ = std::make_unique<QvrsimProcess>(args);
    // Waits up to 10 s for the simulator to be ready before the port is selected, so SelectPort
    // finds the pseudo-terminal.
    ASSERT_TRUE(sim_->waitReady(Deadline::afterMs(10000)));
    // The port record describes serial COM8 at 115200, which reaches the com8 pseudo-terminal in
    // the dosdevices folder.
    port_ = comm::freshPortRecord();
    comm::setPortText(port_.PortTypeName, std::string_view("COM"));
    comm::setPortText(port_.PortName, std::string_view("COM8"));
    port_.PortType = comm::kPortSerial;
    port_.SerialSpeed = 115200;
    port_.DeviceType = deviceType;
    ASSERT_EQ(communicator().SelectPort(&port_), 1);
    if (identify) {
        // The device is closed again right after identification, so the test starts with no device
        // open.
        ASSERT_EQ(manager_.IdentifyDevice(&port_), 1);
        manager_.CloseDevice();
    }
}

namespace {

std::vector<std::string> readLines(const fs::path &file)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    // Reads until getline fails; a log that does not exist yet gives an empty list, so
    // logLineCount is 0 before qvrsim has written anything.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

// A test counts the lines before an action and passes that count as `from`, so it sees only the
// lines the action adds.
std::size_t DevicePageTest::logLineCount() { return readLines(dir_ / "commands.log").size(); }

std::vector<std::string> DevicePageTest::logLines(std::size_t from,
                                                  const std::function<bool(const std::vector<std::string> &)> &ready)
{
    const Deadline until = Deadline::afterMs(10000);
    std::vector<std::string> lines;
    do {
        std::vector<std::string> all = readLines(dir_ / "commands.log");
        // std::min keeps the start inside the log when it is still shorter than `from`: with from
        // 5 and a three-line log the result is empty, not a read past the end.
        lines.assign(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
        // Either `ready` accepts the lines or the deadline passes; in both cases the last lines
        // read are returned, so the test's own check shows what was there.
        if (ready(lines))
            break;
        ::usleep(20000);
    } while (!until.expired());
    return lines;
}

std::string DevicePageTest::switchBits(int number, const std::string &bits)
{
    const Deadline until = Deadline::afterMs(10000);
    std::string held;
    do {
        std::ifstream in(dir_ / "state.json", std::ios::binary);
        std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        shell::CJSONParser snapshot;
        // A snapshot that does not parse, as one caught in the middle of a write may not, is
        // skipped, and `held` keeps the last value that did parse.
        if (snapshot.ParseBuffer(bytes)) {
            // Cleared before each lookup, so a switch missing from a parsed snapshot reads as
            // empty instead of an earlier value.
            held.clear();
            snapshot.GetString("memory_switches/" + std::to_string(number), held);
            if (held == bits)
                break;
        }
        ::usleep(20000);
    } while (!until.expired());
    return held;
}

app::CCommunicator &DevicePageTest::communicator()
{
    // A function-local static is built on first use; SetUp, TearDown and every test reach the same
    // object through here.
    static app::CCommunicator shared; // the program keeps one library object for the run
    return shared;
}

} // namespace qvr::test
