// File and text utilities of the pages: path parts and their length limit, the PNG signature test
// on real files, decimal texts.
#include "pages/common/file_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <sys/stat.h>

#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using namespace qvr::pages;

// Each case gives the expected folder, base name and extension: the folder keeps its trailing
// slash and the extension keeps its dot. For "/home/op/photo.jpg" that is "/home/op/", "photo" and
// ".jpg". A leading dot with nothing before it, as in ".hidden", gives an empty base name. The
// emoji case checks that a character stored as two UTF-16 units stays whole in the base name.
TEST(FileUtil, SplitPathTakesFolderBaseNameAndExtension)
{
    const struct {
        std::u16string path;
        std::u16string folder, baseName, extension;
    } cases[] = {
        {u"/home/op/photo.jpg", u"/home/op/", u"photo", u".jpg"},
        {u"photo.PNG", u"", u"photo", u".PNG"},
        {u"photo", u"", u"photo", u""},
        {u"/a.b/c", u"/a.b/", u"c", u""},               // a dot in a folder is not the extension's
        {u"archive.tar.gz", u"", u"archive.tar", u".gz"}, // the last dot splits
        {u"/x/.hidden", u"/x/", u"", u".hidden"},
        {u"/dir/", u"/dir/", u"", u""},
        {u"/\u00E9t\u00E9/\U0001F600.png", u"/\u00E9t\u00E9/", u"\U0001F600", u".png"},
    };
    for (const auto &c : cases) {
        PathParts parts;
        // The path is printed as UTF-8 to name the failing case, and ASSERT stops the loop there,
        // since the part checks below would mean nothing for a refused path.
        ASSERT_TRUE(splitPath(c.path, parts)) << toUtf8(c.path);
        EXPECT_EQ(parts.folder, c.folder) << toUtf8(c.path);
        EXPECT_EQ(parts.baseName, c.baseName) << toUtf8(c.path);
        EXPECT_EQ(parts.extension, c.extension) << toUtf8(c.path);
    }
}

// The existing "folder of 259" comment puts the limit at 259, and each pair sits on either side of
// it. The folder "/" + 257 'd' + "/" is 259 long and fits, while 258 'd' makes 260 and is refused.
// For the extension, "." + 258 'e' is 259 long and fits, while 259 'e' is refused.
TEST(FileUtil, SplitPathRefusesAPartLongerThan259)
{
    const std::u16string longest(kMaxPathPartLength, u'a');
    const std::u16string tooLong(kMaxPathPartLength + 1, u'a');
    const struct {
        std::u16string path;
        bool fits;
    } cases[] = {
        {longest + u".png", true},
        {tooLong + u".png", false},
        {u"/" + std::u16string(kMaxPathPartLength - 2, u'd') + u"/x.png", true}, // folder of 259
        {u"/" + std::u16string(kMaxPathPartLength - 1, u'd') + u"/x.png", false},
        {u"x." + std::u16string(kMaxPathPartLength - 1, u'e'), true},
        {u"x." + std::u16string(kMaxPathPartLength, u'e'), false},
    };
    for (const auto &c : cases) {
        // The parts start filled with "stale", so a refusal must clear all three rather than leave
        // the old contents behind. The message prints only the path's length, since the path
        // itself is hundreds of characters long.
        PathParts parts{u"stale", u"stale", u"stale"};
        EXPECT_EQ(splitPath(c.path, parts), c.fits) << c.path.size();
        if (!c.fits) {
            EXPECT_TRUE(parts.folder.empty() && parts.baseName.empty() && parts.extension.empty());
        }
    }
}

// Only the leading bytes decide, whatever the file's name is. Seven of the eight bytes are not
// enough, and the signature found after four other bytes does not count. A change in the last byte
// alone is refused, and so is an empty file.
TEST(FileUtil, PngIsToldByTheFirstEightBytesOnly)
{
    const fs::path dir = qvr::test::freshDir("png-signature");
    const std::string signature("\x89PNG\r\n\x1A\n", 8);
    const struct {
        const char *name;
        std::string content;
        bool png;
    } cases[] = {
        {"real.png", signature + "IHDR", true},
        {"named.jpg", signature, true},                 // the extension plays no part
        {"short.png", signature.substr(0, 7), false},
        {"jpeg.png", std::string("\xFF\xD8\xFF\xE0", 4) + signature, false},
        {"one-bit-off.png", std::string("\x89PNG\r\n\x1A\x0B", 8), false},
        {"empty.png", "", false},
    };
    for (const auto &c : cases) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before isPngFile reads it.
        std::ofstream(dir / c.name, std::ios::binary) << c.content;
        EXPECT_EQ(isPngFile(dir / c.name), c.png) << c.name;
    }
    EXPECT_FALSE(isPngFile(dir / "missing.png"));
    EXPECT_FALSE(isPngFile(dir)); // a folder
    // A FIFO with no writer blocks a plain blocking open for reading. If isPngFile opened it that
    // way, this test would hang instead of failing.
    ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
    EXPECT_FALSE(isPngFile(dir / "fifo.png")); // refused without waiting for a writer
}

// The UTF-16 name goes through toPath and must land on disk as the UTF-8 bytes checked below.
// fromPath must then give back the same UTF-16 text.
TEST(FileUtil, PathTextsRoundTripThroughUtf8FileNames)
{
    const fs::path dir = qvr::test::freshDir("path-text");
    const std::u16string name = fromPath(dir) + u"/Caf\u00E9 \U0001F600.png";
    std::ofstream(toPath(name), std::ios::binary) << "x";
    EXPECT_TRUE(fs::exists(dir / "Caf\xC3\xA9 \xF0\x9F\x98\x80.png"));
    EXPECT_EQ(fromPath(toPath(name)), name);
}

// Both the narrow and the UTF-16 forms must give the same digits. The smallest int64 is included
// because its magnitude cannot be negated within int64.
TEST(FileUtil, DecimalTexts)
{
    const struct {
        std::int64_t value;
        const char *text;
    } cases[] = {
        {0, "0"},
        {7, "7"},
        {-1, "-1"},
        {1536, "1536"},
        {std::numeric_limits<std::int32_t>::max(), "2147483647"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(decimalText(c.value), c.text);
        EXPECT_EQ(decimalText16(c.value), toUtf16(c.text));
    }
}
