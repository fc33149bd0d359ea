// The picture pages' batch save steps end to end: pictures prepared from real PNG and JPEG files,
// then erased and registered in qvrsim over a pseudo-terminal through the display manager; the
// device's snapshot shows what it holds.
#include "app/client/communicator.h"
#include "app/engine/qvr_manager.h"
#include "app/engine/result_codes.h"
#include "app/shell/model_info.h"
#include "pages/borderart/frame_steps.h"
#include "pages/carousel/slideshow_steps.h"
#include "pages/imaging/image_prepare.h"
#include "pages/logostore/image_registration_steps.h"
#include "platform/deadline.h"
#include "platform/dosdevices.h"
#include "platform/folders.h"
#include "tests/support/qvrsim_process.h"
#include "tests/support/sim_files.h"
#include "tests/support/test_env.h"

#include <QImage>

#include <gtest/gtest.h>
#include <picojson.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace qvr {
namespace {

namespace fs = std::filesystem;
using app::kResultInvalid;
using app::kResultOk;
using app::kStepNothingToDo;
using app::kStepPrepare;
using app::kStepWriteData;
using app::kStepWriteSettings;
using imaging::ImageEntry;
using platform::Deadline;

// Each test starts qvrsim with a fresh state file and a pseudo-terminal named com8 in the
// dosdevices folder, so the COM8 port record below reaches the simulator. The display device is
// then opened through the manager, and the QV-R70 model and a work folder are set up for preparing
// pictures.
class PictureSteps : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = test::freshDir("pictures");
        state_ = dir_ / "state.json";
        // The pseudo-terminal path handed to qvrsim lies inside this folder, so the folder has to
        // exist before the process starts.
        fs::create_directories(platform::dosDevicesDir());
        sim_ = std::make_unique<test::QvrsimProcess>(std::vector<std::string>{
            "--state", state_.string(), "--pty", (platform::dosDevicesDir() / "com8").string()});
        // The port is only selected once the simulator reports ready. Setup stops here if that
        // takes longer than ten seconds.
        ASSERT_TRUE(sim_->waitReady(Deadline::afterMs(10000)));
        // The record describes a serial port named COM8 at 115200 baud for a display device.
        comm::PortRecord port = comm::freshPortRecord();
        comm::setPortText(port.PortTypeName, std::string_view("COM"));
        comm::setPortText(port.PortName, std::string_view("COM8"));
        port.PortType = comm::kPortSerial;
        port.SerialSpeed = 115200;
        port.DeviceType = comm::kDeviceTypeDisplay;
        manager_.AttachCommunicator(&communicator());
        ASSERT_EQ(communicator().SelectPort(&port), kResultOk);
        // On failure, the communicator's last open error is printed to explain why.
        ASSERT_EQ(manager_.OpenDevice(), kResultOk) << communicator().LastOpenError();
        model_.SetModelFolder(platform::programDir().u16string());
        // The folder is set first, and the model read from it decides how pictures are sized, as
        // the resized banner below shows.
        ASSERT_TRUE(model_.LoadModel("QV-R70"));
        ASSERT_EQ(folder_.open(dir_ / "work"), imaging::PrepareResult::Ok);
    }
    void TearDown() override
    {
        // The device is closed before the simulator process is destroyed.
        manager_.CloseDevice();
        sim_.reset();
    }

    /* A picture file of the given size and format, prepared into an entry. */
    ImageEntry prepared(const char *name, int width, int height, const char *format, Qt::GlobalColor colour)
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(colour);
        const fs::path file = dir_ / name;
        EXPECT_TRUE(image.save(QString::fromStdString(file.string()), format));
        ImageEntry entry;
        EXPECT_EQ(imaging::preparePicture(folder_, model_, file.u16string(), std::chrono::system_clock::now(), entry),
                  imaging::PrepareResult::Ok);
        return entry;
    }

    /* The device's snapshot once `condition` holds; null at the deadline. */
    picojson::value stateOnce(const std::function<bool(const picojson::object &)> &condition)
    {
        picojson::object state;
        // waitForState fills `state` when the condition holds within ten seconds. Otherwise a null
        // value is returned, which callers detect with is<picojson::object>().
        return test::waitForState(state_, condition, &state, Deadline::afterMs(10000)) ? picojson::value(state)
                                                                                        : picojson::value();
    }
    // A key absent from `member` yields an empty object, so tests can check absence with empty().
    // The member itself must exist, because at() throws otherwise.
    static picojson::object pictureAt(const picojson::object &state, const std::string &member, const std::string &key)
    {
        const auto &holder = state.at(member).get<picojson::object>();
        return holder.count(key) ? holder.at(key).get<picojson::object>() : picojson::object{};
    }
    // picojson stores numbers as double, so the entry's size, width and height are compared as
    // doubles. An empty picture never matches.
    static bool matches(const picojson::object &picture, const ImageEntry &entry)
    {
        return !picture.empty() && picture.at("size").get<double>() == entry.fileSize &&
               picture.at("width").get<double>() == entry.width && picture.at("height").get<double>() == entry.height;
    }
    app::IQVREngine &engine() { return *manager_.GetDisplayEngine(); }

    static app::CCommunicator &communicator()
    {
        // As a function-local static, it is created on first use and outlives each fixture, so
        // every SetUp attaches and selects the port again on the same object.
        static app::CCommunicator shared; // one library object for the run, as in the program
        return shared;
    }

    fs::path dir_;
    fs::path state_;
    std::unique_ptr<test::QvrsimProcess> sim_;
    app::CQVRManager manager_;
    shell::CModelInfoManager model_;
    imaging::WorkFolder folder_;
};

// ZZ is written alone first and must be gone after the second registration, so registering by
// default erases what the display held before.
TEST_F(PictureSteps, RegistrationErasesThenRegistersEachPictureUnderItsKey)
{
    std::vector<ImageEntry> stale = {prepared("stale.png", 8, 8, "PNG", Qt::black)};
    stale[0].keyCode = "ZZ";
    ASSERT_EQ(logostore::ImageRegistrationSteps(engine(), folder_, stale).AnswerBatchStep(kStepWriteData, 1), kResultOk);

    std::vector<ImageEntry> entries = {prepared("logo.png", 64, 32, "PNG", Qt::red),
                                       prepared("photo.jpg", 40, 40, "JPEG", Qt::blue),
                                       prepared("banner.png", 4000, 1000, "PNG", Qt::green)};
    entries[0].keyCode = "AA";
    entries[1].keyCode = "AB";
    entries[2].keyCode = "AC";
    // The 4000×1000 banner must shrink with its 4:1 ratio kept exactly. For example, a width of
    // 1000 needs a height of 250, since 1000×1000 equals 250×4000.
    EXPECT_LT(entries[2].width, 4000); // over the model's largest resolution: resized
    EXPECT_EQ(entries[2].width * 1000, entries[2].height * 4000); // keeping the aspect ratio

    logostore::ImageRegistrationSteps steps(engine(), folder_, entries);
    EXPECT_EQ(steps.AnswerBatchStep(kStepPrepare, 1), kResultOk);
    EXPECT_EQ(steps.AnswerBatchStep(kStepWriteData, 1), kResultOk);
    // Registration has no settings step, so it answers this step as unsupported.
    EXPECT_EQ(steps.AnswerBatchStep(kStepWriteSettings, 1), app::kResultUnsupported);
    // The wait ends once AC matches, and AA, AB and the erased ZZ are then checked in that same
    // snapshot.
    const picojson::value state = stateOnce([&](const picojson::object &o) {
        return matches(pictureAt(o, "images", "AC"), entries[2]);
    });
    ASSERT_TRUE(state.is<picojson::object>());
    const auto &o = state.get<picojson::object>();
    EXPECT_TRUE(matches(pictureAt(o, "images", "AA"), entries[0]));
    EXPECT_TRUE(matches(pictureAt(o, "images", "AB"), entries[1]));
    EXPECT_TRUE(pictureAt(o, "images", "ZZ").empty()); // erased first
}

TEST_F(PictureSteps, AddingKeepsWhatTheDisplayHolds)
{
    std::vector<ImageEntry> first = {prepared("one.png", 8, 8, "PNG", Qt::black)};
    first[0].keyCode = "BA";
    std::vector<ImageEntry> second = {prepared("two.png", 8, 8, "PNG", Qt::white)};
    second[0].keyCode = "BB";
    for (auto *entries : {&first, &second}) {
        // Both batches run with the extra false argument. The snapshot must then hold BA and BB
        // together, so the second batch left the first's picture in place.
        logostore::ImageRegistrationSteps steps(engine(), folder_, *entries, false);
        EXPECT_EQ(steps.AnswerBatchStep(kStepPrepare, 1), kResultOk);
        EXPECT_EQ(steps.AnswerBatchStep(kStepWriteData, 1), kResultOk);
    }
    EXPECT_TRUE(stateOnce([&](const picojson::object &o) {
                    return matches(pictureAt(o, "images", "BA"), first[0]) &&
                           matches(pictureAt(o, "images", "BB"), second[0]);
                }).is<picojson::object>());
}

TEST_F(PictureSteps, SlideshowRegistersInOrderAndWritesItsSettings)
{
    // The slideshow keys its pictures by position, "00" and "01", not by keyCode.
    std::vector<ImageEntry> entries = {prepared("s0.png", 30, 20, "PNG", Qt::red), prepared("s1.jpg", 20, 30, "JPEG", Qt::blue)};
    carousel::SlideshowSteps steps(engine(), folder_, entries, carousel::SlideshowSettings{false, 4});
    EXPECT_EQ(steps.AnswerBatchStep(kStepPrepare, 1), kResultOk);
    EXPECT_EQ(steps.AnswerBatchStep(kStepWriteData, 1), kResultOk);
    EXPECT_EQ(steps.AnswerBatchStep(kStepWriteSettings, 1), kResultOk);
    // The test expects the setting 4 to show as interval 20 in the snapshot. The wait needs both
    // the settings and the second picture before the rest is checked.
    const picojson::value state = stateOnce([&](const picojson::object &o) {
        const auto &show = o.at("slideshow").get<picojson::object>();
        return show.at("interval").get<double>() == 20 && matches(pictureAt(o, "images", "01"), entries[1]);
    });
    ASSERT_TRUE(state.is<picojson::object>());
    const auto &o = state.get<picojson::object>();
    EXPECT_TRUE(matches(pictureAt(o, "images", "00"), entries[0]));
    EXPECT_FALSE(o.at("slideshow").get<picojson::object>().at("running").get<bool>());
}

TEST_F(PictureSteps, FrameKeepsTheLastPicture)
{
    // Two pictures are given, and the frame must end up matching the second one, 24×12.
    std::vector<ImageEntry> entries = {prepared("f0.png", 16, 16, "PNG", Qt::red), prepared("f1.png", 24, 12, "PNG", Qt::blue)};
    borderart::FrameSteps steps(engine(), folder_, entries);
    EXPECT_EQ(steps.AnswerBatchStep(kStepPrepare, 1), kResultOk);
    EXPECT_EQ(steps.AnswerBatchStep(kStepWriteData, 1), kResultOk);
    const picojson::value state = stateOnce([&](const picojson::object &o) {
        return o.at("frame").is<picojson::object>() && matches(o.at("frame").get<picojson::object>(), entries[1]);
    });
    EXPECT_TRUE(state.is<picojson::object>());
}

// Each lambda builds fresh steps for every call, so one step's answer cannot affect the next.
TEST_F(PictureSteps, EmptyListsAndMissingFilesAreAnsweredWithoutSending)
{
    const std::vector<ImageEntry> none;
    struct {
        const char *name;
        std::function<int(int)> answer;
        int prepare, write, settings;
    } cases[] = {
        {"registration", [&](int s) { return logostore::ImageRegistrationSteps(engine(), folder_, none).AnswerBatchStep(s, 1); },
         kStepNothingToDo, kStepNothingToDo, app::kResultUnsupported},
        {"slideshow without settings", [&](int s) { return carousel::SlideshowSteps(engine(), folder_, none, std::nullopt).AnswerBatchStep(s, 1); },
         kStepNothingToDo, kStepNothingToDo, kStepNothingToDo},
        {"frame", [&](int s) { return borderart::FrameSteps(engine(), folder_, none).AnswerBatchStep(s, 1); },
         kStepNothingToDo, kStepNothingToDo, app::kResultUnsupported},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.answer(kStepPrepare), c.prepare) << c.name;
        EXPECT_EQ(c.answer(kStepWriteData), c.write) << c.name;
        EXPECT_EQ(c.answer(kStepWriteSettings), c.settings) << c.name;
    }

    // A registered file that went missing stops the step before anything after it is sent.
    std::vector<ImageEntry> entries = {prepared("gone.png", 8, 8, "PNG", Qt::red), prepared("kept.png", 8, 8, "PNG", Qt::blue)};
    entries[0].keyCode = "CA";
    entries[1].keyCode = "CB";
    // Only the first entry's registered file is deleted, so the second entry CB is still valid
    // when the step stops.
    fs::remove(fs::path(entries[0].registeredPath));
    EXPECT_EQ(logostore::ImageRegistrationSteps(engine(), folder_, entries).AnswerBatchStep(kStepWriteData, 1), kResultInvalid);
    // A key code of fewer than two characters cannot address a picture.
    entries[1].keyCode = "C";
    EXPECT_EQ(logostore::ImageRegistrationSteps(engine(), folder_, {entries[1]}).AnswerBatchStep(kStepWriteData, 1),
              kResultInvalid);
    engine().ClearScreen(); // a last command, so the snapshot below is current
    const picojson::value state = stateOnce([](const picojson::object &) { return true; });
    ASSERT_TRUE(state.is<picojson::object>());
    // CB was valid in both failing calls, so its absence shows that neither call sent it.
    EXPECT_TRUE(pictureAt(state.get<picojson::object>(), "images", "CB").empty());
}

} // namespace
} // namespace qvr
