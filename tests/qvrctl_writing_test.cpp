// qvrctl's writing commands end to end: pictures, slideshow, frame and memory switches written as
// the program's save writes them, backup and restore between two virtual displays, record then
// apply, and the refusals that must leave the display untouched. Each checks qvrsim's snapshot.
#include "app/backup_format/bak_file.h"
#include "app/shell/model_info.h"
#include "pages/common/file_util.h"
#include "pages/imaging/image_prepare.h"
#include "pages/imaging/model_limits.h"
#include "pages/imaging/picture_size.h"
#include "platform/folders.h"
#include "tests/qvrctl_runner.h"
#include "tests/support/sim_files.h"
#include "tests/support/test_env.h"

#include <QImage>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include <unistd.h>

namespace qvr::cli {
namespace {

namespace fs = std::filesystem;

// Gives the full path of a named picture in the folder that the QVR_SAMPLES_DIR macro names. It
// does not check that the file exists.
std::string sample(const char *name)
{
    return (fs::path(QVR_SAMPLES_DIR) / name).string();
}

/* Pictures of random noise, which PNG cannot shrink: about width x height x 3 bytes each. */
std::vector<std::string> noisyPictures(int count, int width, int height)
{
    // All files go into the folder that test::freshDir gives for "noise". They are named
    // noise0.png, noise1.png and so on, in the order they are made.
    const fs::path dir = test::freshDir("noise");
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        // Each pixel is a random 32-bit value with the top byte forced to 0xFF, so the picture is
        // opaque noise. An 800 x 480 picture comes to roughly 1152000 bytes.
        QImage image(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, QRandomGenerator::global()->generate() | 0xFF000000u);
        files.push_back((dir / ("noise" + std::to_string(i) + ".png")).string());
        // A failed save is only a non-fatal failure, so its path is still returned.
        EXPECT_TRUE(image.save(QString::fromStdString(files.back()), "PNG"));
    }
    return files;
}

/* Key and size of every picture the display holds. */
std::map<std::string, std::string> pictureSizes(const picojson::object &state)
{
    // Builds one entry per key in the snapshot's "images" object, holding its "size" field as
    // text, so two states can be compared with ==.
    std::map<std::string, std::string> sizes;
    for (const auto &[key, picture] : member(state, "images"))
        sizes[key] = text(picture.get<picojson::object>(), "size");
    return sizes;
}

/* Key and size of every picture a command's JSON output lists. */
std::map<std::string, std::string> reportedSizes(const picojson::object &json, const std::vector<std::string> &keys)
{
    // Keys are matched to the output's "pictures" array by position: keys[0] gets the first
    // entry's "bytes", and so on. It stops at whichever list is shorter.
    std::map<std::string, std::string> sizes;
    const auto found = json.find("pictures");
    // Output without a "pictures" array gives an empty map, which the callers' size checks then
    // catch.
    if (found == json.end() || !found->second.is<picojson::array>())
        return sizes;
    const picojson::array &pictures = found->second.get<picojson::array>();
    for (std::size_t i = 0; i < pictures.size() && i < keys.size(); ++i)
        sizes[keys[i]] = text(pictures[i].get<picojson::object>(), "bytes");
    return sizes;
}

// One parameter set for the WritingCommands suite: the link the simulated device is reached over,
// and the role it plays.
struct Setup {
    Link link;
    const char *role;
};

// Its tests run once for each Setup listed in INSTANTIATE_TEST_SUITE_P below.
class WritingCommands : public ::testing::TestWithParam<Setup> {
protected:
    std::unique_ptr<Device> start(std::vector<std::string> extra = {})
    {
        // The device gets the current parameter's link and role, plus any extra simulator
        // arguments.
        auto device = std::make_unique<Device>(GetParam().link, GetParam().role, std::move(extra));
        // Readiness is only an EXPECT, so a device that is not ready is still returned to the
        // test.
        EXPECT_TRUE(device->ready());
        return device;
    }
};

// Writes pictures, a slideshow and a frame, then deletes them. Each time it waits for the
// display's snapshot to match the sizes in qvrctl's own JSON output.
TEST_P(WritingCommands, PicturesSlideshowAndFrameReachTheDisplayAsPrepared)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    auto device = start();
    ASSERT_TRUE(device);
    // A picture the next set must erase.
    ASSERT_EQ(device->run({"images", "add", "ZZ=" + sample("frame.png")}).status, 0);

    // Setting AA and AB must leave exactly those two pictures in the display, so the ZZ added just
    // before has to disappear.
    const Outcome images = device->run({"images", "set", "AA=" + sample("logo.png"), "AB=" + sample("slide3.png")});
    ASSERT_EQ(images.status, 0) << images.err;
    // The expected sizes come from what qvrctl reports it sent, not from the sample files on disk.
    const auto expected = reportedSizes(jsonOf(images), {"AA", "AB"});
    ASSERT_EQ(expected.size(), 2u);
    // The whole image map must equal the two reported sizes, so a leftover ZZ or a wrong size
    // fails the check.
    EXPECT_TRUE(device->stateWhere([&](const picojson::object &s) { return pictureSizes(s) == expected; }));

    // The slideshow pictures are registered under the keys 00 and 01, in command order, beside AA
    // and AB.
    const Outcome slideshow = device->run({"slideshow", "set", "--interval", "4", "--autoplay", "off", sample("slide1.png"),
                                           sample("slide2.png")});
    ASSERT_EQ(slideshow.status, 0) << slideshow.err;
    auto withSlides = expected;
    // The two reported slideshow sizes are added to the AA and AB sizes, so the next check
    // requires all four pictures with their sizes.
    for (const auto &[key, size] : reportedSizes(jsonOf(slideshow), {"00", "01"}))
        withSlides[key] = size;
    EXPECT_TRUE(device->stateWhere([&](const picojson::object &s) {
        const picojson::object &show = member(s, "slideshow");
        // The snapshot must read an interval of "20" for the "4" given on the command line.
        // Autoplay off must show as not running, and the slideshow list must be exactly 00 then
        // 01.
        return pictureSizes(s) == withSlides && text(show, "interval") == "20" && text(show, "running") == "false" &&
               show.count("images") && show.at("images").serialize() == R"(["00","01"])";
    }));

    const Outcome frame = device->run({"frame", "set", sample("frame.png")});
    ASSERT_EQ(frame.status, 0) << frame.err;
    const std::string frameBytes = reportedSizes(jsonOf(frame), {"frame"}).at("frame");
    // The frame is checked by size alone, against the byte count qvrctl reported for it.
    EXPECT_TRUE(device->stateWhere([&](const picojson::object &s) { return text(member(s, "frame"), "size") == frameBytes; }));

    // The deletions the pages run at once.
    EXPECT_EQ(device->run({"images", "delete", "AB"}).status, 0);
    // Deleting AB must remove that key; AA and the slideshow pictures are not checked here.
    EXPECT_TRUE(device->stateWhere([](const picojson::object &s) { return !member(s, "images").count("AB"); }));
    EXPECT_EQ(device->run({"images", "clear"}).status, 0);
    EXPECT_EQ(device->run({"frame", "clear"}).status, 0);
    // After both clears, AA must be gone while slideshow picture 00 is still there, and the frame
    // must read as JSON null.
    EXPECT_TRUE(device->stateWhere([](const picojson::object &s) {
        const auto sizes = pictureSizes(s);
        return !sizes.count("AA") && sizes.count("00") && text(s, "frame") == "null";
    }));
}

// Checks that msw set changes the memory switches, and that the display ends up restarted once and
// out of the user-setting mode.
TEST_P(WritingCommands, SwitchesAreWrittenInsideTheUserSettingMode)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    auto device = start();
    ASSERT_TRUE(device);
    // The value given for switch 9 differs from the value the snapshot is expected to hold
    // afterwards. So the check covers what qvrctl writes rather than an echo of the argument.
    const Outcome set = device->run({"msw", "set", "9=22222201", "12=00000001"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_TRUE(device->stateWhere([](const picojson::object &s) {
        const picojson::object &switches = member(s, "memory_switches");
        // A restart count of 1 with the mode off is what the test takes to show that the write
        // ended by leaving the user-setting mode.
        return text(switches, "9") == "00000001" && text(switches, "12") == "00000001" && text(s, "restarts") == "1" &&
               text(s, "user_setting_mode") == "false";
    }));
    const Outcome get = device->run({"msw", "get", "9", "12"});
    ASSERT_EQ(get.status, 0) << get.err;
    const picojson::object json = jsonOf(get);
    ASSERT_TRUE(json.count("switches"));
    // picojson keeps object keys in sorted string order, so "12" serializes before "9".
    EXPECT_EQ(json.at("switches").serialize(), R"({"12":"00000001","9":"00000001"})");
}

// Three runs of the suite: a display over a pseudo-terminal, a display over TCP, and a printer
// over a pseudo-terminal.
INSTANTIATE_TEST_SUITE_P(Links, WritingCommands,
                         ::testing::Values(Setup{Link::Pty, "display"}, Setup{Link::Tcp, "display"},
                                           Setup{Link::Pty, "printer"}),
                         [](const ::testing::TestParamInfo<Setup> &info) {
                             // Gives each run a distinct name (PtyDisplay, TcpDisplay or
                             // PtyPrinter), as gtest requires of parameter names.
                             return std::string(info.param.link == Link::Pty ? "Pty" : "Tcp") +
                                    (std::string(info.param.role) == "display" ? "Display" : "Printer");
                         });

/* The blocks of a backup file by group, without the header (which holds the creation time). */
std::map<int, std::vector<std::uint8_t>> blocksOf(const std::string &file)
{
    archive::CBakFileV2 backup;
    // A load failure is reported with the file name but does not stop the test.
    EXPECT_EQ(backup.Load(file), archive::kBakOk) << file;
    std::map<int, std::vector<std::uint8_t>> blocks;
    std::uint8_t group = 0, item = 0;
    archive::Bytes data;
    // Reads blocks by index until ReadBlockAt stops returning kBakOk. The item number is read but
    // dropped, and a later block of the same group replaces an earlier one in the map.
    for (int i = 0; backup.ReadBlockAt(i, group, item, data) == archive::kBakOk; ++i)
        blocks[group] = data;
    return blocks;
}

// Backs up one display and restores the file into a second display reached over the other link. It
// then compares the user data, a switch and the mode, and finally backs up the second display to
// compare the two files.
TEST(QvrctlBackup, RestoringIntoAFreshDisplayGivesTheSameUserData)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    // The two displays start with different --userdata-size values (50000 and 10), so matching
    // hashes afterwards must come from the restore.
    Device source(Link::Pty, "display", {"--userdata-size", "50000"});
    ASSERT_TRUE(source.ready());
    // Switch 10 is set before the backup, so the restored display must show this same value.
    ASSERT_EQ(source.run({"msw", "set", "10=00000010"}).status, 0);
    const fs::path dir = test::freshDir("backup");
    const std::string first = (dir / "source.BAK").string();
    const Outcome backup = source.run({"backup", first});
    ASSERT_EQ(backup.status, 0) << backup.err;
    picojson::object sourceState;
    // The always-true predicate just takes one snapshot of the source, kept for the later hash
    // comparison.
    ASSERT_TRUE(source.stateWhere([](const picojson::object &) { return true; }, &sourceState));

    Device fresh(Link::Tcp, "display", {"--userdata-size", "10"});
    ASSERT_TRUE(fresh.ready());
    const Outcome restore = fresh.run({"restore", first});
    ASSERT_EQ(restore.status, 0) << restore.err;
    EXPECT_TRUE(fresh.stateWhere([&](const picojson::object &s) {
        return text(s, "userdata_sha256") == text(sourceState, "userdata_sha256") &&
               text(member(s, "memory_switches"), "10") == "00000010" && text(s, "user_setting_mode") == "false";
    }));

    // Backing the fresh display up gives the same blocks.
    const std::string second = (dir / "fresh.BAK").string();
    ASSERT_EQ(fresh.run({"backup", second}).status, 0);
    // blocksOf leaves out each file's header, so two backups made at different times can still
    // compare equal.
    const auto blocks = blocksOf(first);
    EXPECT_EQ(blocks.size(), 4u); // 50, 51, 52, 53
    // The files are compared group by group: each group's data in the second backup must equal the
    // first's, byte for byte.
    EXPECT_EQ(blocks, blocksOf(second));
}

// A backup with one byte changed must be refused by restore with status 1 and a message containing
// "damaged". The display must receive no commands from it.
TEST(QvrctlBackup, DamagedBackupIsRefusedBeforeTheDeviceIsTouched)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    Device device(Link::Pty, "display");
    ASSERT_TRUE(device.ready());
    const std::string file = (test::freshDir("damaged") / "d.BAK").string();
    ASSERT_EQ(device.run({"backup", file}).status, 0);
    {
        // The stream is opened for both reading and writing, so seekp overwrites in place and the
        // file is not truncated.
        std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
        // Overwrites the byte three from the end with 0x5A; the file keeps its length.
        bytes.seekp(-3, std::ios::end);
        bytes.put('\x5A');
    }
    // Two barriers measure what one costs; a third after the refused restore shows nothing more arrived.
    picojson::object first, before, after;
    ASSERT_TRUE(device.settled(&first));
    ASSERT_TRUE(device.settled(&before));
    const Outcome restore = device.run({"restore", file});
    EXPECT_EQ(restore.status, 1);
    EXPECT_NE(restore.err.find("damaged"), std::string::npos) << restore.err;
    ASSERT_TRUE(device.settled(&after));
    const auto commands = [](const picojson::object &s) { return s.at("commands").get<double>(); };
    // Take commands(x) as the snapshot's "commands" count. after minus before must equal before
    // minus first. With 3 per barrier, counts of 10, 13 and 16 pass, while 10, 13 and 17 would
    // show one command from the restore.
    EXPECT_EQ(commands(after) - commands(before), commands(before) - commands(first));
}

// Restores into displays that fail part way through. It checks that the error text names what
// broke, where, and what to do, and that the JSON output reports failure.
TEST(QvrctlBackup, RestoreThatFailsHalfwayReportsIt)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    // One backup from this source serves every case below.
    Device source(Link::Pty, "display", {"--userdata-size", "60000"});
    ASSERT_TRUE(source.ready());
    const std::string file = (test::freshDir("halfway") / "h.BAK").string();
    ASSERT_EQ(source.run({"backup", file}).status, 0);

    // Holds one fault, the link it is tried on, the phrases the error text must contain, and
    // whether the display should end up out of the user-setting mode.
    struct Case {
        const char *name;
        Link link;
        const char *fault;
        std::vector<std::string> parts; // what the operator learns: what broke where, and what to do
        bool leftTheMode;               // the display was told to leave the user-setting mode
    };
    const std::vector<Case> cases = {
        {"a serial line that hangs up", Link::Pty, "drop-after=30000",
         {"connection to the display on the serial port COM", "was lost", "may hold part of the data",
          "restore " + file + " again"},
         false},
        // The link would connect again for the next write: the rest of the file must not go out
        // over a new connection as if nothing had happened.
        {"a network connection that drops", Link::Tcp, "drop-after=30000",
         {"connection to the display on the network port 127.", "was lost", "may hold part of the data",
          "restore " + file + " again"},
         false},
        {"a display that refuses the user data", Link::Pty, "refuse-file-write",
         {"the display on the serial port COM", "refused", "restore " + file + " again"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts its own display, passing its fault through --fault.
        Device device(c.link, "display", {"--fault", c.fault});
        ASSERT_TRUE(device.ready());
        const Outcome restore = device.run({"restore", file});
        EXPECT_EQ(restore.status, 1);
        // Every case must carry the common "restore failed" phrase as well as its own parts.
        EXPECT_NE(restore.err.find("restore failed"), std::string::npos) << restore.err;
        for (const std::string &part : c.parts)
            EXPECT_NE(restore.err.find(part), std::string::npos) << part << " in: " << restore.err;
        // Besides the exit status, the JSON output's "ok" field must read false.
        EXPECT_EQ(text(jsonOf(restore), "ok"), "false");
        picojson::object state;
        // Only the refusal case checks the display's state; after a dropped link nothing is
        // asserted about the mode.
        if (c.leftTheMode) {
            EXPECT_TRUE(device.stateWhere(
                [](const picojson::object &s) {
                    return text(s, "restarts") == "1" && text(s, "user_setting_mode") == "false";
                },
                &state))
                << picojson::value(state).serialize();
        }
    }
}

// A backup to a target that cannot be written must fail, giving its cause, before any command
// reaches the display.
TEST(QvrctlBackup, TargetThatCannotBeWrittenIsRefusedBeforeTheDeviceIsTouched)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    Device device(Link::Pty, "display");
    ASSERT_TRUE(device.ready());
    const fs::path dir = test::freshDir("unwritable");
    // A folder named like a backup file, so the target path exists but is not a file.
    fs::create_directories(dir / "folder.BAK");
    struct Case {
        fs::path target;
        const char *cause;
    };
    std::vector<Case> cases = {
        {dir / "missing" / "b.BAK", "does not exist"},
        {dir / "folder.BAK", "is a folder"},
    };
    if (::geteuid() != 0) { // the superuser writes into a read-only folder
        fs::create_directories(dir / "readonly");
        // Owner read and execute without write: the folder can be entered, but no file can be
        // created in it.
        fs::permissions(dir / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
        cases.push_back({dir / "readonly" / "b.BAK", "cannot create a file"});
    }
    picojson::object first, before, after;
    ASSERT_TRUE(device.settled(&first));
    ASSERT_TRUE(device.settled(&before));
    for (const Case &c : cases) {
        const Outcome backup = device.run({"backup", c.target.string()});
        EXPECT_EQ(backup.status, 1) << c.target;
        EXPECT_NE(backup.err.find(c.cause), std::string::npos) << backup.err;
        // Every refusal reports the same "result" value, whatever its cause.
        EXPECT_EQ(text(jsonOf(backup), "result"), "-42");
    }
    ASSERT_TRUE(device.settled(&after));
    const auto commands = [](const picojson::object &s) { return s.at("commands").get<double>(); };
    // Uses the same barrier arithmetic as the damaged-backup test, here taken over all the refused
    // backups together.
    EXPECT_EQ(commands(after) - commands(before), commands(before) - commands(first)) << "nothing but the barrier";
    // A restart count still at 0 shows that no refusal caused a restart.
    EXPECT_EQ(text(after, "restarts"), "0");
}

TEST(QvrctlBackup, FailedBackupWaitsForTheRestartItCaused)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    // The user data read fails on a damaged block: the program cancels the transfer and leaves the
    // user-setting mode, which restarts the display; it then ignores what it is sent for three
    // seconds. The program closes the port right after the leave command and opens it again, so the
    // display takes both only when reopening the port keeps what the last open wrote.
    const fs::path log = test::freshDir("restarting") / "log";
    // --log names the file that the later waitForText reads, to see what the display received and
    // in what order.
    Device device(Link::Pty, "display", {"--fault", "bad-block", "--restart-ms", "3000", "--log", log.string()});
    ASSERT_TRUE(device.ready());
    const Outcome backup = device.run({"backup", (test::freshDir("restarting") / "r.BAK").string()});
    EXPECT_EQ(backup.status, 1);
    EXPECT_NE(backup.err.find("the backup failed"), std::string::npos) << backup.err;
    picojson::object state;
    // One restart with the mode off shows that the leave command took effect, even though the port
    // was closed and reopened right after it.
    EXPECT_TRUE(device.stateWhere(
        [](const picojson::object &s) { return text(s, "restarts") == "1" && text(s, "user_setting_mode") == "false"; },
        &state))
        << picojson::value(state).serialize();
    // The cancel, then at once the leave command.
    std::string logged;
    // The log must hold the cancel line directly followed by the leave line, with nothing sent
    // between them.
    EXPECT_TRUE(test::waitForText(
        log, [](const std::string &t) { return t.find("\ncancel: 18\nleave user-setting mode: ") != std::string::npos; },
        &logged))
        << logged;
    // The next command finds the display ready.
    const Outcome next = device.run({"text", "ready"});
    // Exit 0 shows that this command was not lost to the three seconds the display spends ignoring
    // input.
    EXPECT_EQ(next.status, 0) << next.err;
}

// For each command: runs it directly on one display, records it to a settings file, applies that
// file to a second display, and compares the two snapshots.
TEST(QvrctlRecord, RecordThenApplyGivesTheStateOfTheDirectCommand)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    struct Case {
        std::vector<std::string> command;
        Link link;
        const char *role;
    };
    const std::vector<Case> cases = {
        {{"images", "set", "AA=" + sample("logo.png")}, Link::Pty, "display"},
        {{"slideshow", "set", "--interval", "2", sample("slide2.png"), sample("slide1.png")}, Link::Pty, "display"},
        {{"frame", "set", sample("frame.png")}, Link::Pty, "display"},
        {{"msw", "set", "11=00000010"}, Link::Pty, "display"},
        // The links and the printer's relay carry the recorded stream as they carry the direct one.
        {{"slideshow", "run"}, Link::Tcp, "display"},
        {{"selftest"}, Link::Tcp, "printer"},
    };
    for (const Case &c : cases) {
        // The trace names the command's first two words, the role and the link, so a failure says
        // which case it was.
        SCOPED_TRACE(c.command[0] + " " + (c.command.size() > 1 ? c.command[1] : "") + " to a " + c.role +
                     (c.link == Link::Pty ? " on a pseudo-terminal" : " over TCP"));
        // Two displays with the same link and role: one gets the command, the other gets the
        // recorded file.
        Device direct(c.link, c.role);
        Device applied(c.link, c.role);
        ASSERT_TRUE(direct.ready() && applied.ready());
        const Outcome ran = direct.run(c.command);
        ASSERT_EQ(ran.status, 0) << ran.err;
        const std::string file = (test::freshDir("record") / "settings.BAK").string();
        // --json goes before the subcommand, so jsonOf can read the "command" field of record's
        // output.
        std::vector<std::string> record = {"--json", "record", file};
        record.insert(record.end(), c.command.begin(), c.command.end());
        // Recording goes through qvrctl directly rather than a Device's run, so no display takes
        // part in it.
        const Outcome recorded = qvrctl(record);
        ASSERT_EQ(recorded.status, 0) << recorded.err;
        EXPECT_EQ(text(jsonOf(recorded), "command"), "record");
        const Outcome apply = applied.run({"apply", file});
        ASSERT_EQ(apply.status, 0) << apply.err;
        // The direct side behind a barrier, so its snapshot holds everything its command did; the
        // applied side until it shows the same.
        picojson::object expected, state;
        ASSERT_TRUE(direct.settled(&expected));
        // Compares the whole images, frame, memory_switches and self_tests values as serialized
        // JSON. Of the slideshow, it compares only interval and running.
        const auto same = [&](const picojson::object &s) {
            // A key the direct snapshot lacks is inserted as null by picojson's map operator[], so
            // the applied snapshot must then hold null there.
            for (const char *key : {"images", "frame", "memory_switches", "self_tests"})
                if (!s.count(key) || s.at(key).serialize() != expected[key].serialize())
                    return false;
            for (const char *key : {"interval", "running"})
                if (text(member(s, "slideshow"), key) != text(member(expected, "slideshow"), key))
                    return false;
            return true;
        };
        EXPECT_TRUE(applied.stateWhere(same, &state));
        // operator[] yields null rather than "[]" when the snapshot has no errors key, so a
        // missing key fails this check too.
        EXPECT_EQ(state["errors"].serialize(), "[]");
    }
}

TEST(QvrctlRecord, ApplyingRecordedSwitchesWaitsForTheRestart)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    // The recorded switches end with leaving the user-setting mode; the display then ignores what it
    // is sent for three seconds.
    Device device(Link::Pty, "display", {"--restart-ms", "3000"});
    ASSERT_TRUE(device.ready());
    const std::string file = (test::freshDir("apply-restart") / "switches.BAK").string();
    // Recording needs no device, so the file exists before the display sees anything.
    ASSERT_EQ(qvrctl({"record", file, "msw", "set", "11=00000010"}).status, 0);
    const Outcome apply = device.run({"apply", file});
    ASSERT_EQ(apply.status, 0) << apply.err;
    picojson::object state;
    // Waits for the restart that the recorded switches cause, then sends another command to show
    // the display takes it.
    ASSERT_TRUE(device.stateWhere([](const picojson::object &s) { return text(s, "restarts") == "1"; }, &state));
    const Outcome next = device.run({"text", "ready"});
    EXPECT_EQ(next.status, 0) << "the next command finds the display ready: " << next.err;
}

// Records a picture made from a generated photo, and checks that its bytes are exactly those the
// image edit dialog's steps produce for the same photo.
TEST(QvrctlRecord, TheRecordedPictureIsTheOneTheEditDialogRenders)
{
    const fs::path dir = test::freshDir("dialog-bytes");
    // A fixed pattern rather than noise, so the input is the same on every run. At 1600 x 1200 it
    // is larger than the 640-wide result expected below, so both paths resize it.
    QImage photo(1600, 1200, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y, qRgb((x * 7) & 0xFF, (y * 5) & 0xFF, (x ^ y) & 0xFF));
    const fs::path source = dir / "photo.jpg";
    // Saved as JPEG, so both paths start from the same lossy file.
    ASSERT_TRUE(photo.save(QString::fromStdString(source.string()), "JPEG"));

    const std::string file = (dir / "pictures.BAK").string();
    const Outcome recorded = qvrctl({"record", file, "images", "set", "AA=" + source.string()});
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    // The registered PNG file travels in the settings file as it is.
    const std::string bak = readAll(file);
    // If the PNG signature is not found, start is npos, and the IEND search from npos fails too,
    // which the assert below catches.
    const std::size_t start = bak.find("\x89PNG\r\n\x1A\n");
    const std::size_t end = bak.find("IEND", start);
    ASSERT_NE(end, std::string::npos);
    // The PNG ends 8 bytes after the start of "IEND": 4 for the chunk type and 4 for its CRC.
    const std::string recordedPng = bak.substr(start, end + 8 - start);

    // The image edit dialog's steps for the program's model, at the size qvrctl chose.
    shell::CModelInfoManager models;
    // The model table is loaded from the program's folder for the model named on the next line.
    models.SetModelFolder(pages::fromPath(platform::programDir()));
    ASSERT_TRUE(models.LoadModel("QV-R70"));
    imaging::WorkFolder folder;
    ASSERT_EQ(folder.open(dir / "work"), imaging::PrepareResult::Ok);
    imaging::ImageEntry entry;
    ASSERT_EQ(imaging::makeWorkCopy(folder, pages::fromPath(source), u"20261213120405678", entry),
              imaging::PrepareResult::Ok);
    imaging::PictureEditor editor(folder, entry);
    ASSERT_EQ(editor.load(), imaging::PrepareResult::Ok);
    // Normalizing, making the edit copy, rendering and accepting run in the dialog's order. Each
    // step must report Ok before the next one.
    ASSERT_EQ(editor.normalize(imaging::WorkCopyUse::ResizedAnyway), imaging::PrepareResult::Ok);
    ASSERT_EQ(editor.makeEditCopy(), imaging::PrepareResult::Ok);
    std::int64_t editBytes = 0;
    // The render size is the photo's natural size fitted to layout 0 of the loaded model.
    ASSERT_EQ(editor.render(imaging::fitToLayout(editor.natural(), imaging::readLayout(models, 0)), editBytes),
              imaging::PrepareResult::Ok);
    ASSERT_EQ(editor.accept(imaging::AcceptChoice{true, 0, true}), imaging::PrepareResult::Ok);
    EXPECT_EQ(entry.width, 640);
    // The registered file made by the dialog's steps must match the PNG cut from the settings
    // file, byte for byte.
    EXPECT_EQ(readAll(pages::toPath(entry.registeredPath)), recordedPng);
}

// Pictures that qvrctl refuses must give status 1, the cause and "nothing was sent", and must
// leave the display's image store empty.
TEST(QvrctlRefusals, PicturesThatCannotBeUsedSendNothing)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    // Twenty-one copies of one sample: one more than the 20 the expected message names.
    const std::vector<std::string> tooMany(21, sample("slide1.png"));
    // Ten noise pictures of about 800 x 480 x 3 = 1152000 bytes each come to about 11520000 bytes,
    // above the 10485760 the message names.
    const std::vector<std::string> overMemory = noisyPictures(10, 800, 480);
    const fs::path notAPicture = test::freshDir("text") / "notes.png";
    // A text file with a .png name, so the check must look at the content rather than the
    // extension.
    std::ofstream(notAPicture) << "not a picture";
    struct Case {
        const char *name;
        std::vector<std::string> command;
        std::vector<std::string> model;
        const char *message;
    };
    // The first two commands get their picture lists appended after this list is built.
    std::vector<Case> cases = {
        {"over the model's slideshow count", {"slideshow", "set"}, {}, "at most 20 pictures"},
        {"over the picture memory", {"slideshow", "set"}, {}, "picture memory holds 10485760 bytes"},
        {"not a picture", {"images", "set", "AA=" + notAPicture.string()}, {}, "is not a PNG or JPEG picture"},
        {"model without a slideshow", {"slideshow", "set", sample("slide1.png")}, {"--model", "QV-R30"}, "keeps no slideshow"},
    };
    cases[0].command.insert(cases[0].command.end(), tooMany.begin(), tooMany.end());
    cases[1].command.insert(cases[1].command.end(), overMemory.begin(), overMemory.end());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts a display with its own extra arguments, --model for the last case and
        // none for the others.
        Device device(Link::Pty, "display", c.model);
        ASSERT_TRUE(device.ready());
        const Outcome run = device.run(c.command);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("nothing was sent"), std::string::npos) << run.err;
        picojson::object state;
        ASSERT_TRUE(device.settled(&state));
        // After a barrier, the images map must still be empty, so nothing reached the display
        // late.
        EXPECT_TRUE(member(state, "images").empty());
    }
}

// Each of these argument lists must make qvrctl exit with status 2, not the 1 of a refused
// operation.
TEST(QvrctlRefusals, MalformedKeysAndSwitchesAreUsageErrors)
{
    // The cases include a key starting with a digit, a repeated key, a one-letter key, set with no
    // pictures, an interval of 52, frame set without a file, a seven-digit switch value, switch
    // 256, a switch that is not a number, and backup without a file.
    const std::vector<std::vector<std::string>> commands = {
        {"images", "set", "1A=x.png"},       {"images", "set", "AA=x.png", "AA=y.png"},
        {"images", "delete", "A"},           {"images", "set"},
        {"slideshow", "set", "--interval", "52", "x.png"}, {"frame", "set"},
        {"msw", "set", "9=2222220"},         {"msw", "set", "256=00000000"},
        {"msw", "get", "x"},                 {"backup"},
    };
    for (const auto &command : commands) {
        // A --port value is given every time, so the port is never what is missing.
        std::vector<std::string> args = {"--port", "COM,COM1"};
        args.insert(args.end(), command.begin(), command.end());
        const Outcome run = qvrctl(args);
        EXPECT_EQ(run.status, 2) << command[0] << " " << (command.size() > 1 ? command[1] : "") << ": " << run.err;
    }
}

} // namespace
} // namespace qvr::cli
