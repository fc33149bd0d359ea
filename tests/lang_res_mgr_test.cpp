// Language resource files: file choice and fallback, section order, number and escape rules, line
// forms, encodings and the shipped files.
#include "lang/lang_res_mgr.h"

#include "platform/utf.h"
#include "tests/support/test_env.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

using namespace qvr::lang;

namespace {

// Writes the bytes exactly as given. Binary mode keeps "\r\n" and byte-order marks untranslated,
// and trunc replaces whatever an earlier write left. This is a void helper, so a failed
// ASSERT_TRUE here returns only from this function, and the calling test carries on to fail at its
// own later checks.
void writeBytes(const std::filesystem::path &file, const std::string &bytes)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good());
}

/* UTF-16LE with a byte-order mark, from UTF-8 text. */
std::string utf16leWithBom(const std::string &utf8)
{
    std::string bytes = "\xFF\xFE";
    // Each UTF-16 unit goes out low byte first, matching the FF FE mark written above: '['
    // (0x005B) becomes 5B 00 and 'ü' (0x00FC) becomes FC 00.
    for (char16_t unit : qvr::platform::utf8ToUtf16(utf8)) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

/* A folder holding one language file with the given content, opened and loaded for "Screen". */
class LangFile : public ::testing::Test {
protected:
    // Every call gets a new folder holding a single 0409.DAT, so no file from another test can be
    // picked. Language and fallback are both 0x0409, which names that file (see LangFileName). The
    // ASSERTs stop only this helper, so a failed open or load leaves the test running against
    // empty tables.
    void load(const std::string &content, std::string_view screen = "Screen")
    {
        dir_ = qvr::test::freshDir("lang");
        writeBytes(dir_ / "0409.DAT", content);
        ASSERT_TRUE(mgr_.OpenLanguageFile(dir_, 0x0409, 0x0409));
        ASSERT_TRUE(mgr_.LoadSection(screen));
    }
    // Starts from "stale" so the result shows what FindText wrote. A missed lookup comes back as
    // "" (see LookupsOfMissingEntriesAreEmpty), the same as an entry with an empty value. That is
    // why tests tell the two apart with strings().count.
    std::u16string text(TextTable table, std::int32_t id) const
    {
        std::u16string out = u"stale";
        mgr_.FindText(table, id, out);
        return out;
    }
    std::filesystem::path dir_;
    CLangResMgr mgr_;
};

} // namespace

// Parsing is decimal by default and hex after 0x or 0X ("0x0411" gives 1041). Leading spaces are
// skipped, and reading stops at the first character that is not a digit of the chosen base, so
// "12ab" gives 12 and "abc" or "" give 0. "1a0x" gives 0x1a0 (416), so an x later in the text also
// selects hex, while "x0x10" has no digit before its x and gives 0. Results saturate rather than
// wrap: 0xffffffff and 99999999999 both give 0x7FFFFFFF, and -99999999999 gives the int32 minimum.
TEST(LangNumber, FormsFromTheFile)
{
    const struct {
        std::u16string_view text;
        std::int32_t value;
    } cases[] = {
        {u"100", 100},       {u"0x64", 100},         {u"0X64", 100},         {u"0x0411", 1041},
        {u"12ab", 12},       {u"abc", 0},            {u"", 0},               {u"-1", -1},
        {u"  7", 7},         {u"1a0x", 0x1a0},       {u"0xffffffff", 0x7FFFFFFF},
        {u"99999999999", 0x7FFFFFFF}, {u"-99999999999", -0x7FFFFFFF - 1}, {u"x0x10", 0},
    };
    // The streamed UTF-8 copy of the input names which case failed.
    for (const auto &c : cases)
        EXPECT_EQ(parseLangNumber(c.text), c.value) << qvr::platform::utf16ToUtf8(c.text);
}

// Only a backslash followed by lower-case n, s or t is an escape: n gives "\r\n", s a space and t
// a tab. Any other pair, the upper-case forms and a trailing lone backslash are kept as written.
// The text is scanned once, left to right. So in the three characters backslash, backslash, n, the
// first backslash is kept because another backslash follows it, and the second then pairs with n:
// the result is one backslash, then "\r\n".
TEST(LangEscapes, ReplacedInOrderOthersKept)
{
    const struct {
        std::u16string_view in;
        std::u16string_view out;
    } cases[] = {
        {u"one\\ntwo", u"one\r\ntwo"},   {u"a\\sb", u"a b"},      {u"a\\tb", u"a\tb"},
        {u"C:\\path", u"C:\\path"},      {u"end\\", u"end\\"},    {u"\\n\\n", u"\r\n\r\n"},
        {u"\\\\n", u"\\\r\n"},           {u"\\S\\N", u"\\S\\N"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(applyLangEscapes(c.in), c.out) << qvr::platform::utf16ToUtf8(c.in);
}

// The number is written as upper-case hex padded with zeros to four digits and never cut: 0x7f
// becomes "007F.DAT", and the five-digit 0x1040c keeps all five as "1040C.DAT".
TEST(LangFileName, UpperCaseHexAtLeastFourDigits)
{
    EXPECT_EQ(languageFileName(0x0409), "0409.DAT");
    EXPECT_EQ(languageFileName(0x7f), "007F.DAT");
    EXPECT_EQ(languageFileName(0x1040c), "1040C.DAT");
}

// The id is the number after the last underscore of the key, read by the LangNumber rules:
// "HEX_0x64" gives 100 and "A_B_7" gives 7. Lines with no underscore, nothing after it, no '=' or
// no key are dropped, and an empty value is stored as "".
TEST_F(LangFile, KeysAndLineForms)
{
    load("[Screen_STR]\n"
         "HEX_0x64=hex\n"
         "DEC_101=decimal\n"
         "NOUNDERSCORE=skipped\n"
         "TRAILING_=skipped\n"
         "EMPTY_5=\n"
         "PARTS_6=first||second\n"
         "A_B_7=last underscore counts\n"
         "no equals sign_8\n"
         "=no key\n");
    EXPECT_EQ(text(TextTable::Strings, 100), u"hex");
    EXPECT_EQ(text(TextTable::Strings, 101), u"decimal");
    EXPECT_EQ(text(TextTable::Strings, 5), u"");
    EXPECT_TRUE(mgr_.strings().count(5));
    // A string returns only the part before the first "||".
    EXPECT_EQ(text(TextTable::Strings, 6), u"first");
    EXPECT_EQ(text(TextTable::Strings, 7), u"last underscore counts");
    // Five entries remain, ids 100, 101, 5, 6 and 7; the four malformed lines added nothing.
    EXPECT_EQ(mgr_.strings().size(), 5u);
    // The entry keeps the whole key text as written, not just its id.
    EXPECT_EQ(mgr_.strings().at(100).key, u"HEX_0x64");
    // With no "||" part after the text, the entry's number is -1.
    EXPECT_EQ(mgr_.strings().at(100).number, -1);
}

// Captions take escapes in their text and an optional number after "||". Combo lines need
// text||value and may add a number. List columns need text||column||width||alignment and may add a
// number. Lines with fewer parts are dropped, and several lines may share one id, staying in file
// order.
TEST_F(LangFile, CaptionsCombosAndColumns)
{
    load("[Screen_CAP]\n"
         "TITLE_10=Two\\nlines||0x20\n"
         "PLAIN_11=no number\n"
         "[Screen_CMB]\n"
         "A_2000=First||1\n"
         "NOVALUE_2000=skipped\n"
         "B_2000=Second||0x0411||9\n"
         "C_2000=Same value||1\n"
         "[Screen_LSTCTRL]\n"
         "COL_300=Name||0||120||1\n"
         "COL_300=Size||1||-1||2||4\n"
         "SHORT_300=skipped||2||50\n");
    // The escaped n in the file has become "\r\n", and the 0x20 after "||" is the caption's
    // number.
    EXPECT_EQ(text(TextTable::Captions, 10), u"Two\r\nlines");
    EXPECT_EQ(mgr_.captions().at(10).number, 0x20);
    EXPECT_EQ(mgr_.captions().at(11).number, -1);

    // Three of the four 2000 lines count. NOVALUE_2000 has no value and is skipped, while C_2000
    // is kept although its value 1 repeats First's.
    ASSERT_EQ(mgr_.comboItems().count(2000), 3u);
    auto combo = mgr_.comboItems().equal_range(2000).first;
    EXPECT_EQ(combo->second.text, u"First");
    ++combo;
    // The second item is B_2000: its value 0x0411 is 1041, and its third part, 9, is its number.
    EXPECT_EQ(combo->second.value, 1041);
    EXPECT_EQ(combo->second.number, 9);
    std::u16string out = u"unchanged";
    // Two items have value 1, and the lookup returns the first in file order, "First".
    EXPECT_TRUE(mgr_.GetComboText(2000, 1, out));
    EXPECT_EQ(out, u"First");
    out = u"unchanged";
    // A missing value or a missing id gives false and leaves out as it was, unlike FindText, which
    // empties it.
    EXPECT_FALSE(mgr_.GetComboText(2000, 5, out));
    EXPECT_FALSE(mgr_.GetComboText(2001, 1, out));
    EXPECT_EQ(out, u"unchanged");

    // SHORT_300 has no alignment part, so only the two COL_300 lines count.
    ASSERT_EQ(mgr_.listColumns().count(300), 2u);
    auto column = mgr_.listColumns().equal_range(300).first;
    EXPECT_EQ(column->second.text, u"Name");
    EXPECT_EQ(column->second.width, 120);
    // Alignment 1 reads as kAlignCenter and, below, 2 reads as kAlignRight; a width of -1 is kept
    // as given.
    EXPECT_EQ(column->second.alignment, kAlignCenter);
    ++column;
    EXPECT_EQ(column->second.column, 1);
    EXPECT_EQ(column->second.width, -1);
    EXPECT_EQ(column->second.alignment, kAlignRight);
    EXPECT_EQ(column->second.number, 4);
}

// Loading "Screen" applies COMMON and then the Screen sections. So Screen's S_1 wins over COMMON's
// C_1 although it comes first in the file, and ids that only COMMON has still appear. Combo items
// are appended, not replaced: the common item first, then the screen's. Sections of other screens
// are not read.
TEST_F(LangFile, ScreenOverridesCommonAndCombosAccumulate)
{
    load("[Screen_STR]\nS_1=screen\n"
         "[COMMON_STR]\nC_1=common\nC_2=common only\n"
         "[COMMON_CMB]\nL_1101=English||0x409\n"
         "[Screen_CMB]\nL_1101=Deutsch||0x407\n"
         "[Other_STR]\nO_1=other\n"
         "[Other_CMB]\nL_1101=Other||1\n");
    EXPECT_EQ(text(TextTable::Strings, 1), u"screen");
    EXPECT_EQ(text(TextTable::Strings, 2), u"common only");
    auto [first, last] = mgr_.comboItems().equal_range(1101);
    ASSERT_EQ(std::distance(first, last), 2);
    EXPECT_EQ(first->second.text, u"English");
    EXPECT_EQ(std::next(first)->second.text, u"Deutsch");

    // A later screen overrides and adds to what is there; nothing is emptied in between.
    ASSERT_TRUE(mgr_.LoadSection("Other"));
    EXPECT_EQ(text(TextTable::Strings, 1), u"other");
    EXPECT_EQ(text(TextTable::Strings, 2), u"common only");
    EXPECT_EQ(mgr_.comboItems().count(1101), 4u); // the common item again, then the screen's
}

// GetMessageLines starts at the given id and joins consecutive message ids, each followed by
// "\r\n". It stops at the first id with no message: from 10 it takes 10 and 11 and stops at 12,
// which exists only as a string. Escapes are applied to each line.
TEST_F(LangFile, MultiLineMessages)
{
    load("[Screen_MSG]\nM_10=first\nM_11=second\\sline\nM_13=after gap\n[Screen_STR]\nS_12=not a message\n");
    std::u16string out = u"stale";
    mgr_.GetMessageLines(10, out);
    EXPECT_EQ(out, u"first\r\nsecond line\r\n");
    // Out is replaced, not appended to. The earlier two lines are gone, and with no message 12 it
    // is left empty.
    mgr_.GetMessageLines(12, out);
    EXPECT_EQ(out, u"");
    mgr_.GetMessageLines(13, out);
    EXPECT_EQ(out, u"after gap\r\n");
}

// The file has no section for the requested screen or for COMMON, yet loading succeeds and every
// table stays empty.
TEST_F(LangFile, LookupsOfMissingEntriesAreEmpty)
{
    load("[Screen_STR]\nS_1=x\n", "NoSuchScreen");
    EXPECT_TRUE(mgr_.strings().empty());
    std::u16string out = u"stale";
    // Each table misses with false and an emptied out.
    EXPECT_FALSE(mgr_.FindText(TextTable::Strings, 1, out));
    EXPECT_EQ(out, u"");
    EXPECT_FALSE(mgr_.FindText(TextTable::Captions, 1, out));
    EXPECT_FALSE(mgr_.FindText(TextTable::Messages, 1, out));
}

// The content is stored as UTF-16LE behind the FF FE mark, with "\r\n" line ends. The manager
// decodes it before parsing, and escapes still apply afterwards.
TEST_F(LangFile, Utf16LittleEndianWithByteOrderMark)
{
    load(utf16leWithBom("[Screen_STR]\r\nA_1=Gr\xC3\xBC\xC3\x9F" "e\\n\xE6\x97\xA5\xE6\x9C\xAC\r\n"
                        "[Screen_CMB]\r\nB_2=Espa\xC3\xB1ol||0x0C0A\r\n"));
    EXPECT_EQ(text(TextTable::Strings, 1), u"Grüße\r\n日本");
    std::u16string out;
    // The combo item is found by its numeric value, 0x0C0A, as parsed from the hex text.
    EXPECT_TRUE(mgr_.GetComboText(2, 0x0C0A, out));
    EXPECT_EQ(out, u"Español");
}

// The UTF-8 mark EF BB BF is skipped before the first section, and the lower-case "[screen_str]"
// still matches the screen "Screen".
TEST_F(LangFile, Utf8WithByteOrderMarkAndCaseInsensitiveSections)
{
    load("\xEF\xBB\xBF[screen_str]\nA_1=\xC3\xA9t\xC3\xA9\n");
    EXPECT_EQ(text(TextTable::Strings, 1), u"été");
}

// Opening tries the requested language's file first and the fallback's second; the folder named
// 0411.DAT does not count as a file.
TEST(LangOpen, FallbackAndFailures)
{
    const auto dir = qvr::test::freshDir("open");
    std::ofstream(dir / "0409.DAT") << "[COMMON_STR]\nS_1=English\n";
    std::ofstream(dir / "0407.DAT") << "[COMMON_STR]\nS_1=Deutsch\n";
    std::filesystem::create_directory(dir / "0411.DAT"); // a folder is not a language file

    CLangResMgr mgr;
    // Before any open, the language reads as 0x0409 and loading fails.
    EXPECT_EQ(mgr.language(), 0x0409u);
    EXPECT_FALSE(mgr.isOpen());
    EXPECT_FALSE(mgr.LoadSection("Screen")); // nothing open yet

    ASSERT_TRUE(mgr.OpenLanguageFile(dir, 0x0407, 0x0409));
    EXPECT_EQ(mgr.language(), 0x0407u);
    EXPECT_EQ(mgr.fileName(), "0407.DAT");
    // An empty screen name is refused even with a file open.
    EXPECT_FALSE(mgr.LoadSection(""));
    // This file has no section of Screen's own, so only the COMMON strings come in.
    ASSERT_TRUE(mgr.LoadSection("Screen"));
    std::u16string out;
    EXPECT_TRUE(mgr.FindText(TextTable::Strings, 1, out));
    EXPECT_EQ(out, u"Deutsch");

    // Switching empties the tables; a missing language falls back.
    for (std::uint32_t missing : {0x040Cu, 0x0411u}) {
        // Whether the requested file is absent (0x040C) or a folder (0x0411), the open succeeds on
        // the fallback. It first clears what the previous file had loaded.
        ASSERT_TRUE(mgr.OpenLanguageFile(dir, missing, 0x0409));
        EXPECT_TRUE(mgr.strings().empty());
        EXPECT_EQ(mgr.language(), 0x0409u);
        EXPECT_EQ(mgr.fileName(), "0409.DAT");
        ASSERT_TRUE(mgr.LoadSection("Screen"));
        EXPECT_TRUE(mgr.FindText(TextTable::Strings, 1, out));
        EXPECT_EQ(out, u"English");
    }

    // Neither file: closed and empty.
    EXPECT_FALSE(mgr.OpenLanguageFile(dir, 0x040C, 0x0410));
    // A failed open closes the manager and clears its tables, so the next load fails too.
    EXPECT_FALSE(mgr.isOpen());
    EXPECT_TRUE(mgr.strings().empty());
    EXPECT_FALSE(mgr.LoadSection("Screen"));
    // An empty folder path fails outright.
    EXPECT_FALSE(mgr.OpenLanguageFile({}, 0x0409, 0x0409));
}

// The file is larger than kMaxFileBytes by the length of its header. Opening still succeeds and
// loading returns true, but the content is treated as empty, so even the COMMON string at the top
// is not read.
TEST(LangOpen, OversizedFileReadsAsEmpty)
{
    const auto dir = qvr::test::freshDir("oversized");
    {
        std::ofstream out(dir / "0409.DAT", std::ios::binary);
        out << "[COMMON_STR]\nS_1=x\n";
        out << std::string(CLangResMgr::kMaxFileBytes, ';');
    }
    CLangResMgr mgr;
    ASSERT_TRUE(mgr.OpenLanguageFile(dir, 0x0409, 0x0409));
    EXPECT_TRUE(mgr.LoadSection("Screen"));
    EXPECT_TRUE(mgr.strings().empty());
}

TEST(LangShipped, EveryShippedFileLoadsTheMainScreens)
{
    // Both files in languageFolder() must open without falling back, load every listed screen and
    // hold the ids checked below.
    const auto folder = languageFolder();
    for (std::uint32_t language : {0x0409u, 0x0407u}) {
        CLangResMgr mgr;
        ASSERT_TRUE(mgr.OpenLanguageFile(folder, language, 0x0409)) << folder;
        EXPECT_EQ(mgr.language(), language);
        for (const char *screen : {"MainApp", "MAIN_WINDOW", "HeaderView", "FooterView", "SelectPortDlg",
                                   "SelectLangDlg"})
            ASSERT_TRUE(mgr.LoadSection(screen)) << screen;
        std::u16string out;
        EXPECT_TRUE(mgr.FindText(TextTable::Strings, 1100, out)); // language dialog title
        EXPECT_TRUE(mgr.FindText(TextTable::Strings, 3201, out)); // header model label
        // Combo items build up across the six loads, and GetComboText returns the first item with
        // the value. Both files list each language under its own name, so the German file also
        // gives "English" for 0x0409.
        EXPECT_TRUE(mgr.GetComboText(1101, 0x0409, out));
        EXPECT_EQ(out, u"English");
        EXPECT_TRUE(mgr.GetComboText(1101, 0x0407, out));
        EXPECT_EQ(out, u"Deutsch");
        mgr.GetMessageLines(3300, out);
        // Every joined line ends in "\r\n", so finding one shows that message 3300 exists.
        EXPECT_NE(out.find(u"\r\n"), std::u16string::npos);
        EXPECT_EQ(mgr.listColumns().count(1004), 4u);
    }
    CLangResMgr english;
    ASSERT_TRUE(english.OpenLanguageFile(folder, 0x0409, 0x0409));
    ASSERT_TRUE(english.LoadSection("AddPortDlg"));
    // Only the English file is checked for the port dialog's combo. Its item values are the rates
    // themselves, so 115200 finds "115200 bps".
    EXPECT_EQ(english.comboItems().count(2104), 8u); // baud rates
    std::u16string out;
    EXPECT_TRUE(english.GetComboText(2104, 115200, out));
    EXPECT_EQ(out, u"115200 bps");
}
