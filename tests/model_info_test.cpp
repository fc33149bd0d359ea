// Model information: key path lookups of the JSON wrapper, the manager's model files and listing,
// damaged files, and the model files the program ships.
#include "app/shell/json_parser.h"
#include "app/shell/model_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using qvr::shell::CJSONParser;
using qvr::shell::CModelInfoManager;

namespace {

// Copies the characters as bytes, with no terminating zero, which is the form ParseBuffer takes.
std::vector<std::uint8_t> bytesOf(const std::string &text) { return {text.begin(), text.end()}; }

void writeFile(const fs::path &file, const std::string &text)
{
    // Binary mode writes the text byte for byte, as the manager will read it.
    std::ofstream(file, std::ios::binary) << text;
}

// Gives the folder as UTF-16 text ending in '/', the form these fixtures pass to SetModelFolder.
std::u16string folderOf(const fs::path &dir) { return dir.u16string() + u"/"; }

// The shared document holds string leaves under "val" and "opt", a leaf holding a JSON number, an
// array mixing objects with a plain string, and a top-level string.
const std::string kDocument = R"({
  "footer": {"CurrentSettings": {"val": "1"}},
  "Slideshow": {"Max": {"val": "20", "opt": "x"}, "support": {"val": "1"}},
  "number": {"val": 5},
  "list": [{"name": "a"}, "plain", {"name": "c", "deep": {"k": "v"}}],
  "top": "text"
})";

// Uses EXPECT rather than ASSERT, so a failed parse is reported and the test goes on with the
// returned parser.
CJSONParser parsed(const std::string &text)
{
    CJSONParser parser;
    EXPECT_TRUE(parser.ParseBuffer(bytesOf(text)));
    return parser;
}

} // namespace

// A path is split at '/' and walked member by member from the root. It succeeds only if every
// segment is non-empty, names an existing member exactly, passes only through objects and ends on
// a string.
TEST(JsonParser, KeyPathLookups)
{
    CJSONParser parser = parsed(kDocument);
    struct Case {
        const char *path;
        bool found;
        const char *value;
    };
    const Case cases[] = {
        {"footer/CurrentSettings/val", true, "1"},
        {"Slideshow/Max/val", true, "20"},
        {"Slideshow/Max/opt", true, "x"},
        {"top", true, "text"},
        {"slideshow/Max/val", false, ""},    // member names are case-sensitive
        {"Slideshow/Max", false, ""},        // an object, not a string
        {"Slideshow/Max/", false, ""},       // trailing "/" names an empty segment
        {"Slideshow//Max/val", false, ""},   // empty inner segment
        {"", false, ""},
        {"number/val", false, ""},           // a number is not a string
        {"top/val", false, ""},              // walk through a string
        {"missing/val", false, ""},
    };
    for (const Case &c : cases) {
        std::string out = "unchanged";
        EXPECT_EQ(parser.GetString(c.path, out), c.found) << c.path;
        // When the lookup fails, out is not inspected.
        if (c.found) {
            EXPECT_EQ(out, c.value) << c.path;
        }
    }
}

TEST(JsonParser, ArraysAndCopyRules)
{
    CJSONParser parser = parsed(kDocument);
    int count = -1;
    // GetArraySize tells three outcomes apart. An array gives kFound and its length, another type
    // gives kWrongType and sets the count to 0, and a missing member gives kNotFound.
    EXPECT_EQ(parser.GetArraySize("list", count), CJSONParser::kFound);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(parser.GetArraySize("top", count), CJSONParser::kWrongType);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(parser.GetArraySize("nothing", count), CJSONParser::kNotFound);

    std::string out;
    // The element at index 2 is taken from "list", and the rest of the path, "deep/k", is walked
    // inside it.
    EXPECT_TRUE(parser.GetArrayItemString("list", 2, "deep/k", out));
    EXPECT_EQ(out, "v");
    EXPECT_FALSE(parser.GetArrayItemString("list", 1, "name", out)); // element is not an object
    // Index 3 is one past the last of the three elements, and -1 is refused rather than counted
    // from the end.
    EXPECT_FALSE(parser.GetArrayItemString("list", 3, "name", out));
    EXPECT_FALSE(parser.GetArrayItemString("list", -1, "name", out));

    char buffer[8];
    std::size_t needed = 0;
    // needed counts the terminating zero: "20" needs 3, and a buffer of exactly 3 is enough.
    EXPECT_TRUE(parser.GetStringA("Slideshow/Max/val", 1, buffer, 3, &needed));
    EXPECT_STREQ(buffer, "20");
    EXPECT_EQ(needed, 3u);
    std::memset(buffer, 'z', sizeof buffer);
    // A buffer that is too small gives false, reports the full size and leaves an empty string,
    // writing only within the given 4 bytes.
    EXPECT_FALSE(parser.GetStringA("top", 1, buffer, 4, &needed)); // "text" needs 5
    EXPECT_EQ(needed, 5u);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[4], 'z'); // nothing written past the given size
    // A second argument of 0, or a null needed pointer, makes the call fail.
    EXPECT_FALSE(parser.GetStringA("top", 0, buffer, sizeof buffer, &needed));
    EXPECT_FALSE(parser.GetStringA("top", 1, buffer, sizeof buffer, nullptr));
    // Returns "a", the name of the first element.
    EXPECT_TRUE(parser.GetArrayItemStringA("list", 1, 0, "name", 1, buffer, sizeof buffer, &needed));
    EXPECT_STREQ(buffer, "a");
    // CheckArguments gives -1 for a null buffer or a zero size, and 0 otherwise.
    EXPECT_EQ(parser.CheckArguments(nullptr, 1), -1);
    EXPECT_EQ(parser.CheckArguments(buffer, 0), -1);
    EXPECT_EQ(parser.CheckArguments(buffer, 1), 0);
}

TEST(JsonParser, EditsAndSerialization)
{
    CJSONParser parser = parsed(kDocument);
    // SetString only replaces a string member that exists; it neither creates members nor
    // overwrites an object.
    EXPECT_TRUE(parser.SetString("top", "new"));
    EXPECT_FALSE(parser.SetString("Slideshow/Max", "x")); // not a string member
    EXPECT_FALSE(parser.SetString("absent", "x"));

    // AddString creates the missing objects "a" and "b" on the way, then the string "c". It will
    // not replace an existing member, walk through a string or accept an empty segment.
    EXPECT_TRUE(parser.AddString("a/b/c", "v"));
    EXPECT_FALSE(parser.AddString("a/b/c", "w"));   // exists already
    EXPECT_FALSE(parser.AddString("top/x", "w"));   // through a string
    EXPECT_FALSE(parser.AddString("a//d", "w"));    // empty segment
    // Only the first 2 characters of "wxyz" are stored, as the reparsed "wx" below shows.
    EXPECT_TRUE(parser.AddStringA("a/b/d", 5, "wxyz", 2));

    EXPECT_FALSE(parser.RemoveKey("Slideshow/support", 17)); // false although removed
    std::string out;
    EXPECT_FALSE(parser.GetString("Slideshow/support/val", out));
    // Removing "support" leaves its sibling "Max" in place.
    EXPECT_TRUE(parser.GetString("Slideshow/Max/val", out));

    std::vector<std::uint8_t> text;
    // The edited document is written out and parsed into a new parser, so the checks below see
    // only what Serialize wrote.
    ASSERT_TRUE(parser.Serialize(text));
    CJSONParser again;
    ASSERT_TRUE(again.ParseBuffer(text));
    EXPECT_TRUE(again.GetString("top", out));
    EXPECT_EQ(out, "new");
    EXPECT_TRUE(again.GetString("a/b/d", out));
    EXPECT_EQ(out, "wx");
    EXPECT_TRUE(again.GetString("a/b/c", out));

    // Members come out sorted by name.
    CJSONParser ordered = parsed(R"({"b": "2", "a": "1"})");
    std::size_t needed = 0;
    // With no buffer the call fails, but it reports the size it needs.
    EXPECT_FALSE(ordered.SerializeTo(nullptr, 0, &needed));
    std::vector<char> buffer(needed);
    // A buffer of exactly the reported size is filled completely with compact text. So, unlike
    // GetStringA's, this size counts no terminating zero.
    ASSERT_TRUE(ordered.SerializeTo(buffer.data(), buffer.size(), &needed));
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), R"({"a":"1","b":"2"})");
}

TEST(JsonParser, RefusesBadInput)
{
    // Each bad text is parsed into a parser that already holds a good document. The refusals cover
    // empty input, tops other than an object, unclosed or incomplete objects, text after the
    // object, a trailing comma, deep nesting and a number too large for a double.
    const std::string bad[] = {
        "", "[]", "\"text\"", "{", "{\"a\": }", "{} {}", "{\"a\": \"1\",}",
        std::string(200, '[') + std::string(200, ']'),
        "{\"n\": 1e999}",
        "{\"a\":" + std::string(100, '{') + std::string(100, '}') + "}",
    };
    for (const std::string &text : bad) {
        CJSONParser parser = parsed(R"({"keep": "x"})");
        EXPECT_FALSE(parser.ParseBuffer(bytesOf(text))) << text.substr(0, 40);
        std::string out;
        EXPECT_FALSE(parser.GetString("keep", out)) << "a failed parse leaves nothing loaded";
    }
    CJSONParser parser;
    // Null data or a zero length is refused before any parsing; the two bytes "{}" form an empty
    // object and parse.
    EXPECT_FALSE(parser.ParseBytes(nullptr, 4));
    const std::uint8_t brackets[] = {'{', '}'};
    EXPECT_FALSE(parser.ParseBytes(brackets, 0));
    EXPECT_TRUE(parser.ParseBytes(brackets, 2));
    // Braces inside strings do not count as nesting.
    EXPECT_TRUE(parser.ParseBuffer(bytesOf("{\"a\": \"" + std::string(500, '{') + "\\\"\"}")));
    // The input is one byte over kMaxInputBytes and otherwise a valid object padded with spaces,
    // so only its size can cause the refusal.
    std::vector<std::uint8_t> huge(CJSONParser::kMaxInputBytes + 1, ' ');
    huge.front() = '{';
    huge.back() = '}';
    EXPECT_FALSE(parser.ParseBuffer(huge));
}

class ModelFolder : public ::testing::Test {
protected:
    // Each test gets a fresh folder and a manager pointed at it; model() writes one file into that
    // folder.
    void SetUp() override
    {
        dir_ = qvr::test::freshDir("models");
        manager_.SetModelFolder(folderOf(dir_));
    }
    void model(const std::string &fileName, const std::string &text) { writeFile(dir_ / fileName, text); }

    fs::path dir_;
    CModelInfoManager manager_;
};

TEST_F(ModelFolder, ListsOnlyLoadableModelFiles)
{
    // A file is listed only if it is a regular file named "ModelInfo_" plus a non-empty name plus
    // the lower-case ".json", and its content parses as a JSON object.
    model("ModelInfo_QV-R70.json", kDocument);
    model("ModelInfo_QV-R30.json", R"({"a": {"val": "1"}})");
    model("ModelInfo_Broken.json", R"({"a": )");
    model("ModelInfo_Array.json", "[1, 2]");
    model("ModelInfo_Empty.json", "");
    model("ModelInfo_Other.txt", kDocument);
    model("ModelInfo_Upper.JSON", kDocument);
    model("Other_QV-R50.json", kDocument);
    model("ModelInfo_.json", kDocument);
    fs::create_directory(dir_ / "ModelInfo_Dir.json");

    std::vector<std::string> names{"stale"};
    // names is replaced, not appended to. It holds the names without prefix or extension, in
    // ascending order.
    ASSERT_TRUE(manager_.ListModels(names));
    EXPECT_EQ(names, (std::vector<std::string>{"QV-R30", "QV-R70"}));

    // A folder that does not exist gives false, an empty list and no known models.
    CModelInfoManager nowhere;
    nowhere.SetModelFolder(folderOf(dir_ / "absent"));
    EXPECT_FALSE(nowhere.ListModels(names));
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(nowhere.IsKnownModel(u"QV-R70"));
}

TEST_F(ModelFolder, KnownModelsAndVariants)
{
    // Only AB is known here.
    model("ModelInfo_AB.json", kDocument);
    struct Case {
        std::u16string name;
        bool known;
    };
    // Without a '/', the name must match exactly, case included. With one, the part before the
    // first '/' only has to begin a known name, and an empty part, as in "/AB", matches nothing.
    const Case cases[] = {
        {u"AB", true}, {u"AB/2", true}, {u"A/variant", true}, // "A" starts "AB"
        {u"A", false}, {u"ABC", false}, {u"ab", false}, {u"/AB", false}, {u"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(manager_.IsKnownModel(c.name), c.known);

    // StripVariant cuts at the first '/', so "AB/2/3" keeps only "AB"; a name without '/' is
    // unchanged.
    std::u16string name = u"AB/2/3";
    manager_.StripVariant(name);
    EXPECT_EQ(name, u"AB");
    name = u"AB";
    manager_.StripVariant(name);
    EXPECT_EQ(name, u"AB");
}

TEST_F(ModelFolder, SelectAndReadValues)
{
    model("ModelInfo_A.json", kDocument);
    model("ModelInfo_B.json", R"({"only": {"val": "b"}})");
    // Selecting "A" loads ModelInfo_A.json from the folder.
    ASSERT_TRUE(manager_.SelectModel(u"A"));
    std::string name;
    EXPECT_TRUE(manager_.GetModelNameString(name));
    EXPECT_EQ(name, "A");
    // IsModel accepts the selected name alone or followed by '/' and a variant, but not a longer
    // name that starts with it.
    EXPECT_TRUE(manager_.IsModel(u"A"));
    EXPECT_TRUE(manager_.IsModel(u"A/variant"));
    EXPECT_FALSE(manager_.IsModel(u"AB"));

    std::string val, opt = "stale";
    // GetValue reads the string at key + "/val" and, when asked, the one at key + "/opt".
    EXPECT_TRUE(manager_.GetValue("Slideshow/Max", val, &opt));
    EXPECT_EQ(val, "20");
    EXPECT_EQ(opt, "x");
    EXPECT_TRUE(manager_.GetValue("footer/CurrentSettings", val, &opt));
    // A missing "opt" comes back as "" rather than left stale, and the call still succeeds.
    EXPECT_EQ(opt, "");
    EXPECT_FALSE(manager_.GetValue("number", val, nullptr)); // "val" is a JSON number
    EXPECT_TRUE(manager_.HasKey("top"));
    // HasKey is true only where the path ends on a string; "footer/CurrentSettings" is an object.
    EXPECT_FALSE(manager_.HasKey("footer/CurrentSettings"));

    char v[4], o[4];
    // Both texts fit their 4-byte buffers: "20" needs 3 bytes and "x" needs 2.
    EXPECT_TRUE(manager_.GetValueText("Slideshow/Max", v, sizeof v, o, sizeof o));
    EXPECT_STREQ(v, "20");
    EXPECT_STREQ(o, "x");
    // A failure on size still leaves v as an empty string.
    EXPECT_FALSE(manager_.GetValueText("Slideshow/Max", v, 2, nullptr, 0)); // "20" does not fit in 2
    EXPECT_STREQ(v, "");
    EXPECT_FALSE(manager_.GetValueText("number", v, sizeof v, nullptr, 0));
    // A null value buffer is refused even when the option has room.
    EXPECT_FALSE(manager_.GetValueText("Slideshow/Max", nullptr, 4, o, sizeof o));

    char small[3] = {'x', 'x', 'x'};
    manager_.SetModelFolder(folderOf(dir_));
    // LoadModel takes the plain model name and replaces the model that was selected.
    ASSERT_TRUE(manager_.LoadModel("B"));
    EXPECT_FALSE(manager_.CopyModelName(small, 2));
    EXPECT_STREQ(small, "B");
    char tiny[2] = {'x', 'x'};
    ASSERT_TRUE(manager_.LoadModel("A"));
    // A size of 1 leaves room only for the terminating zero, so tiny[1] keeps its 'x'.
    manager_.CopyModelName(tiny, 1);
    EXPECT_EQ(tiny[0], '\0');
    EXPECT_EQ(tiny[1], 'x');

    // A failed load leaves no model selected.
    const std::string refused[] = {"", "missing", "../models/ModelInfo_A", "sub/A"};
    // The refused names are an empty one, an unknown one and names carrying a path. Each attempt
    // starts from a loaded model A, so the checks show that the failed load itself cleared it.
    for (const std::string &bad : refused) {
        EXPECT_FALSE(manager_.LoadModel(bad)) << bad;
        EXPECT_FALSE(manager_.GetValue("Slideshow/Max", val, nullptr));
        EXPECT_FALSE(manager_.IsModel(u"A"));
        manager_.GetModelNameString(name);
        EXPECT_EQ(name, "");
        ASSERT_TRUE(manager_.LoadModel("A"));
    }
    // An empty name cannot be selected.
    EXPECT_FALSE(manager_.SelectModel(u""));
}

TEST(ShippedModelFiles, LoadWithEveryKey)
{
    CModelInfoManager manager;
    // Reads the model files in the folder named by the build macro QVR_DATA_SOURCE_DIR.
    manager.SetModelFolder(fs::path(QVR_DATA_SOURCE_DIR).u16string());
    std::vector<std::string> names;
    ASSERT_TRUE(manager.ListModels(names));
    // That folder holds exactly these two models.
    EXPECT_EQ(names, (std::vector<std::string>{"QV-R30", "QV-R70"}));

    const char *common[] = {"footer/CurrentSettings", "QV/Printer/RTCSupport", "QV/ImageFile/MaxResolution",
                            "QV/ImageFile/MaxTotalFileSize", "ImageRegistration/support",
                            "ImageRegistration/edit/layout0", "ImageRegistration/edit/layout1",
                            "msw/support", "msw/msw9", "msw/msw10", "msw/msw11", "msw/msw12",
                            "msw/msw55", "msw/msw58", "OperationCheck/support"};
    // These four keys must exist for one of the two models and be absent for the other, as the
    // comparison below requires.
    const char *frames[] = {"Slideshow/support", "Slideshow/Max", "BackgroundFrame/support",
                            "BackgroundFrame/Max"};
    for (const std::string &model : names) {
        ASSERT_TRUE(manager.LoadModel(model));
        char val[256], opt[256];
        for (const char *key : common)
            EXPECT_TRUE(manager.GetValueText(key, val, sizeof val, nullptr, 0)) << model << " " << key;
        for (const char *key : frames)
            EXPECT_EQ(manager.GetValueText(key, val, sizeof val, nullptr, 0), model == "QV-R70")
                << model << " " << key;
        ASSERT_TRUE(manager.GetValueText("QV/Printer/RTCSupport", val, sizeof val, nullptr, 0));
        EXPECT_STREQ(val, "PrinterSpec/Device/CustomerDisplayRTC");
        ASSERT_TRUE(manager.GetValueText("QV/ImageFile/MaxResolution", val, sizeof val, opt, sizeof opt));
        ASSERT_TRUE(manager.GetValueText("ImageRegistration/edit/layout0", val, sizeof val, opt, sizeof opt));
        // Both layout values must be positive integers. std::stoi throws on text with no leading
        // number, which ends the test with an error.
        EXPECT_GT(std::stoi(val), 0);
        EXPECT_GT(std::stoi(opt), 0);
    }
}
