// INI files: name matching, raw values, whole-section reads, what a write keeps, unreadable files and
// the atomic replace.
#include "platform/private_profile.h"
#include "tests/support/test_env.h"

#include <climits>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using qvr::platform::ProfileFile;

namespace {

std::string readAll(const fs::path &file)
{
    // Binary mode keeps every byte, including \r, for exact comparison.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeAll(const fs::path &file, const std::string &text)
{
    std::ofstream(file, std::ios::binary) << text;
}

} // namespace

// Names match case-insensitively, but only in full: a prefix of a section or key name finds
// nothing.
TEST(ProfileFile, NamesCompareWithoutAsciiCase)
{
    const ProfileFile p = ProfileFile::parse("[Main]\nPortCount=3\n[entry000]\nPortName=COM1\n");
    const struct {
        const char *section, *key, *expected;
    } cases[] = {
        {"Main", "PortCount", "3"},     {"MAIN", "portcount", "3"}, {"main", "PORTCOUNT", "3"},
        {"Entry000", "PortName", "COM1"}, {"ENTRY000", "portNAME", "COM1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(p.value(c.section, c.key), c.expected) << c.section << "/" << c.key;
    EXPECT_FALSE(p.value("Main", "PortCoun"));
    EXPECT_FALSE(p.value("Mai", "PortCount"));
    EXPECT_TRUE(p.hasSection("ENTRY000"));
}

// Only the first '=' splits key from value. Quotes, backslashes and a ';' inside the value are
// kept as written, surrounding spaces and tabs are trimmed, and an empty value is present as ""
// rather than absent.
TEST(ProfileFile, ValuesAreRawWithSurroundingBlanksTrimmed)
{
    const struct {
        const char *line, *expected;
    } cases[] = {
        {"k=plain", "plain"},
        {"k =  spaced out \t", "spaced out"},
        {"k=\"quoted\"", "\"quoted\""},
        {"k=C:\\path\\n", "C:\\path\\n"},
        {"k=a=b", "a=b"},
        {"k=x ; not a comment", "x ; not a comment"},
        {"k=", ""},
    };
    for (const auto &c : cases) {
        const ProfileFile p = ProfileFile::parse(std::string("[S]\n") + c.line + "\n");
        EXPECT_EQ(p.value("S", "k"), c.expected) << c.line;
    }
}

TEST(ProfileFile, FirstOfDuplicateKeysAndSectionsWins)
{
    // The second header [s] matches [S] case-insensitively, but lookups stop at the first matching
    // section. So k is 1, and j, which sits only under the second header, is not found.
    const ProfileFile p = ProfileFile::parse("[S]\nk=1\nk=2\n[s]\nk=3\nj=4\n");
    EXPECT_EQ(p.value("S", "k"), "1");
    EXPECT_FALSE(p.value("S", "j")) << "a repeated section header does not merge into the first";
}

TEST(ProfileFile, SectionLinesInFileOrderWithoutCommentsOrNoise)
{
    const ProfileFile p =
        ProfileFile::parse("k=global\n[S]\n; comment\nb=2\nnot a key line\n\na = 1 \n=nokey\n[T]\nc=3\n");
    EXPECT_EQ(p.sectionLines("s"), (std::vector<std::string>{"b=2", "a=1"}));
    EXPECT_EQ(p.sectionLines("T"), (std::vector<std::string>{"c=3"}));
    EXPECT_TRUE(p.sectionLines("absent").empty());
    EXPECT_EQ(p.sectionNames(), (std::vector<std::string>{"S", "T"}));
}

// Parsing stops at the first non-digit: "12abc" gives 12, and "0x10" gives 0 because it stops at
// the 'x'. Values past the int range saturate at INT_MAX or INT_MIN. The fallback is used only
// when the key is absent; a present but non-numeric value gives 0.
TEST(ProfileFile, IntegerTakesTheLeadingDecimalNumber)
{
    const struct {
        const char *value;
        int expected;
    } cases[] = {
        {"12", 12},           {"-7", -7},           {"+3", 3},
        {"12abc", 12},        {"abc", 0},           {"", 0},
        {"-", 0},             {"0x10", 0},          {"  42  ", 42},
        {"2147483647", INT_MAX}, {"99999999999999999999", INT_MAX}, {"-2147483648", INT_MIN},
        {"-99999999999999999999", INT_MIN},
    };
    for (const auto &c : cases) {
        const ProfileFile p = ProfileFile::parse(std::string("[S]\nk=") + c.value + "\n");
        EXPECT_EQ(p.integer("S", "k", -1), c.expected) << '"' << c.value << '"';
    }
    EXPECT_EQ(ProfileFile::parse("[S]\n").integer("S", "k", -1), -1) << "absent key gives the fallback";
    EXPECT_EQ(ProfileFile::parse("").integer("S", "k", 5), 5);
}

TEST(ProfileFile, CrlfFilesAndByteOrderMark)
{
    // Each \r is dropped before the line is parsed, and a leading byte-order mark is skipped, so
    // the first section is still "Main".
    const ProfileFile p = ProfileFile::parse("\xEF\xBB\xBF[Main]\r\nPortCount=2\r\nName = a b \r\n[Next]\r\nx=1\r\n");
    EXPECT_EQ(p.sectionNames(), (std::vector<std::string>{"Main", "Next"}));
    EXPECT_EQ(p.value("Main", "PortCount"), "2");
    EXPECT_EQ(p.value("Main", "Name"), "a b");
    EXPECT_EQ(p.integer("Next", "x", -1), 1);
    EXPECT_EQ(ProfileFile::parse("\xEF\xBB\xBF\xEF\xBB\xBF[a]\n").sectionNames(), (std::vector<std::string>{"a"}))
        << "a repeated mark is no part of the first line either";
}

TEST(ProfileFile, UntouchedTextSerializesUnchanged)
{
    const std::string text = "; header comment\nglobal=1\n\n[Main]\nPortCount=1\n  odd line\n\n[Entry000]\nPortName = COM1\n";
    // Comments, unknown lines, blank lines and the spacing around '=' all survive unchanged when
    // nothing was set.
    EXPECT_EQ(ProfileFile::parse(text).serialize(), text);
}

TEST(ProfileFile, WritingKeepsEverythingItDidNotChange)
{
    ProfileFile p = ProfileFile::parse("; top\n[Main]\nUnknown=keep me\nPortCount=1\n\n[Other]\nx = 1\n");
    // The new key is placed after the last key line of Main, so it lands before the blank line,
    // not after it. A new section is appended at the end with no blank line before it, and the
    // value is trimmed but otherwise stored raw.
    p.set("main", "PORTCOUNT", "2"); // existing key: changed in place, its spelling kept
    p.set("Main", "New", "v");       // new key: after the section's last key, before the blank line
    p.set("Added", "k", "  raw \"text\"  ");
    EXPECT_EQ(p.serialize(), "; top\n[Main]\nUnknown=keep me\nPortCount=2\nNew=v\n\n[Other]\nx = 1\n"
                             "[Added]\nk=raw \"text\"\n");

    p.removeKey("MAIN", "unknown");
    // Removal is case-insensitive. Removing Other takes its header and its line, while the blank
    // line that follows Main stays.
    p.removeSection("other");
    EXPECT_EQ(p.serialize(), "; top\n[Main]\nPortCount=2\nNew=v\n\n[Added]\nk=raw \"text\"\n");
}

TEST(ProfileFile, ValuesAndKeysCannotInjectLines)
{
    ProfileFile p;
    // Each line-break character becomes one space, so "\r\n" turns into two spaces and the value
    // stays on one line.
    p.set("S", "k", "one\r\n[Evil]\nInjected=1");
    const ProfileFile back = ProfileFile::parse(p.serialize());
    EXPECT_FALSE(back.hasSection("Evil"));
    EXPECT_EQ(back.sectionLines("S"), (std::vector<std::string>{"k=one  [Evil] Injected=1"}));
}

TEST(ProfileFile, NamesThatWouldNotReadBackAreRefused)
{
    const struct {
        const char *section, *key;
    } refused[] = {
        {"S", "bad=key"}, {"S", "[bad"}, {"S", ";bad"}, {"S", ""}, {"S", " k"}, {"S", "k\r\nx=1"},
        {"a]b", "k"},     {" S", "k"},   {"S\n[T]", "k"}, {"S\t", "k"},
    };
    const std::string text = "[S]\nk=1\n";
    for (const auto &c : refused) {
        ProfileFile p = ProfileFile::parse(text);
        p.set(c.section, c.key, "x");
        EXPECT_EQ(p.serialize(), text) << '"' << c.section << "\" / \"" << c.key << '"';
    }
    // A name that is stored reads back, and setting it again finds it instead of adding another.
    ProfileFile p;
    // Inner spaces are allowed, and the second set finds the stored names, so only one section and
    // one key remain, holding "1".
    for (int i = 0; i < 2; ++i)
        p.set("a b", "c d", std::to_string(i));
    const ProfileFile back = ProfileFile::parse(p.serialize());
    EXPECT_EQ(back.sectionNames(), (std::vector<std::string>{"a b"}));
    EXPECT_EQ(back.value("A B", "C D"), "1");
}

TEST(ProfileFile, MissingFileReadsAsDefaults)
{
    const fs::path dir = qvr::test::freshDir("missing");
    for (const fs::path &file : {dir / "absent.ini", dir / "no" / "folder.ini"}) {
        // Both an absent file and an absent folder load as an empty profile, so every getter
        // returns its fallback.
        const ProfileFile p = ProfileFile::load(file);
        EXPECT_EQ(p.string("Main", "k", "fallback"), "fallback");
        EXPECT_EQ(p.integer("Main", "k", -1), -1);
        const auto tried = ProfileFile::tryLoad(file);
        ASSERT_TRUE(tried) << "a missing file is an empty profile, not an unreadable one";
        EXPECT_TRUE(tried->sectionNames().empty());
    }
    writeAll(dir / "plain", "x");
    // A path below a regular file also counts as missing, not unreadable.
    EXPECT_TRUE(ProfileFile::tryLoad(dir / "plain" / "below-a-file.ini"));
}

TEST(ProfileFile, UnreadableOrOversizedFileIsToldApartFromAMissingOne)
{
    const fs::path dir = qvr::test::freshDir("unreadable");
    fs::create_directory(dir / "folder.ini");
    ASSERT_EQ(::mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
    // The text is 17 bytes ("[S]\n" is 4, "k=0123456789\n" is 13), so a limit of 10 refuses it and
    // a limit of 17 reads it.
    writeAll(dir / "big.ini", "[S]\nk=0123456789\n");

    EXPECT_FALSE(ProfileFile::tryLoad(dir / "folder.ini"));
    // Opening a FIFO for reading blocks until a writer appears, so tryLoad has to refuse it
    // without waiting.
    EXPECT_FALSE(ProfileFile::tryLoad(dir / "fifo.ini")) << "must not block on a FIFO either";
    EXPECT_FALSE(ProfileFile::tryLoad(dir / "big.ini", 10));
    ASSERT_TRUE(ProfileFile::tryLoad(dir / "big.ini", 17)) << "a file of exactly the limit is read";
    EXPECT_EQ(ProfileFile::tryLoad(dir / "big.ini", 17)->value("S", "k"), "0123456789");
    // load treats an unreadable file the same as a missing one and returns the fallback.
    EXPECT_EQ(ProfileFile::load(dir / "folder.ini").string("S", "k", "d"), "d");
}

TEST(ProfileFile, SaveAtomicReplacesTheFileWhole)
{
    const fs::path dir = qvr::test::freshDir("save");
    const fs::path file = dir / "list.ini";
    writeAll(file, "[Main]\nPortCount=1\n");
    // A reader that opened the old file keeps seeing it whole: the new text goes to a new inode.
    const int oldFd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(oldFd, 0);

    ProfileFile p = ProfileFile::load(file);
    p.set("Main", "PortCount", "2");
    ASSERT_TRUE(p.saveAtomic(file));

    char buffer[64] = {};
    const ssize_t n = ::pread(oldFd, buffer, sizeof buffer - 1, 0);
    ::close(oldFd);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "[Main]\nPortCount=1\n");
    EXPECT_EQ(readAll(file), "[Main]\nPortCount=2\n");
    EXPECT_EQ(ProfileFile::load(file).integer("Main", "PortCount", -1), 2);

    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The replaced file ends with mode 0644.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(dir))
        ++entries;
    // Only list.ini remains in the folder, so the temporary file was renamed or removed.
    EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
}

TEST(ProfileFile, SaveAtomicFailsCleanlyWithoutItsFolder)
{
    const fs::path dir = qvr::test::freshDir("nofolder");
    ProfileFile p;
    p.set("S", "k", "v");
    // The folder that would hold the temporary file is absent, so the save must fail.
    EXPECT_FALSE(p.saveAtomic(dir / "absent" / "x.ini"));
    fs::create_directory(dir / "target.ini");
    // The rename cannot replace a directory, so the save fails and the folder stays.
    EXPECT_FALSE(p.saveAtomic(dir / "target.ini")) << "a folder in the file's place is not replaced";
    EXPECT_TRUE(fs::is_directory(dir / "target.ini"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(dir))
        ++entries;
    // The only remaining entry is the target.ini folder itself.
    EXPECT_EQ(entries, 1u) << "the failed save removed its temporary file";
}
