// The memory switch rows: built from the shipped model and language files and from small ones
// written per case, the records their choices write, the batch step answers and the backup data,
// against a scripted switch store whose collect mode is the real engine's.
#include "app/engine/qvr_engine.h"
#include "app/engine/result_codes.h"
#include "app/shell/model_info.h"
#include "lang/lang_res_mgr.h"
#include "pages/dipconfig/memory_switch_rows.h"
#include "pages/dipconfig/memory_switch_step_handler.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace qvr::pages {
namespace {

namespace fs = std::filesystem;
using app::kResultOk;
using app::MemorySwitchRecord;

// Shipped model and language files, taken from the source tree's data folder.
const fs::path kShippedData = QVR_DATA_SOURCE_DIR;

// Option values in row order, so a test can compare a row's whole list of choices in one check;
// textsOf below does the same for option texts.
std::vector<std::int32_t> valuesOf(const SwitchRow &row)
{
    std::vector<std::int32_t> values;
    for (const SwitchOption &option : row.options())
        values.push_back(option.value);
    return values;
}

std::vector<std::u16string> textsOf(const SwitchRow &row)
{
    std::vector<std::u16string> texts;
    for (const SwitchOption &option : row.options())
        texts.push_back(option.text);
    return texts;
}

/* A record from a switch number and its bits as the operator reads them, bit 8 first. */
MemorySwitchRecord rec(std::uint8_t number, const char (&bits)[9])
{
    // The brace initializer sets byte 0, the switch number, and zero-fills bytes 1 to 8 before the
    // loop writes them.
    MemorySwitchRecord record{number};
    // The text is bit 8 first and the record holds bit 1 at index 1, so bits[0] goes to record[8]
    // and bits[7] to record[1]; rec(5, "10010000") sets record[8] and record[5] to '1'.
    for (std::size_t i = 0; i < 8; ++i)
        record[8 - i] = static_cast<std::uint8_t>(bits[i]);
    return record;
}

/* A switch store in place of a display: reads and writes are scripted, collect mode and the
 * collected bytes are those of the real engine. */
class ScriptedSwitchEngine : public app::IQVREngine {
public:
    // Switch number mapped to its byte, with bit 1 in the lowest place; a read of a switch that is
    // not listed throws from at().
    std::map<std::uint8_t, std::uint8_t> switches;
    // 0 by default, which is not one of the switches the rows here read.
    std::uint8_t failingSwitch = 0; // a read of this switch fails with readFailure
    int readFailure = app::kResultTimeout;
    int writeResult = kResultOk;
    // Switch numbers in the order they were read; `writes` keeps each batch that was written
    // directly.
    std::vector<std::uint8_t> reads;
    std::vector<std::vector<MemorySwitchRecord>> writes;
    // Counts every call, whether it turns collect mode on or off.
    int collectModeCalls = 0;

    int GetMemorySwitch(MemorySwitchRecord &record) override
    {
        reads.push_back(record[0]);
        if (record[0] == failingSwitch)
            return readFailure;
        // Bit b of the byte goes to record[b + 1] as '1' or '0': 0x90 sets record[5] and
        // record[8].
        const std::uint8_t bits = switches.at(record[0]);
        for (std::size_t bit = 0; bit < 8; ++bit)
            record[bit + 1] = (bits >> bit) & 1 ? '1' : '0';
        return kResultOk;
    }
    int SetMemorySwitches(const std::vector<MemorySwitchRecord> &records) override
    {
        // While collecting, writes go to a real engine in collect mode, which keeps the command
        // bytes; those writes never appear in `writes`.
        if (collecting_)
            return collector_.SetMemorySwitches(records);
        writes.push_back(records);
        return writeResult;
    }
    void SetCollectMode(bool on) override
    {
        ++collectModeCalls;
        collecting_ = on;
        // The local flag and the real engine's mode change together, so the collected bytes are
        // exactly what the rows asked for during collect mode.
        collector_.SetCollectMode(on);
    }
    bool GetCollectedCommands(std::uint8_t *buffer, std::uint32_t capacity, std::uint32_t *size) override
    {
        return collector_.GetCollectedCommands(buffer, capacity, size);
    }
    bool collecting() const { return collecting_; }

    // Every other engine call is counted and returns not-implemented, so a test can check that
    // only switch reads, writes and collect mode were used.
    int ClearScreen() override { return unused(); }
    int InitializeDisplay() override { return unused(); }
    int ExecuteSelfTest() override { return unused(); }
    int GetDisplayInformation(std::uint8_t, char *, std::size_t) override { return unused(); }
    int ShowCurrentSettings(std::uint8_t) override { return unused(); }
    int SetUserSettingMode(bool) override { return unused(); }
    int SetTextColor(const app::Rgb &) override { return unused(); }
    int SetBackgroundColor(std::uint8_t, const app::Rgb &) override { return unused(); }
    int ExecuteControlM1() override { return unused(); }
    int ExecuteControlM2() override { return unused(); }
    int SetControlM3(bool) override { return unused(); }
    int SetSlideshowValueK1(std::uint8_t) override { return unused(); }
    int SetSlideshowRangeK2(std::uint8_t, std::uint8_t) override { return unused(); }
    int SetSlideshowRunning(bool) override { return unused(); }
    int SetSlideshowInterval(std::uint8_t) override { return unused(); }
    int SetSlideshowFlagK5(bool) override { return unused(); }
    int DeleteAllNvImages() override { return unused(); }
    int DeleteNvImage(const app::ImageKey &) override { return unused(); }
    int DeleteAllSlideshowImages() override { return unused(); }
    int DeleteBackgroundFrame() override { return unused(); }
    int RegisterNvImage(const app::ImageKey &, const app::ByteVector &) override { return unused(); }
    int RegisterSlideshowImage(std::uint8_t, const app::ByteVector &) override { return unused(); }
    int RegisterBackgroundFrame(const app::ByteVector &) override { return unused(); }
    int PlaceNvImage(const app::ImageKey &, std::uint16_t, std::uint16_t, std::uint8_t, std::uint16_t,
                     std::uint16_t) override
    {
        return unused();
    }
    int PreviewNvImages(std::uint8_t) override { return unused(); }
    int ClearNvArea(std::uint8_t) override { return unused(); }
    int WriteDeviceFile(const std::string &, const std::string &, const app::ByteVector &) override
    {
        return unused();
    }
    int ReadDeviceFile(const std::string &, const std::string &, std::uint8_t *, std::uint32_t,
                       std::uint32_t *) override
    {
        return unused();
    }
    int DisplayText(const std::string &, bool) override { return unused(); }
    int SendCommandBytes(const app::ByteVector &) override { return unused(); }
    // The void setters have no result to return, but they are counted as well.
    void SetTimeout(int) override { ++unusedCalls; }
    void SetWaitForReply(bool) override { ++unusedCalls; }

    int unusedCalls = 0;

private:
    int unused()
    {
        ++unusedCalls;
        return app::kResultNotImplemented;
    }

    bool collecting_ = false;
    // A real engine used only for collect mode; no communicator is ever given to it here.
    app::CQVREngine collector_;
};

/* Model and language files written per case into a fresh folder. */
class RowsFromFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = test::freshDir("dipconfig");
        // The three sections the rows read. Combo entries are "text||value"; TOOBIG's 300 does not
        // fit a switch byte, and X_10551's 2 is not a bit value.
        std::ofstream(dir_ / "0409.DAT") << "[COMMON_CMB]\nLANG_1101=English||0x0409\n"
                                            "[MenuMSW_STR]\nNONE_10=keep\nLIGHT_1090=Light\nLOW_1092=low\n"
                                            "LEVEL_1093=level\nSET_1100=Set\nUSB_10550=Usb\nDIR_10580=Dir\n"
                                            "[MenuMSW_CMB]\nOFF_1091=off||0\nA_1101=a||0\nB_1101=b||1\n"
                                            "C_1101=c||2\nTOOBIG_1101=big||300\nV_10551=vendor||0\n"
                                            "P_10551=printer||1\nX_10551=two||2\nN_10581=normal||0\n"
                                            "R_10581=rotated||1\n";
        // The same language is given as the fallback, so every text comes from this one file.
        ASSERT_TRUE(texts_.OpenLanguageFile(dir_, 0x0409, 0x0409));
        ASSERT_TRUE(texts_.LoadSection(kMemorySwitchSection));
    }

    /* Builds the rows of a model whose "msw" object is the given JSON members. */
    void build(const std::string &members)
    {
        // The model's "msw" object holds only the given members, such as "msw10": {"val": "0,2"}.
        // Each call rewrites the file and rebuilds, and the repeated builds in one test each
        // expect only their own row, so Build replaces the earlier rows.
        std::ofstream(dir_ / "ModelInfo_T.json") << "{\"msw\": {" << members << "}}";
        model_.SetModelFolder(dir_.u16string());
        ASSERT_TRUE(model_.LoadModel("T"));
        rows_.Build(model_, texts_);
    }

    fs::path dir_;
    lang::CLangResMgr texts_;
    shell::CModelInfoManager model_;
    CMemorySwitchRows rows_;
};

// One expected row: its switch number, label, option values and option texts, in order.
struct ShippedRow {
    std::uint8_t switchNumber;
    std::u16string label;
    std::vector<std::int32_t> values;
    std::vector<std::u16string> texts;
};

// Both shipped models give the same five rows after the backlight row; only the number of
// backlight levels differs, 4 for QV-R30 and 8 for QV-R70.
TEST(ShippedRows, BothModelsOfferEveryRowWithEnglishTexts)
{
    lang::CLangResMgr texts;
    ASSERT_TRUE(texts.OpenLanguageFile(kShippedData / "LANG", 0x0409, 0x0409));
    ASSERT_TRUE(texts.LoadSection(kMemorySwitchSection));
    const std::vector<ShippedRow> common = {
        {10, u"International character set", {-1, 0, 1, 2, 3},
         {u"(Do not change)", u"USA", u"France", u"Germany", u"United Kingdom"}},
        {11, u"Character code table", {-1, 0, 2},
         {u"(Do not change)", u"PC437 (USA, Standard Europe)", u"PC850 (Multilingual)"}},
        {12, u"Scroll mode", {-1, 0, 1}, {u"(Do not change)", u"Overwrite", u"Vertical scroll"}},
        {5, u"USB class", {-1, 0, 1}, {u"(Do not change)", u"Vendor class", u"Printer class"}},
        {5, u"Display direction", {-1, 0, 1}, {u"(Do not change)", u"Normal", u"Rotated 180 degrees"}},
    };
    const struct {
        const char *model;
        std::int32_t levels;
    } models[] = {{"QV-R30", 4}, {"QV-R70", 8}};
    for (const auto &model : models) {
        SCOPED_TRACE(model.model);
        shell::CModelInfoManager info;
        info.SetModelFolder(kShippedData.u16string());
        ASSERT_TRUE(info.LoadModel(model.model));
        EXPECT_TRUE(modelSupportsMemorySwitches(info));
        CMemorySwitchRows rows;
        rows.Build(info, texts);
        const std::vector<SwitchRow> built = rows.Rows();
        ASSERT_EQ(built.size(), 6u);

        // The backlight row offers "(Do not change)" (-1), "Off" (0) and levels 1 to N. Level 1
        // reads "1 (darkest)" and each later level is its number plus a space, so QV-R30 gives
        // values -1, 0, 1, 2, 3, 4.
        ShippedRow backlight{9, u"Backlight brightness", {-1, 0}, {u"(Do not change)", u"Off"}};
        for (std::int32_t level = 1; level <= model.levels; ++level) {
            backlight.values.push_back(level);
            const std::string digits = std::to_string(level);
            // Each ASCII digit widens to the same UTF-16 code unit.
            backlight.texts.push_back(std::u16string(digits.begin(), digits.end()) +
                                      (level == 1 ? u" (darkest)" : u" "));
        }
        std::vector<ShippedRow> expected = {backlight};
        expected.insert(expected.end(), common.begin(), common.end());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(built[i].switchNumber(), expected[i].switchNumber);
            EXPECT_EQ(built[i].label(), expected[i].label);
            EXPECT_EQ(valuesOf(built[i]), expected[i].values);
            EXPECT_EQ(textsOf(built[i]), expected[i].texts);
            EXPECT_EQ(built[i].GetItemValue(), kNoChangeValue); // every row starts at "do not change"
        }
        // No option has been chosen yet, so no row gives a record to write.
        EXPECT_TRUE(rows.Records().empty());
    }
}

// Only the texts depend on the language: German rows have the same values, with labels that differ
// and are never empty.
TEST(ShippedRows, GermanTextsGiveTheSameOptions)
{
    shell::CModelInfoManager info;
    info.SetModelFolder(kShippedData.u16string());
    ASSERT_TRUE(info.LoadModel("QV-R70"));
    CMemorySwitchRows english;
    CMemorySwitchRows german;
    // The binding copies each pair, but `rows` is a pointer, so Build reaches the real english and
    // german objects.
    for (auto [language, rows] : {std::pair{0x0409u, &english}, std::pair{0x0407u, &german}}) {
        lang::CLangResMgr texts;
        ASSERT_TRUE(texts.OpenLanguageFile(kShippedData / "LANG", language, 0x0409));
        // Checks that the German file itself was opened and not the 0x0409 fallback.
        ASSERT_EQ(texts.language(), language);
        ASSERT_TRUE(texts.LoadSection(kMemorySwitchSection));
        rows->Build(info, texts);
    }
    const auto englishRows = english.Rows();
    const auto germanRows = german.Rows();
    ASSERT_EQ(englishRows.size(), germanRows.size());
    for (std::size_t i = 0; i < englishRows.size(); ++i) {
        EXPECT_EQ(valuesOf(englishRows[i]), valuesOf(germanRows[i])) << i;
        EXPECT_NE(englishRows[i].label(), germanRows[i].label()) << i;
        EXPECT_FALSE(germanRows[i].label().empty()) << i;
    }
    EXPECT_EQ(germanRows[0].options()[0].text, u"(Nicht ändern)");
}

// The model's "val" list keeps only the listed options, in the order the language file gives them,
// not the order the list gives them. The row starts at its first option, so without -1 the first
// kept value is written at once.
TEST_F(RowsFromFiles, OptionsAreKeptToTheModelsValues)
{
    const struct {
        const char *val;
        std::vector<std::int32_t> values;
        std::int32_t firstWrites; // GetItemValue of the starting option
    } cases[] = {
        {"0,2", {0, 2}, 0},                // only the listed ones, no "do not change"
        {"-1,1", {-1, 1}, kNoChangeValue}, // "do not change" first when listed
        {"-1", {-1}, kNoChangeValue},
        {"7", {0, 1, 2}, 0},               // none listed: every loaded option stays
        {" 2 ,x,,1", {1, 2}, 1},           // blanks around numbers; parts that are no number ignored
        {"300,1", {1}, 1},                 // a value no switch byte holds is never offered
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.val);
        build(std::string("\"msw10\": {\"val\": \"") + c.val + "\"}");
        const auto rows = rows_.Rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].label(), u"Set");
        EXPECT_EQ(valuesOf(rows[0]), c.values);
        EXPECT_EQ(rows[0].GetItemValue(), c.firstWrites);
    }
}

// For the backlight switch, "opt" gives the number of levels after "off": level 1 takes LOW's text
// and each later level LEVEL's, each after its number. "3" gives keep, off, 1 low, 2 level, 3
// level; "0", "two" and an empty value give one level.
TEST_F(RowsFromFiles, BacklightLevelsFollowTheFilteredOptions)
{
    const struct {
        const char *opt;
        std::vector<std::u16string> texts;
    } cases[] = {
        {"3", {u"keep", u"off", u"1 low", u"2 level", u"3 level"}},
        {"0", {u"keep", u"off", u"1 low"}},
        {"two", {u"keep", u"off", u"1 low"}},
        {"", {u"keep", u"off", u"1 low"}}, // the model gives no count
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.opt);
        build(std::string("\"msw9\": {\"val\": \"-1,0\", \"opt\": \"") + c.opt + "\"}");
        const auto rows = rows_.Rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(textsOf(rows[0]), c.texts);
        // From option 2 on, each value is its index minus 1, so option 2 is level 1.
        for (std::size_t i = 2; i < rows[0].options().size(); ++i)
            EXPECT_EQ(rows[0].options()[i].value, static_cast<std::int32_t>(i - 1));
    }
    // A level count past what the switch byte holds is cut to 255 levels.
    build("\"msw9\": {\"val\": \"0\", \"opt\": \"100000\"}");
    const auto rows = rows_.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].options().size(), 1u + kMaxBacklightLevels);
    EXPECT_EQ(rows[0].options().back().value, 255);
}

TEST_F(RowsFromFiles, RowsTheModelLacksOrSpoilsAreLeftOut)
{
    // msw10's "val" is a number, msw11 has no "val", and msw12 is not an object, so only msw58's
    // row (Dir) is built. Without a "support" member the model does not count as supporting memory
    // switches, even with a row built.
    build("\"msw10\": {\"val\": 5}, \"msw11\": {\"opt\": \"1\"}, \"msw12\": \"0\", \"msw58\": {\"val\": \"-1,0,1\"}");
    const auto rows = rows_.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].label(), u"Dir");
    EXPECT_FALSE(modelSupportsMemorySwitches(model_));

    // A value too long for the model value buffer also leaves its row out.
    build("\"msw10\": {\"val\": \"" + std::string(kModelValueSize, '1') + "\"}");
    EXPECT_EQ(rows_.RowCount(), 0u);
}

TEST_F(RowsFromFiles, SingleBitRowsOfferOnlyValuesTheBitTakes)
{
    // The "support" member makes the model count as supporting switches. msw55's "9" matches no
    // loaded value, so all loaded options would stay, but "two" (2) is dropped because the row
    // sets a single bit.
    build("\"support\": {\"val\": \"1\"}, \"msw55\": {\"val\": \"9\"}");
    EXPECT_TRUE(modelSupportsMemorySwitches(model_));
    const auto rows = rows_.Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(valuesOf(rows[0]), (std::vector<std::int32_t>{0, 1})); // "two" (2) is no bit value
}

// Byte rows (character set, backlight) write all eight bits and report their value as the item
// value. Bit rows (USB class at bit 5, direction at bit 8) write only their own bit, with the keep
// character '2' everywhere else, and report 256. Character set 5 sets bits 1 and 3.
TEST(SwitchRowBits, ChoicesBecomeRecordsAndReadRecordsBecomeChoices)
{
    const SwitchRowDefinition &backlight = kSwitchRowDefinitions[0];
    const SwitchRowDefinition &charset = kSwitchRowDefinitions[1];
    const SwitchRowDefinition &usb = kSwitchRowDefinitions[4];
    const SwitchRowDefinition &direction = kSwitchRowDefinitions[5];
    const struct {
        const SwitchRowDefinition &definition;
        std::int32_t value;
        std::int32_t itemValue;
        MemorySwitchRecord record;
    } cases[] = {
        {charset, 5, 5, {0x0A, '1', '0', '1', '0', '0', '0', '0', '0'}},
        {charset, 0, 0, rec(10, "00000000")},
        {charset, 255, 255, rec(10, "11111111")},
        {backlight, 8, 8, rec(9, "00001000")},
        {direction, 1, 256, {0x05, '2', '2', '2', '2', '2', '2', '2', '1'}},
        {direction, 0, 256, rec(5, "02222222")},
        {usb, 0, 256, {0x05, '2', '2', '2', '2', '0', '2', '2', '2'}},
        {usb, 1, 256, rec(5, "22212222")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.definition.modelKey) + " " + std::to_string(c.value));
        // The row starts at the keep option, so it has no record until the value under test is
        // chosen.
        SwitchRow row(c.definition, u"", {{u"keep", -1}, {u"x", c.value}});
        EXPECT_FALSE(row.record());
        ASSERT_TRUE(row.SelectOptionValue(c.value));
        EXPECT_EQ(row.GetItemValue(), c.itemValue);
        ASSERT_TRUE(row.record());
        EXPECT_EQ(*row.record(), c.record);
        // Read back from a display whose other bits are set: the row sees its own value only.
        MemorySwitchRecord read = c.record;
        // Turning the kept positions into on-bits copies a display whose other bits are set;
        // valueInRecord still has to recover c.value from the row's own bits.
        for (std::size_t i = 1; i <= 8; ++i)
            if (read[i] == kBitKeep)
                read[i] = kBitOn;
        EXPECT_EQ(row.valueInRecord(read), c.value);
    }

    SwitchRow byte(charset, u"", {});
    // A round trip for every byte value: a row whose only option is `value` starts on it, so its
    // record exists without a selection.
    for (std::int32_t value = 0; value <= 255; ++value) {
        SwitchRow row(charset, u"", {{u"v", value}});
        ASSERT_EQ(row.valueInRecord(*row.record()), value);
    }
    // A record for another switch is refused, and so is one with a character other than a bit
    // value in a bit the row reads.
    EXPECT_FALSE(byte.valueInRecord(rec(11, "00000000"))); // another switch
    EXPECT_FALSE(byte.valueInRecord(rec(10, "0000000?"))); // not a bit character
    SwitchRow bit(usb, u"", {});
    // The USB row reads bit 5 ('1') alone, so the '?' in bit 1 does not matter; in the next record
    // bit 5 is '2', which is refused.
    EXPECT_EQ(bit.valueInRecord(rec(5, "2221222?")), 1); // only bit 5 counts
    EXPECT_FALSE(bit.valueInRecord(rec(5, "00020000")));
}

TEST(SwitchRowBits, ARowWithoutOptionsWritesNothing)
{
    // Item 1 is the row's label and item 2 the current option's text; with no options there is no
    // item 2, and 3 is refused too.
    for (const SwitchRowDefinition &definition : kSwitchRowDefinitions) {
        SwitchRow row(definition, u"label", {});
        EXPECT_EQ(row.GetItemValue(), kNoChangeValue) << definition.modelKey;
        EXPECT_FALSE(row.record()) << definition.modelKey;
        std::u16string text;
        EXPECT_TRUE(row.GetItemText(1, text));
        EXPECT_EQ(text, u"label");
        EXPECT_FALSE(row.GetItemText(2, text));
        EXPECT_FALSE(row.GetItemText(3, text));
    }
}

TEST(SwitchRowBits, SelectingTakesTheLastOptionOfAValue)
{
    // Value 1 appears at indexes 0 and 2; selecting it takes index 2. A failed
    // SelectOptionValue(7) moves the row back to index 0, SelectOptionIndex(3) is past the three
    // options, and index 1 gives "b" as item 2.
    SwitchRow row(kSwitchRowDefinitions[1], u"", {{u"a", 1}, {u"b", 2}, {u"c", 1}});
    EXPECT_TRUE(row.SelectOptionValue(1));
    EXPECT_EQ(row.currentIndex(), 2u);
    EXPECT_FALSE(row.SelectOptionValue(7));
    EXPECT_EQ(row.currentIndex(), 0u);
    EXPECT_FALSE(row.SelectOptionIndex(3));
    EXPECT_TRUE(row.SelectOptionIndex(1));
    std::u16string text;
    EXPECT_TRUE(row.GetItemText(2, text));
    EXPECT_EQ(text, u"b");
}

/* The shipped QV-R70 rows: switches 9, 10, 11, 12, 5 and 5. */
class ShippedModelRows : public ::testing::Test {
protected:
    void SetUp() override
    {
        lang::CLangResMgr texts;
        ASSERT_TRUE(texts.OpenLanguageFile(kShippedData / "LANG", 0x0409, 0x0409));
        ASSERT_TRUE(texts.LoadSection(kMemorySwitchSection));
        shell::CModelInfoManager info;
        info.SetModelFolder(kShippedData.u16string());
        ASSERT_TRUE(info.LoadModel("QV-R70"));
        rows_.Build(info, texts);
        ASSERT_EQ(rows_.RowCount(), 6u);
        // Switch 5 is 0x90 (bits 5 and 8 on); the others are 9 = 0x03, 10 = 0x05, 11 = 0 and 12 =
        // 0x01.
        engine_.switches = {{9, 0x03}, {10, 0x05}, {11, 0x00}, {12, 0x01}, {5, 0x90}};
    }

    CMemorySwitchRows rows_;
    ScriptedSwitchEngine engine_;
};

// Before any choice, only the take-part query succeeds: has-data and the switch check are
// unsupported, and the switch write has nothing to do.
TEST_F(ShippedModelRows, BatchStepsWriteTheChosenRowsInRowOrder)
{
    MemorySwitchStepHandler handler(rows_, engine_);
    EXPECT_EQ(handler.AnswerBatchStep(kQueryTakesPart, 1), kResultOk);
    EXPECT_EQ(handler.AnswerBatchStep(kQueryHasData, 1), app::kResultUnsupported);
    EXPECT_EQ(handler.AnswerBatchStep(app::kStepSwitchCheck, -1102), app::kResultUnsupported);
    EXPECT_EQ(handler.AnswerBatchStep(app::kStepSwitchWrite, 1), app::kStepNothingToDo);
    EXPECT_TRUE(engine_.writes.empty());

    ASSERT_TRUE(rows_.SelectOptionValue(5, 1)); // display direction: rotated
    ASSERT_TRUE(rows_.SelectOptionValue(1, 2)); // character set: Germany
    ASSERT_TRUE(rows_.SelectOptionValue(4, 0)); // USB class: vendor
    // There are rows 0 to 5, so row 6 does not exist.
    EXPECT_FALSE(rows_.SelectOptionValue(6, 0));
    EXPECT_EQ(handler.AnswerBatchStep(kQueryHasData, 1), kResultOk);
    EXPECT_EQ(handler.AnswerBatchStep(app::kStepSwitchCheck, -1102), kResultOk);
    // Once choices exist, every step other than the switch check and the switch write stays
    // unsupported, and none of them write.
    for (int step : {int(app::kStepPrepare), int(app::kStepWriteData), int(app::kStepWriteSettings),
                     int(app::kStepUnused), 32, 33})
        EXPECT_EQ(handler.AnswerBatchStep(step, 1), app::kResultUnsupported) << step;
    EXPECT_TRUE(engine_.writes.empty());

    EXPECT_EQ(handler.AnswerBatchStep(app::kStepSwitchWrite, 1), kResultOk);
    // Records come in row order (character set, USB class, direction), not the order of selection:
    // character set 2 sets only bit 2, USB vendor clears bit 5, and rotation sets bit 8.
    const std::vector<MemorySwitchRecord> expected = {rec(10, "00000010"), rec(5, "22202222"),
                                                      rec(5, "12222222")};
    ASSERT_EQ(engine_.writes.size(), 1u);
    EXPECT_EQ(engine_.writes[0], expected);

    engine_.writeResult = app::kResultTimeout; // an engine failure comes back unchanged
    // The engine's result is passed back unchanged.
    EXPECT_EQ(handler.AnswerBatchStep(app::kStepSwitchWrite, 1), app::kResultTimeout);
    // The handler used only switch calls, none of the counted ones.
    EXPECT_EQ(engine_.unusedCalls, 0);
}

// Every row's switch is read in row order, so switch 5 is read twice. Collect mode is on only
// while the records are gathered, and it ends off. The collected bytes are a six-byte head
// followed by nine bytes per record: the switch number, then its bits as characters, bit 8 first.
TEST_F(ShippedModelRows, BackupDataIsTheCommandThatRestoresEverySwitchRead)
{
    std::uint32_t size = 0;
    ASSERT_EQ(rows_.ReadBackupData(engine_, size), kResultOk);
    EXPECT_EQ(engine_.reads, (std::vector<std::uint8_t>{9, 10, 11, 12, 5, 5}));
    EXPECT_FALSE(engine_.collecting());
    EXPECT_TRUE(engine_.writes.empty()); // collected, not written
    app::ByteVector expected = {0x1F, 0x28, 0x45, 0x37, 0x00, 0x03};
    for (const char *part : {"\x09" "00000011", "\x0A" "00000101", "\x0B" "00000000", "\x0C" "00000001",
                             "\x05" "10010000", "\x05" "10010000"})
        expected.insert(expected.end(), part, part + 9);
    ASSERT_EQ(size, expected.size());

    // Filling with 0xEE shows whether any byte was written.
    app::ByteVector copy(size, 0xEE);
    // A null buffer is invalid, and a buffer one byte short is too small; nothing is copied, and
    // the kept data stays for the next try.
    EXPECT_EQ(rows_.CopyBackupData(nullptr, size), app::kResultInvalid);
    EXPECT_EQ(rows_.CopyBackupData(copy.data(), size - 1), app::kResultBufferSmall);
    EXPECT_EQ(copy, app::ByteVector(size, 0xEE)); // nothing copied, the bytes stay kept
    ASSERT_EQ(rows_.CopyBackupData(copy.data(), size), kResultOk);
    EXPECT_EQ(copy, expected);
    // A successful copy releases the kept data, so a second copy has nothing to give.
    EXPECT_EQ(rows_.CopyBackupData(copy.data(), size), app::kResultInvalid); // forgotten once copied

    // A new read replaces what an earlier read kept.
    ASSERT_EQ(rows_.ReadBackupData(engine_, size), kResultOk);
    engine_.switches[10] = 0xFF;
    ASSERT_EQ(rows_.ReadBackupData(engine_, size), kResultOk);
    ASSERT_EQ(size, expected.size());
    ASSERT_EQ(rows_.CopyBackupData(copy.data(), size), kResultOk);
    // Bytes 15 to 23 are the second record, switch 10: 6 head bytes plus 9 for switch 9 put it at
    // offset 15.
    EXPECT_EQ(std::string(copy.begin() + 15, copy.begin() + 24), "\x0A" "11111111");
}

// Switch 11 times out: the earlier kept data is dropped, size is set to 0, collect mode is never
// entered, and the copy finds nothing.
TEST_F(ShippedModelRows, AFailingReadKeepsNothingAndNeverCollects)
{
    std::uint32_t size = 0;
    ASSERT_EQ(rows_.ReadBackupData(engine_, size), kResultOk); // something kept from before
    engine_.collectModeCalls = 0;
    engine_.failingSwitch = 11;
    EXPECT_EQ(rows_.ReadBackupData(engine_, size), app::kResultTimeout);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(engine_.collectModeCalls, 0);
    std::uint8_t buffer[128];
    EXPECT_EQ(rows_.CopyBackupData(buffer, sizeof buffer), app::kResultInvalid);

    std::vector<std::optional<std::int32_t>> values = {1};
    // The same failure empties `values` even though it held an entry before the call.
    EXPECT_EQ(rows_.ReadDisplayValues(engine_, values), app::kResultTimeout);
    EXPECT_TRUE(values.empty());
}

TEST_F(ShippedModelRows, DisplayValuesArePerRow)
{
    std::vector<std::optional<std::int32_t>> values;
    ASSERT_EQ(rows_.ReadDisplayValues(engine_, values), kResultOk);
    // Switch 5 = 10010000: USB class bit 5 on, direction bit 8 on.
    EXPECT_EQ(values, (std::vector<std::optional<std::int32_t>>{3, 5, 0, 1, 1, 1}));
    EXPECT_TRUE(engine_.writes.empty());
}

// With no rows built, each query is unsupported or has nothing to do, the size drops from 7 to 0,
// and the engine is never used.
TEST(NoRows, EveryQueryAnswersThatNothingTakesPart)
{
    CMemorySwitchRows rows;
    ScriptedSwitchEngine engine;
    MemorySwitchStepHandler handler(rows, engine);
    EXPECT_EQ(handler.AnswerBatchStep(app::kStepSwitchCheck, -1102), app::kResultUnsupported);
    EXPECT_EQ(handler.AnswerBatchStep(app::kStepSwitchWrite, 1), app::kStepNothingToDo);
    std::uint32_t size = 7;
    EXPECT_EQ(rows.ReadBackupData(engine, size), app::kResultUnsupported);
    EXPECT_EQ(size, 0u);
    std::vector<std::optional<std::int32_t>> values;
    EXPECT_EQ(rows.ReadDisplayValues(engine, values), app::kResultUnsupported);
    EXPECT_TRUE(engine.reads.empty());
    EXPECT_TRUE(engine.writes.empty());
    EXPECT_EQ(engine.collectModeCalls, 0);
}

} // namespace
} // namespace qvr::pages
