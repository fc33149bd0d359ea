// The picture preparation on real files: pictures made with QImage in a fresh folder, the model
// information read from a real model file, the work folder's privacy and its refusal of links,
// and the size and memory rules.
#include "pages/imaging/image_prepare.h"
#include "pages/imaging/key_code.h"
#include "pages/imaging/model_limits.h"
#include "pages/imaging/picture_size.h"
#include "pages/imaging/png_encoder.h"
#include "pages/imaging/work_folder.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/shell/model_info.h"
#include "pages/common/file_util.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace qvr::imaging;
using qvr::pages::fromPath;
using qvr::pages::toPath;

namespace qvr::imaging {
// Googletest finds this printer by argument-dependent lookup in the enum's own namespace, so a
// failed comparison of PrepareResult values prints resultName's text.
void PrintTo(PrepareResult result, std::ostream *out)
{
    *out << resultName(result);
}
} // namespace qvr::imaging

namespace {

// 2026-12-13 03:04:05.678 UTC; its work copy stamp carries the hour plus 9.
const std::chrono::system_clock::time_point kNow =
    std::chrono::sys_days{std::chrono::year{2026} / 12 / 13} + 3h + 4min + 5s + 678ms;
// kNow's time with nine hours added to the hour: 03:04:05.678 becomes 12:04:05.678, written as
// year, month, day, hour, minute, second and millisecond digits.
const std::string kStamp = "20261213120405678";
// One millisecond after kStamp; preparation falls back to this name when the kStamp name is
// already taken in the work folder.
const std::string kNextStamp = "20261213120405679";

// QV-T1's model, loaded in SetUp: maximum resolution 800 by 480, layouts 0 and 1, a 10000-byte
// memory limit and three slideshow pictures, all numbers written as decimal strings.
const char kModel[] = R"({
  "QV": {"ImageFile": {"MaxResolution": {"val": "800", "opt": "480"},
                       "MaxTotalFileSize": {"val": "10000"}}},
  "ImageRegistration": {"edit": {"layout0": {"val": "800", "opt": "480"},
                                 "layout1": {"val": "400", "opt": "240"}}},
  "Slideshow": {"Max": {"val": "3"}}
})";
// No maximum resolution (every picture must be resized) and no layout to resize to.
const char kBareModel[] = R"({"QV": {"Printer": {"RTCSupport": {"val": "x"}}}})";

// Reads the whole file as raw bytes, so files can be compared byte for byte.
std::vector<std::uint8_t> readBytes(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path &file, const std::string &bytes)
{
    // The temporary stream truncates any existing file and is closed at the end of the statement,
    // before later code reads the file.
    std::ofstream(file, std::ios::binary) << bytes;
}

// Only bare file names are collected, so expectations need no folder part.
std::vector<std::string> namesIn(const fs::path &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no set order, so sorting makes the comparison with a sorted expected
    // list stable.
    std::sort(names.begin(), names.end());
    return names;
}

unsigned modeOf(const fs::path &path)
{
    struct stat info {};
    // lstat reports a link's own mode rather than its target's; the 07777 mask keeps the
    // permission, set-id and sticky bits, and a failed lstat gives 0xFFFF, which equals none of
    // the expected modes.
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0xFFFFu;
}

/* Left half red, right half blue: a resize that crops instead of scaling loses a colour. */
QImage twoColourPicture(int width, int height)
{
    // Filled blue first, then the first width / 2 columns painted red; with an odd width the
    // middle column stays blue.
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(QColor(0, 0, 255));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width / 2; ++x)
            picture.setPixel(x, y, qRgb(255, 0, 0));
    return picture;
}

// All fields start at zero, which pngHeader returns for a file that is too short or lacks the PNG
// signature, so such a file fails every size check.
struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bitDepth = 0;
    int colourType = 0;
};

PngHeader pngHeader(const fs::path &file)
{
    const std::vector<std::uint8_t> bytes = readBytes(file);
    PngHeader header;
    // Byte 25 is the last byte read, hence the 26-byte minimum.
    if (bytes.size() < 26 || !qvr::pages::hasPngSignature(bytes))
        return header;
    // Reads a 32-bit big-endian number: the signature takes 8 bytes and the IHDR length and type 8
    // more, so the width starts at 16 and the height at 20, with bit depth and colour type at 24
    // and 25.
    auto big = [&](std::size_t at) {
        return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 |
               std::uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    };
    header.width = big(16);
    header.height = big(20);
    header.bitDepth = bytes[24];
    header.colourType = bytes[25];
    return header;
}

std::uint32_t crc32(const std::string &data)
{
    // The chunk CRC that PNG files carry, computed one bit at a time over a chunk's type and data.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string bigEndian(std::uint32_t value)
{
    // Most significant byte first; each char keeps only the low eight bits of its shifted value.
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

/* A PNG file whose header announces a picture of the given size but holds no pixels. */
std::string pngHeaderOnly(std::uint32_t width, std::uint32_t height)
{
    // Thirteen data bytes: width, height and five more, whose first two land at offsets 24 and 25,
    // where pngHeader reads them as bit depth 8 and colour type 6.
    const std::string ihdr = "IHDR" + bigEndian(width) + bigEndian(height) + std::string("\x08\x06\x00\x00\x00", 5);
    // Signature, IHDR with its CRC, then an empty IDAT and an IEND, each CRC taken over the type
    // alone because the data is empty; the size is announced without any pixels behind it.
    return std::string("\x89PNG\r\n\x1A\n", 8) + bigEndian(13) + ihdr + bigEndian(crc32(ihdr)) + bigEndian(0) +
           "IDAT" + bigEndian(crc32("IDAT")) + bigEndian(0) + "IEND" + bigEndian(crc32("IEND"));
}

// Each test gets a fresh folder holding an input folder, two model files and the work folder.
class ImagingTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Named after the current test, so no two tests share files.
        dir_ = qvr::test::freshDir(testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_ / "in");
        fs::create_directories(dir_ / "models");
        // Both models are written before loading, so a test may switch to QV-T0 with LoadModel
        // later.
        writeBytes(dir_ / "models/ModelInfo_QV-T1.json", kModel);
        writeBytes(dir_ / "models/ModelInfo_QV-T0.json", kBareModel);
        model_.SetModelFolder(fromPath(dir_ / "models"));
        ASSERT_TRUE(model_.LoadModel("QV-T1"));
        // The work folder does not exist yet and open creates it; the ASSERT stops the test before
        // any case runs against a folder that failed to open.
        ASSERT_EQ(folder_.open(work()), PrepareResult::Ok);
    }

    fs::path work() const { return dir_ / "work"; }

    /* A picture saved by QImage in the given format under the input folder. */
    std::u16string source(const std::string &name, const QImage &picture, const char *format)
    {
        const fs::path file = dir_ / "in" / name;
        // Googletest's ASSERT macros need a function returning void, so a failed save is only
        // reported here and the path is still returned.
        EXPECT_TRUE(picture.save(QString::fromStdString(file.string()), format)) << name;
        return fromPath(file);
    }

    // The path the code under test is expected to store for the given name in the work folder.
    std::u16string workFile(const std::string &name) const { return fromPath(work() / name); }

    fs::path dir_;
    qvr::shell::CModelInfoManager model_;
    WorkFolder folder_;
};

} // namespace

TEST(ImagingNames, WorkStampAddsNineHoursWithoutCarryingIntoTheDay)
{
    using std::chrono::sys_days;
    using std::chrono::year;
    // Only the hour field grows: 23:59:59.999 on 31 December becomes hour 32 of the same day, not
    // 08 of the next.
    const struct {
        std::chrono::system_clock::time_point when;
        const char *stamp;
    } cases[] = {
        {kNow, "20261213120405678"},
        {sys_days{year{2026} / 12 / 31} + 23h + 59min + 59s + 999ms, "20261231325959999"},
        {sys_days{year{2027} / 1 / 1}, "20270101090000000"},
        {sys_days{year{2026} / 2 / 3} + 14h + 5ms, "20260203230000005"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qvr::pages::toUtf8(workStamp(c.when)), c.stamp);
}

TEST(ImagingNames, WorkCopyNameKeepsBaseAndExtensionAndFitsAFileName)
{
    EXPECT_EQ(workCopyName(u"/home/op/photo.jpg", u"20261213120405678"), u"photo_20261213120405678.jpg");
    // Without an extension the stamp is simply appended after an underscore.
    EXPECT_EQ(workCopyName(u"noext", u"1"), u"noext_1");

    // Names derived later ("regist_edit_" + name, extension possibly ".PNG") stay within 255 bytes,
    // and a shortened base never ends in half a surrogate pair.
    for (const std::u16string &base : {std::u16string(250, u'a'), [] {
                                           std::u16string emoji;
                                           for (int i = 0; i < 100; ++i)
                                               emoji += u"\U0001F600";
                                           return emoji;
                                       }()}) {
        const std::u16string name = workCopyName(u"/in/" + base + u".jpeg", u"20261213120405678");
        ASSERT_FALSE(name.empty());
        // The longest name later derived from the work copy, with its 12-byte prefix, is the one
        // held to the 255-byte limit.
        const std::string utf8 = qvr::pages::toUtf8(u"regist_edit_" + name);
        EXPECT_LE(utf8.size(), 255u);
        EXPECT_TRUE(name.ends_with(u"_20261213120405678.jpeg"));
        EXPECT_EQ(utf8.find("\xEF\xBF\xBD"), std::string::npos); // no replacement character
    }
}

TEST(ImagingSizes, MaximumResolutionComparesLongAndShortSides)
{
    // Long side 800, short side 480: a picture passes when its longer side is within 800 and its
    // shorter within 480, in either orientation.
    const MaxResolution limit{800, 480};
    // 600x600 exceeds because its short side is over 480 although its long side fits; a zero
    // limit, as from a model without one, makes even 1x1 exceed.
    const struct {
        PixelSize picture;
        MaxResolution limit;
        bool exceeds;
    } cases[] = {
        {{800, 480}, limit, false}, {{480, 800}, limit, false}, {{480, 480}, limit, false},
        {{801, 480}, limit, true},  {{800, 481}, limit, true},  {{481, 800}, limit, true},
        {{480, 801}, limit, true},  {{600, 600}, limit, true},  {{1, 1}, MaxResolution{}, true},
    };
    // The streamed size names the failing case.
    for (const auto &c : cases)
        EXPECT_EQ(exceedsMaxResolution(c.picture, c.limit), c.exceeds) << c.picture.width << "x" << c.picture.height;
}

TEST(ImagingSizes, KeepingTheAspectRatioWithinTheLayout)
{
    // QV-T1's first layout, the one the preparation tests fit pictures into.
    const PixelSize layout{800, 480};
    // Each size is scaled by the smaller side ratio and never enlarged: 1280x720 takes
    // min(800/1280, 480/720) = 0.625 to 800x450, 480x1000 takes 0.48 to 230.4, kept as 230, and
    // 10000x5 would be 800 by 0.4, raised to 1.
    const struct {
        const char *name;
        PixelSize natural;
        PixelSize fitted;
    } fits[] = {
        {"wide photo", {1280, 720}, {800, 450}},
        {"tall photo", {480, 1000}, {230, 480}},
        {"square", {2000, 2000}, {480, 480}},
        {"one column too wide", {801, 480}, {800, 479}},
        {"smaller than the layout", {300, 200}, {300, 200}},
        {"very wide strip", {10000, 5}, {800, 1}},
    };
    for (const auto &c : fits)
        EXPECT_EQ(fitToLayout(c.natural, layout), c.fitted) << c.name;

    // Typing a size: a height of 0 becomes 1, one above the layout the layout's, and the other
    // side follows from it.
    EXPECT_EQ(sizeForWidth({1000, 10}, layout, 40), (PixelSize{100, 1}));
    // Width 100 on 100x1000 asks for height 1000, held to the layout's 480, so the width follows
    // as 480 * 100 / 1000 = 48; in the width-40 case the height 0.4 is raised to 1 and the width
    // follows as 1 * 1000 / 10 = 100.
    EXPECT_EQ(sizeForWidth({100, 1000}, layout, 100), (PixelSize{48, 480}));
    EXPECT_EQ(sizeForHeight({1280, 720}, layout, 360), (PixelSize{640, 360}));
    // Height 100 on 2000x100 would need width 2000, held to 800, and the height follows as 800 *
    // 100 / 2000 = 40.
    EXPECT_EQ(sizeForHeight({2000, 100}, layout, 100), (PixelSize{800, 40}));
    // Height 10 on 10x1000 gives width 0.1, raised to 1, and the height follows from that width as
    // 100.
    EXPECT_EQ(sizeForHeight({10, 1000}, layout, 10), (PixelSize{1, 100}));
}

TEST(ImagingKeyCodes, TheFirstFreeCodeFollowsTheOrderAndTheSearchEnds)
{
    // Entries carrying only key codes, all the code search looks at.
    auto withCodes = [](const std::vector<std::string> &codes) {
        std::vector<ImageEntry> entries(codes.size());
        for (std::size_t i = 0; i < codes.size(); ++i)
            entries[i].keyCode = codes[i];
        return entries;
    };
    std::vector<std::string> capitals;
    // AA through AZ held: capitals come before small letters as the second letter, so the next
    // free code is Aa.
    for (char c = 'A'; c <= 'Z'; ++c)
        capitals.push_back(std::string("A") + c);
    // Every two-letter code in search order, 52 x 52 = 2704 of them, ending with zz.
    std::vector<std::string> all;
    for (const char *letters : {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"})
        for (const char *first = letters; *first; ++first)
            for (const char *second = letters; *second; ++second)
                all.push_back({*first, *second});
    // Everything but zz, so the search must reach the very last code.
    std::vector<std::string> allButLast(all.begin(), all.end() - 1);

    // With only zz held the search starts again at AA; with every code held it returns nullopt
    // instead of running past zz.
    const struct {
        const char *name;
        std::vector<std::string> held;
        std::optional<std::string> first;
    } cases[] = {
        {"empty list", {}, "AA"},
        {"AA and AB held", {"AA", "AB"}, "AC"},
        {"a gap is filled first", {"AB", "AA", "AD"}, "AC"},
        {"capitals before small letters", capitals, "Aa"},
        {"small letters before the next first letter", {"zz"}, "AA"},
        {"all but zz", allButLast, "zz"},
        {"every code held", all, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(firstFreeKeyCode(withCodes(c.held)), c.first) << c.name;

    // An entry's own code is not in use for itself.
    const std::vector<ImageEntry> entries = withCodes({"AA", "AB"});
    EXPECT_TRUE(keyCodeInUse(entries, "AB"));
    // Passing an entry leaves out its own code but not the codes of other entries, so entry 0 may
    // take back its own AA.
    EXPECT_FALSE(keyCodeInUse(entries, "AB", &entries[1]));
    EXPECT_TRUE(keyCodeInUse(entries, "AA", &entries[1]));
    EXPECT_EQ(firstFreeKeyCode(entries, &entries[0]), "AA");

    for (const char *code : {"AA", "zZ", "Mq"})
        EXPECT_TRUE(isValidKeyCode(code)) << code;
    // Each refused code is the wrong length, holds a digit, lies just outside a letter range ('['
    // after Z, '`' before a, '@' before A, '{' after z), or is two bytes that are not ASCII
    // letters.
    for (const char *code : {"", "A", "AAA", "A1", "[A", "A`", "@A", "{a", "\xC3\x84"})
        EXPECT_FALSE(isValidKeyCode(code)) << code;
}

TEST(ImagingLimits, PicturesMustFitTheMemoryAndTheCount)
{
    // Entries carrying only their file sizes in bytes.
    auto entries = [](std::initializer_list<std::int32_t> sizes) {
        std::vector<ImageEntry> list;
        for (std::int32_t size : sizes) {
            ImageEntry entry;
            entry.fileSize = size;
            list.push_back(entry);
        }
        return list;
    };
    // Entry sizes plus bytes used elsewhere must stay within the limit: 4000 + 2000 + 4000 = 10000
    // fits exactly and one byte more is over; a count of -1 means no count limit, and an empty
    // list fits even a zero limit.
    const struct {
        const char *name;
        std::vector<ImageEntry> entries;
        std::int64_t elsewhere;
        std::int64_t limit;
        std::int32_t maxPictures;
        PrepareResult result;
    } cases[] = {
        {"exactly full", entries({4000, 2000}), 4000, 10000, 3, PrepareResult::Ok},
        {"one byte over", entries({4000, 2001}), 4000, 10000, 3, PrepareResult::OverMemoryLimit},
        {"others fill it", entries({5000}), 6000, 10000, -1, PrepareResult::OverMemoryLimit},
        {"count reached", entries({1, 1, 1}), 0, 10000, 3, PrepareResult::Ok},
        {"count exceeded", entries({1, 1, 1, 1}), 0, 10000, 3, PrepareResult::TooManyPictures},
        {"no count limit", entries({1, 1, 1, 1}), 0, 10000, -1, PrepareResult::Ok},
        {"no memory", entries({1}), 0, 0, -1, PrepareResult::OverMemoryLimit},
        {"nothing", entries({}), 0, 0, 0, PrepareResult::Ok},
        {"sums beyond 32 bits", entries({0x7FFFFFFF, 0x7FFFFFFF}), 0, 0x7FFFFFFF, -1, PrepareResult::OverMemoryLimit},
    };
    // Two 0x7FFFFFFF entries sum to 4294967294, more than any int32 holds, and must still be seen
    // as over the limit.
    for (const auto &c : cases)
        EXPECT_EQ(checkPictureLimits(c.entries, c.elsewhere, c.limit, c.maxPictures), c.result) << c.name;
}

TEST_F(ImagingTest, ModelValuesAreReadAsDecimalNumbers)
{
    // Long and short sides come from MaxResolution's "val" and "opt" strings.
    EXPECT_EQ(readMaxResolution(model_).longSide, 800);
    EXPECT_EQ(readMaxResolution(model_).shortSide, 480);
    EXPECT_EQ(readLayout(model_, 1), (PixelSize{400, 240}));
    // A layout index the model lacks yields an empty size.
    EXPECT_EQ(readLayout(model_, 7), (PixelSize{}));
    EXPECT_EQ(readMemoryLimit(model_), 10000);
    EXPECT_EQ(readPictureCountLimit(model_, "Slideshow/Max"), 3);
    // A count key missing from the model reads as 1.
    EXPECT_EQ(readPictureCountLimit(model_, "BackgroundFrame/Max"), 1);

    ASSERT_TRUE(model_.LoadModel("QV-T0"));
    // QV-T0 has neither a maximum resolution nor a memory limit, and both read as 0.
    EXPECT_EQ(readMaxResolution(model_).longSide, 0);
    EXPECT_EQ(readMemoryLimit(model_), 0);
}

TEST_F(ImagingTest, PicturesWithinTheMaximumBecomePngAtTheirOwnSize)
{
    const struct {
        const char *file;
        const char *format;
        int width, height;
        std::string workName, registeredName;
    } cases[] = {
        {"photo.jpg", "JPEG", 640, 360, "photo_" + kStamp + ".PNG", "regist_photo_" + kStamp + ".PNG"},
        {"tall.png", "PNG", 480, 800, "tall_" + kStamp + ".png", "regist_tall_" + kStamp + ".png"},
        // A PNG under a JPEG name is told by its signature and rewritten under its own name.
        {"renamed.jpg", "PNG", 800, 480, "renamed_" + kStamp + ".jpg", "regist_renamed_" + kStamp + ".jpg"},
        // A JPEG under the PNG name is rewritten in place as PNG.
        {"camera.PNG", "JPEG", 320, 240, "camera_" + kStamp + ".PNG", "regist_camera_" + kStamp + ".PNG"},
    };
    // Each case deletes its files at the end, so the next one can reuse kNow's stamp and expect
    // exactly two names.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::u16string path = source(c.file, twoColourPicture(c.width, c.height), c.format);
        const std::vector<std::uint8_t> original = readBytes(toPath(path));
        ImageEntry entry;
        // Every case is within 800x480, so the picture is registered at its own size.
        ASSERT_EQ(preparePicture(folder_, model_, path, kNow, entry), PrepareResult::Ok);

        EXPECT_EQ(entry.sourcePath, path);
        EXPECT_EQ(entry.workPath, workFile(c.workName));
        EXPECT_EQ(entry.registeredPath, workFile(c.registeredName));
        // Exactly two files, the work copy and the registered copy, sorted to match namesIn.
        std::vector<std::string> expected{c.registeredName, c.workName};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(namesIn(work()), expected);
        const PngHeader header = pngHeader(work() / c.registeredName);
        EXPECT_EQ(header.width, std::uint32_t(c.width));
        EXPECT_EQ(header.height, std::uint32_t(c.height));
        EXPECT_EQ(header.bitDepth, 8);
        EXPECT_EQ(header.colourType, 6); // RGBA
        // Without a resize the registered file is byte for byte the work copy.
        EXPECT_EQ(readBytes(work() / c.workName), readBytes(work() / c.registeredName));
        // fileSize is the registered file's size, the figure checkPictureLimits sums.
        EXPECT_EQ(entry.fileSize, std::int32_t(fs::file_size(work() / c.registeredName)));
        EXPECT_EQ(entry.width, c.width);
        EXPECT_EQ(entry.height, c.height);
        // An unresized picture is neither edited nor locked and keeps its aspect ratio.
        EXPECT_EQ(entry.edited, 0);
        EXPECT_EQ(entry.editLocked, 0);
        EXPECT_EQ(entry.keepAspect, 1);
        EXPECT_EQ(readBytes(toPath(path)), original); // the chosen file is never touched

        // Removes both of the entry's files, leaving the work folder empty for the next case.
        deletePictureFiles(folder_, entry);
        EXPECT_TRUE(namesIn(work()).empty());
    }
}

TEST_F(ImagingTest, PicturesOverTheMaximumAreResizedToTheFirstLayout)
{
    const struct {
        int width, height;
        int resizedWidth, resizedHeight;
    } cases[] = {
        {1280, 720, 800, 450},
        {480, 1000, 230, 480},
        {2000, 2000, 480, 480},
        {801, 480, 800, 479},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // Every case writes big.jpg again, replacing the previous case's input.
        const std::u16string path = source("big.jpg", twoColourPicture(c.width, c.height), "JPEG");
        ImageEntry entry;
        ASSERT_EQ(preparePicture(folder_, model_, path, kNow, entry), PrepareResult::Ok);

        // A resized picture's registered copy carries "regist_edit_" and sits beside the unscaled
        // work copy.
        const std::string registered = "regist_edit_big_" + kStamp + ".PNG";
        EXPECT_EQ(entry.registeredPath, workFile(registered));
        EXPECT_EQ(namesIn(work()), (std::vector<std::string>{"big_" + kStamp + ".PNG", registered}));
        const PngHeader header = pngHeader(work() / registered);
        EXPECT_EQ(header.width, std::uint32_t(c.resizedWidth));
        EXPECT_EQ(header.height, std::uint32_t(c.resizedHeight));
        EXPECT_EQ(header.colourType, 6);
        EXPECT_EQ(entry.width, c.resizedWidth);
        EXPECT_EQ(entry.height, c.resizedHeight);
        EXPECT_EQ(entry.fileSize, std::int32_t(fs::file_size(work() / registered)));
        // Resizing marks the entry edited and locked, fitted to layout 0.
        EXPECT_EQ(entry.edited, 1);
        EXPECT_EQ(entry.editLocked, 1);
        EXPECT_EQ(entry.layoutIndex, 0);

        // Scaled, not cut: both halves' colours are still at the edges.
        const QImage resized(QString::fromStdString((work() / registered).string()));
        // Column 1 and column width - 2 at mid-height lie inside the red and blue halves; the 200
        // and 60 bounds leave room for JPEG loss and blending at the edges.
        const QColor left = resized.pixelColor(1, c.resizedHeight / 2);
        const QColor right = resized.pixelColor(c.resizedWidth - 2, c.resizedHeight / 2);
        EXPECT_GT(left.red(), 200);
        EXPECT_LT(left.blue(), 60);
        EXPECT_GT(right.blue(), 200);
        EXPECT_LT(right.red(), 60);

        deletePictureFiles(folder_, entry);
        EXPECT_TRUE(namesIn(work()).empty());
    }
}

TEST_F(ImagingTest, TransparentPixelsLieOnAWhiteCanvas)
{
    // Fully transparent black, half-transparent red and opaque green.
    QImage picture(3, 1, QImage::Format_ARGB32);
    picture.setPixel(0, 0, qRgba(0, 0, 0, 0));
    picture.setPixel(1, 0, qRgba(255, 0, 0, 128));
    picture.setPixel(2, 0, qRgba(0, 255, 0, 255));
    ImageEntry entry;
    ASSERT_EQ(preparePicture(folder_, model_, source("alpha.png", picture, "PNG"), kNow, entry), PrepareResult::Ok);

    const QImage stored =
        QImage(QString::fromStdString(toPath(entry.registeredPath).string())).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(stored.size(), QSize(3, 1));
    // A fully transparent pixel is stored as white with alpha 0, while the half-transparent one
    // keeps both colour and alpha.
    EXPECT_EQ(stored.pixel(0, 0), qRgba(255, 255, 255, 0));
    EXPECT_EQ(stored.pixel(1, 0), qRgba(255, 0, 0, 128));
    EXPECT_EQ(stored.pixel(2, 0), qRgba(0, 255, 0, 255));
}

TEST_F(ImagingTest, AnythingButAReadablePngOrJpegIsRefusedAndLeavesNothing)
{
    // QImage can read BMP, but it is not an accepted format.
    source("picture.bmp", twoColourPicture(8, 8), "BMP");
    writeBytes(dir_ / "in/notes.png", "these are not pixels");
    // A PNG signature followed by filler: the signature alone is not enough.
    writeBytes(dir_ / "in/damaged.png", std::string("\x89PNG\r\n\x1A\n", 8) + std::string(64, '\x55'));
    writeBytes(dir_ / "in/damaged.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(64, '\x55'));
    // Announces 10000x10000 with no pixels: refused as too large from the header alone.
    writeBytes(dir_ / "in/huge.png", pngHeaderOnly(10000, 10000));
    // A folder bearing a picture name cannot be read as a file.
    fs::create_directories(dir_ / "in/folder.png");
    const struct {
        const char *file;
        PrepareResult result;
    } cases[] = {
        {"picture.bmp", PrepareResult::NotAPicture},
        {"notes.png", PrepareResult::NotAPicture},
        {"damaged.png", PrepareResult::NotAPicture},
        {"damaged.jpg", PrepareResult::NotAPicture},
        {"huge.png", PrepareResult::SourceTooLarge},
        {"missing.png", PrepareResult::Unreadable},
        {"folder.png", PrepareResult::Unreadable},
    };
    for (const auto &c : cases) {
        ImageEntry entry;
        EXPECT_EQ(preparePicture(folder_, model_, fromPath(dir_ / "in" / c.file), kNow, entry), c.result) << c.file;
        // Whatever the reason for refusal, the entry keeps empty paths and no file is left in the
        // work folder.
        EXPECT_TRUE(entry.workPath.empty() && entry.registeredPath.empty()) << c.file;
        EXPECT_TRUE(namesIn(work()).empty()) << c.file;
    }
}

TEST_F(ImagingTest, AModelWithoutALayoutCannotTakeAPictureThatMustBeResized)
{
    ASSERT_TRUE(model_.LoadModel("QV-T0")); // no maximum resolution: every picture is over it
    ImageEntry entry;
    // Even 4x4 exceeds a zero maximum and, with no layout to fit to, is refused before anything is
    // written.
    EXPECT_EQ(preparePicture(folder_, model_, source("small.png", twoColourPicture(4, 4), "PNG"), kNow, entry),
              PrepareResult::NoLayout);
    EXPECT_TRUE(namesIn(work()).empty());
}

TEST_F(ImagingTest, LinksInTheWorkFolderAreNeverFollowed)
{
    // A file outside the work folder that a followed link would overwrite.
    const fs::path victim = dir_ / "victim";
    writeBytes(victim, "keep");
    const std::u16string path = source("photo.png", twoColourPicture(16, 16), "PNG");
    const std::string firstName = "photo_" + kStamp + ".png";
    // The link sits at exactly the name the work copy would take from kStamp.
    fs::create_symlink(victim, work() / firstName);

    ImageEntry entry;
    // Given a fixed stamp, makeWorkCopy refuses the taken name instead of choosing another.
    EXPECT_EQ(makeWorkCopy(folder_, path, qvr::pages::toUtf16(kStamp), entry), PrepareResult::NameTaken);
    // The whole preparation moves on to the next millisecond's name.
    ASSERT_EQ(preparePicture(folder_, model_, path, kNow, entry), PrepareResult::Ok);
    EXPECT_EQ(entry.workPath, workFile("photo_" + kNextStamp + ".png"));
    // The link stays in place, neither removed nor followed.
    EXPECT_TRUE(fs::is_symlink(work() / firstName));

    // Each file operation on a link's name: creating refuses, reading refuses, replacing replaces
    // the link itself.
    const std::vector<std::uint8_t> bytes{1, 2, 3};
    std::vector<std::uint8_t> read;
    EXPECT_EQ(folder_.create(firstName, bytes), PrepareResult::NameTaken);
    EXPECT_EQ(folder_.copyIn(toPath(path), firstName), PrepareResult::NameTaken);
    EXPECT_EQ(folder_.read(firstName, 1024, read), PrepareResult::Unreadable);
    // replace puts a regular file holding the new bytes where the link was, while the victim keeps
    // "keep".
    EXPECT_EQ(folder_.replace(firstName, bytes), PrepareResult::Ok);
    EXPECT_FALSE(fs::is_symlink(work() / firstName));
    EXPECT_EQ(readBytes(work() / firstName), bytes);
    EXPECT_EQ(readBytes(victim), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));

    // Names that leave the folder are refused.
    EXPECT_EQ(folder_.create("../escape", bytes), PrepareResult::WorkFolderUnusable);
    // A path outside the folder has no name within it.
    EXPECT_TRUE(folder_.nameOf(dir_ / "in/photo.png").empty());
    EXPECT_FALSE(fs::exists(dir_ / "escape"));
}

TEST_F(ImagingTest, AcceptingAnEditedEntryAgainRewritesItsRegisteredFile)
{
    ImageEntry entry;
    ASSERT_EQ(preparePicture(folder_, model_, source("photo.jpg", twoColourPicture(640, 360), "JPEG"), kNow, entry),
              PrepareResult::Ok);
    // Kept to show that accepting rewrites the same registered file rather than making a new one.
    const std::u16string registered = entry.registeredPath;

    // The dialog's flow on an existing entry: load, normalisation, edit copy, a new size, OK.
    PictureEditor editor(folder_, entry);
    ASSERT_EQ(editor.load(), PrepareResult::Ok);
    EXPECT_EQ(editor.natural(), (PixelSize{640, 360}));
    ASSERT_EQ(editor.normalize(WorkCopyUse::MaySend), PrepareResult::Ok);
    ASSERT_EQ(editor.makeEditCopy(), PrepareResult::Ok);
    // The edit copy already exists after the first call, so the second refuses.
    EXPECT_EQ(editor.makeEditCopy(), PrepareResult::NameTaken); // never overwritten
    std::int64_t editBytes = 0;
    // Writes the edit copy at 320x180 and reports its size in bytes.
    ASSERT_EQ(editor.render({320, 180}, editBytes), PrepareResult::Ok);
    EXPECT_EQ(editBytes, std::int64_t(fs::file_size(toPath(editCopyPath(entry)))));
    // Accepting rewrites the registered file at 320x180, records layout index 1 and keepAspect 0,
    // and removes the edit copy.
    ASSERT_EQ(editor.accept(AcceptChoice{true, 1, false}), PrepareResult::Ok);

    EXPECT_EQ(entry.registeredPath, registered);
    EXPECT_EQ(pngHeader(toPath(registered)).width, 320u);
    EXPECT_EQ(entry.width, 320);
    EXPECT_EQ(entry.height, 180);
    EXPECT_EQ(entry.fileSize, std::int32_t(fs::file_size(toPath(registered))));
    EXPECT_EQ(entry.layoutIndex, 1);
    EXPECT_EQ(entry.edited, 1);
    EXPECT_EQ(entry.keepAspect, 0);
    EXPECT_FALSE(fs::exists(toPath(editCopyPath(entry))));

    // Cancelling a later edit removes only the edit copy.
    PictureEditor again(folder_, entry);
    ASSERT_EQ(again.load(), PrepareResult::Ok);
    ASSERT_EQ(again.makeEditCopy(), PrepareResult::Ok);
    again.discard();
    // Discarding removes only the edit copy; the work copy and registered file remain.
    EXPECT_EQ(namesIn(work()).size(), 2u);
}

TEST_F(ImagingTest, TheDialogRegistersTheBytesTheCommandLineDoes)
{
    const std::u16string path = source("camera.jpg", twoColourPicture(1280, 720), "JPEG");
    ImageEntry prepared;
    // preparePicture alone fits 1280x720 to 800 wide, the bytes the dialog must reproduce.
    ASSERT_EQ(preparePicture(folder_, model_, path, kNow, prepared), PrepareResult::Ok);
    ASSERT_EQ(prepared.width, 800);

    // The dialog on a new entry: the operator types a few sizes before the one OK takes.
    ImageEntry entry;
    // kNextStamp keeps this work copy's name clear of the one preparePicture made with kNow.
    ASSERT_EQ(makeWorkCopy(folder_, path, qvr::pages::toUtf16(kNextStamp), entry), PrepareResult::Ok);
    PictureEditor editor(folder_, entry);
    ASSERT_EQ(editor.load(), PrepareResult::Ok);
    ASSERT_EQ(editor.normalize(WorkCopyUse::ResizedAnyway), PrepareResult::Ok);
    ASSERT_EQ(editor.makeEditCopy(), PrepareResult::Ok);
    std::int64_t editBytes = 0;
    // Earlier renders leave no trace: only the final 800x450 render decides what accepting
    // registers.
    for (PixelSize size : {PixelSize{80, 45}, PixelSize{800, 450}, PixelSize{8, 5}, PixelSize{800, 450}}) {
        ASSERT_EQ(editor.render(size, editBytes), PrepareResult::Ok);
        EXPECT_EQ(editBytes, std::int64_t(fs::file_size(toPath(editCopyPath(entry)))));
    }
    ASSERT_EQ(editor.accept(AcceptChoice{true, 0, true}), PrepareResult::Ok);
    EXPECT_EQ(entry.fileSize, prepared.fileSize);
    // The same fit through the dialog and through preparePicture gives byte-identical registered
    // files.
    EXPECT_EQ(readBytes(toPath(entry.registeredPath)), readBytes(toPath(prepared.registeredPath)));

    // The work copy of a picture resized anyway is written fast but holds the whole picture.
    const QImage work(QString::fromStdString(toPath(entry.workPath).string()));
    EXPECT_EQ(work.size(), QSize(1280, 720));
    EXPECT_EQ(pngHeader(toPath(entry.workPath)).colourType, 6);
    const QImage original(QString::fromStdString(toPath(path).string()));
    // Compared as RGB32 so that only colour counts: the work copy holds exactly the decoded JPEG.
    EXPECT_EQ(work.convertToFormat(QImage::Format_RGB32), original.convertToFormat(QImage::Format_RGB32));
}

TEST(PngEncoder, EveryCompressionKeepsThePixelsOnTheCanvas)
{
    // A fixed seed makes the noise the same on every run.
    std::mt19937 random(13);
    auto noise = [&](int width, int height) {
        QImage picture(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::uint32_t value = random();
                // A quarter of the pixels fully transparent with colour left in them.
                picture.setPixel(x, y, (value & 3) == 0 ? value & 0x00FFFFFFu : value);
            }
        return picture;
    };
    auto gradient = [](int width, int height) {
        QImage picture(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y) {
            // Rows are written through scanLine, whose words are QRgb values in Format_RGB32.
            auto *row = reinterpret_cast<QRgb *>(picture.scanLine(y));
            for (int x = 0; x < width; ++x)
                row[x] = qRgb(x & 0xFF, y & 0xFF, (x + y) & 0xFF);
        }
        return picture;
    };
    const struct {
        const char *name;
        QImage picture;
    } cases[] = {
        {"one pixel", noise(1, 1)},
        {"one column", noise(1, 300)},
        {"small noise, compressed whole", noise(37, 23)},
        {"noise chosen on a band", noise(512, 512)},
        {"drawing chosen on a band", twoColourPicture(900, 700)},
        // Stored blocks would exceed the work folder's read bound: Huffman-coded instead.
        {"larger than the read bound", gradient(4200, 4000)},
    };
    for (const auto &c : cases) {
        // What the encoder must give back: the picture in ARGB32 with every fully transparent
        // pixel turned into transparent white.
        QImage expected = c.picture.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < expected.height(); ++y) {
            for (int x = 0; x < expected.width(); ++x) {
                if (qAlpha(expected.pixel(x, y)) == 0)
                    expected.setPixel(x, y, qRgba(255, 255, 255, 0));
            }
        }
        for (PngCompression compression : {PngCompression::Fast, PngCompression::Small}) {
            // Only the 4200x4000 gradient is over a million pixels, and it is checked with Fast
            // alone.
            if (c.picture.width() * c.picture.height() > 1'000'000 && compression == PngCompression::Small)
                continue;
            SCOPED_TRACE(std::string(c.name) + (compression == PngCompression::Fast ? ", fast" : ", small"));
            std::vector<std::uint8_t> png;
            ASSERT_TRUE(encodePng(c.picture, compression, png));
            if (compression == PngCompression::Fast) {
                // Fast output must stay within kMaxPictureFileBytes, the bound the work folder
                // reads.
                EXPECT_LE(png.size(), kMaxPictureFileBytes);
            }
            QImage decoded;
            ASSERT_TRUE(decoded.loadFromData(png.data(), static_cast<int>(png.size()), "PNG"));
            EXPECT_EQ(decoded.format(), QImage::Format_ARGB32); // RGBA kept even where all is opaque
            // Every pixel is compared after decoding, so neither setting may change a colour.
            EXPECT_TRUE(decoded.convertToFormat(QImage::Format_ARGB32) == expected);
        }
    }
    // Seeded with one byte: after the refusals below the vector must be empty.
    std::vector<std::uint8_t> png{1};
    EXPECT_FALSE(encodePng(QImage(), PngCompression::Small, png));
    // An RGB888 picture is refused just as a null one is.
    EXPECT_FALSE(encodePng(QImage(4, 4, QImage::Format_RGB888), PngCompression::Small, png));
    EXPECT_TRUE(png.empty());
}

TEST_F(ImagingTest, RegisteredBytesAreReadWithinABound)
{
    ImageEntry entry;
    ASSERT_EQ(preparePicture(folder_, model_, source("p.png", twoColourPicture(32, 32), "PNG"), kNow, entry),
              PrepareResult::Ok);
    std::vector<std::uint8_t> bytes;
    // A bound equal to the file's size suffices.
    ASSERT_EQ(readRegisteredFile(folder_, entry, std::uintmax_t(entry.fileSize), bytes), PrepareResult::Ok);
    EXPECT_EQ(bytes, readBytes(toPath(entry.registeredPath)));
    // One byte under the size refuses and leaves the output empty.
    EXPECT_EQ(readRegisteredFile(folder_, entry, std::uintmax_t(entry.fileSize) - 1, bytes),
              PrepareResult::SourceTooLarge);
    EXPECT_TRUE(bytes.empty());

    ImageEntry elsewhere = entry;
    // A registered path outside the work folder is refused even though that file exists and fits
    // the bound.
    elsewhere.registeredPath = fromPath(dir_ / "in/p.png");
    EXPECT_EQ(readRegisteredFile(folder_, elsewhere, 1 << 20, bytes), PrepareResult::Unreadable);
    fs::remove(toPath(entry.registeredPath));
    // A registered file that no longer exists is refused too.
    EXPECT_EQ(readRegisteredFile(folder_, entry, 1 << 20, bytes), PrepareResult::Unreadable);
}

TEST(WorkFolderPrivacy, TheFolderBelongsToTheUserAlone)
{
    const fs::path base = qvr::test::freshDir("work-privacy");

    WorkFolder fresh;
    // Every missing parent on the way is created.
    ASSERT_EQ(fresh.open(base / "made/deeper/ImageReg"), PrepareResult::Ok);
    EXPECT_EQ(modeOf(base / "made/deeper/ImageReg"), 0700u);
    EXPECT_EQ(modeOf(base / "made/deeper"), 0700u); // missing parents are made private too
    ASSERT_EQ(fresh.create("a.png", {1}), PrepareResult::Ok);
    // Files created in the folder are readable and writable by the owner alone.
    EXPECT_EQ(modeOf(base / "made/deeper/ImageReg/a.png"), 0600u);

    fs::create_directory(base / "loose");
    // An existing folder with wider permissions is narrowed to 0700 when opened.
    fs::permissions(base / "loose", fs::perms(0755));
    WorkFolder loose;
    ASSERT_EQ(loose.open(base / "loose/"), PrepareResult::Ok); // a trailing separator names the same folder
    EXPECT_EQ(loose.path(), base / "loose");
    EXPECT_EQ(modeOf(base / "loose"), 0700u);

    fs::create_directory(base / "real");
    fs::create_directory_symlink(base / "real", base / "link");
    writeBytes(base / "file", "x");
    fs::create_directory(base / "open");
    fs::permissions(base / "open", fs::perms(0777));
    fs::create_directory(base / "sticky");
    fs::permissions(base / "sticky", fs::perms(01777));
    // Recorded to show that refusing the link changes nothing at its target.
    const unsigned realMode = modeOf(base / "real");
    // A folder under a 0777 parent is refused, while one under a sticky 01777 parent is accepted;
    // an empty path is refused.
    const struct {
        fs::path dir;
        PrepareResult result;
    } cases[] = {
        {base / "link", PrepareResult::WorkFolderUnusable},         // a link at the folder's name
        {base / "file", PrepareResult::WorkFolderUnusable},         // a file at the folder's name
        {base / "open/ImageReg", PrepareResult::WorkFolderUnusable}, // others could swap it out
        {base / "sticky/ImageReg", PrepareResult::Ok},
        {fs::path(), PrepareResult::WorkFolderUnusable},
    };
    for (const auto &c : cases) {
        WorkFolder folder;
        EXPECT_EQ(folder.open(c.dir), c.result) << c.dir;
        // isOpen holds exactly when open returned Ok.
        EXPECT_EQ(folder.isOpen(), c.result == PrepareResult::Ok) << c.dir;
    }
    EXPECT_EQ(modeOf(base / "real"), realMode); // nothing is changed through the link

    WorkFolder standard;
    ASSERT_EQ(standard.open(defaultWorkFolder("Slideshow")), PrepareResult::Ok);
    // The default folder for a name lies under the test root, private like its parent.
    EXPECT_TRUE(standard.path().string().starts_with(qvr::test::root().string()));
    EXPECT_EQ(modeOf(standard.path()), 0700u);
    EXPECT_EQ(modeOf(standard.path().parent_path()), 0700u);

    // Removing a folder succeeds only once it is empty.
    EXPECT_FALSE(fresh.removeIfEmpty());
    WorkFolder again;
    // A second WorkFolder opened on the same path sees the same file.
    ASSERT_EQ(again.open(base / "made/deeper/ImageReg"), PrepareResult::Ok);
    EXPECT_TRUE(again.remove("a.png"));
    EXPECT_TRUE(again.removeIfEmpty());
    EXPECT_FALSE(fs::exists(base / "made/deeper/ImageReg"));
}
