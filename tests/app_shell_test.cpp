// The application shell's configuration services on real files under the test root.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/app_info.h"
#include "app/shell/command_line.h"
#include "app/shell/setting_ini.h"
#include "platform/folders.h"
#include "platform/private_profile.h"
#include "platform/utf.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using qvr::platform::utf16ToUtf8;
using qvr::platform::utf8ToUtf16;
using qvr::shell::CAppInfo;
using qvr::shell::CExtCommandLineInfo;
using qvr::shell::CSettingIni;

namespace {

void writeFile(const fs::path &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string folder(CAppInfo &info, unsigned kind)
{
    return utf16ToUtf8(info.GetFolder(kind));
}

/* A program folder holding the given AppInfo.ini text. */
fs::path programFolderWith(const std::string &name, const std::string &appInfo)
{
    const fs::path dir = qvr::test::freshDir(name);
    writeFile(dir / "AppInfo.ini", appInfo);
    return dir;
}

} // namespace

// The getters read AppInfo.ini again on each call instead of caching it at construction. Section
// and key names match in any case, as "[COMMON]" with "utilityname" and "[driver]" with "NAME"
// show. A key that is absent gives an empty string. Folder kind 0 is the program folder with a
// trailing slash.
TEST(AppInfo, GettersReadTheFileAnewAndMissingKeysAreEmpty)
{
    const fs::path dir = programFolderWith("getters", "[COMMON]\nutilityname = Tool\nModelName=QV-R70\n"
                                                      "[driver]\nNAME=Drv\n");
    CAppInfo info(dir);
    EXPECT_EQ(info.GetUtilityName(), u"Tool");
    EXPECT_EQ(info.GetModelName(), u"QV-R70");
    EXPECT_EQ(info.GetDriverName(), u"Drv");
    EXPECT_EQ(info.GetUtilityVersion(), u"");
    EXPECT_EQ(info.GetAutoSaveTLGFile(), u"");
    EXPECT_EQ(folder(info, 0), dir.string() + "/");
    EXPECT_EQ(info.AppInfoPath(), dir / "AppInfo.ini");

    // The file is rewritten under the same object, and the next getter sees the new value, so
    // nothing was cached. A lowercase "[common]" section still matches.
    writeFile(dir / "AppInfo.ini", "[common]\nModelName=QV-R30\n");
    EXPECT_EQ(info.GetModelName(), u"QV-R30");
    // Once the file is gone, every getter answers an empty string instead of failing.
    fs::remove(dir / "AppInfo.ini");
    EXPECT_EQ(info.GetModelName(), u"");
    EXPECT_EQ(info.GetUtilityName(), u"");
}

// A 400-character value comes back as 259 units, both from the getter and from ReadAppInfo with a
// 300-unit buffer. A larger buffer does not lift the cut.
TEST(AppInfo, ValuesAreCutTo259Units)
{
    const fs::path dir = programFolderWith("cut", "[common]\nUtilityName=" + std::string(400, 'x') + "\n");
    CAppInfo info(dir);
    EXPECT_EQ(info.GetUtilityName(), std::u16string(259, u'x'));

    char16_t buffer[300];
    ASSERT_TRUE(info.ReadAppInfo(u"common", u"UtilityName", buffer, 300));
    EXPECT_EQ(std::u16string(buffer), std::u16string(259, u'x'));
    // A smaller buffer gets what fits with the zero, never more.
    buffer[5] = u'#';
    // With count 5 the call writes four 'x' units and the terminator at index 4. The '#' placed at
    // index 5 stays, which shows nothing is written past count.
    ASSERT_TRUE(info.ReadAppInfo(u"common", u"UtilityName", buffer, 5));
    EXPECT_EQ(std::u16string(buffer), u"xxxx");
    EXPECT_EQ(buffer[5], u'#');
}

// A null section, key or buffer, or a zero count, makes ReadAppInfo return false. The buffer keeps
// "stale", so these checks happen before anything is written.
TEST(AppInfo, ReadAppInfoArguments)
{
    const fs::path dir = programFolderWith("readappinfo", "[Port]\nPortList=1,3\n");
    CAppInfo info(dir);
    char16_t buffer[16] = u"stale";
    EXPECT_FALSE(info.ReadAppInfo(nullptr, u"PortList", buffer, 16));
    EXPECT_FALSE(info.ReadAppInfo(u"Port", nullptr, buffer, 16));
    EXPECT_FALSE(info.ReadAppInfo(u"Port", u"PortList", nullptr, 16));
    EXPECT_FALSE(info.ReadAppInfo(u"Port", u"PortList", buffer, 0));
    EXPECT_EQ(std::u16string(buffer), u"stale");

    // Names match in any case. A missing key in an existing section counts as success and yields
    // an empty string, not false.
    EXPECT_TRUE(info.ReadAppInfo(u"port", u"portlist", buffer, 16));
    EXPECT_EQ(std::u16string(buffer), u"1,3");
    EXPECT_TRUE(info.ReadAppInfo(u"Port", u"NoSuchKey", buffer, 16));
    EXPECT_EQ(std::u16string(buffer), u"");
}

// Before PrepareFolders runs, kinds 1 to 3 are empty strings. Kinds past 3 give nullptr, so the
// test compares the raw pointer instead of passing it to folder(), which would convert it.
TEST(AppInfo, FolderKindsAndUnpreparedFolders)
{
    CAppInfo info(programFolderWith("kinds", ""));
    for (unsigned kind : {1u, 2u, 3u})
        EXPECT_EQ(folder(info, kind), "") << kind;
    EXPECT_EQ(info.GetFolder(4), nullptr);
    EXPECT_EQ(info.GetFolder(~0u), nullptr);
}

// The [path] ZEVIRFolderName value becomes the folder under KAVEL only when it is one non-empty
// name. Empty, ".", "..", a relative path with either slash and an absolute path all fall back to
// "ZEVIR". Kind 1 is the shared folder, kind 2 is its TMP child and kind 3 is the per-user folder.
TEST(AppInfo, FolderPreparationUsesASingleFolderNameOrTheDefault)
{
    struct Case {
        const char *iniLine;
        const char *expected;
    };
    const Case cases[] = {
        {"", "ZEVIR"},
        {"ZEVIRFolderName=Mine\n", "Mine"},
        {"zevirfoldername=Other Name\n", "Other Name"},
        {"ZEVIRFolderName=\n", "ZEVIR"},
        {"ZEVIRFolderName=.\n", "ZEVIR"},
        {"ZEVIRFolderName=..\n", "ZEVIR"},
        {"ZEVIRFolderName=../escape\n", "ZEVIR"},
        {"ZEVIRFolderName=a/b\n", "ZEVIR"},
        {"ZEVIRFolderName=a\\b\n", "ZEVIR"},
        {"ZEVIRFolderName=/abs\n", "ZEVIR"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.iniLine);
        CAppInfo info(programFolderWith("prepare", std::string("[path]\n") + c.iniLine));
        ASSERT_TRUE(info.PrepareFolders());
        const fs::path shared = qvr::platform::allUsersDataDir() / "KAVEL" / c.expected;
        const fs::path user = qvr::platform::userDataDir() / "KAVEL" / c.expected;
        EXPECT_EQ(folder(info, 1), shared.string());
        EXPECT_EQ(folder(info, 2), (shared / "TMP").string());
        EXPECT_EQ(folder(info, 3), user.string());
        EXPECT_TRUE(fs::is_directory(shared / "TMP"));
        EXPECT_TRUE(fs::is_directory(user));
        // The "../escape" case must not create a folder outside the shared and user bases.
        EXPECT_FALSE(fs::exists(qvr::test::root() / "escape"));
    }
}

// PrepareFolders makes the shared folder, then shared/TMP, then the user folder, and stops at the
// first one it cannot make. That folder and every later one stay empty, while earlier ones keep
// their paths. For example, a file at sharedBase/Blocked/TMP leaves kind 1 set and kinds 2 and 3
// empty.
TEST(AppInfo, AFolderThatCannotBeCreatedLeavesItAndTheLaterOnesEmpty)
{
    struct Case {
        fs::path blocked; // a plain file where a folder must go
        bool shared, temp, user;
    };
    const fs::path sharedBase = qvr::platform::allUsersDataDir() / "KAVEL";
    const fs::path userBase = qvr::platform::userDataDir() / "KAVEL";
    const Case cases[] = {
        {sharedBase, false, false, false},
        {sharedBase / "Blocked", false, false, false},
        {sharedBase / "Blocked" / "TMP", true, false, false},
        {userBase, true, true, false},
        {userBase / "Blocked", true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.blocked.string());
        // Both bases are wiped first, so folders made by the previous case cannot hide this case's
        // block.
        fs::remove_all(sharedBase);
        fs::remove_all(userBase);
        fs::create_directories(c.blocked.parent_path());
        // A plain file at the blocked path makes creating a folder there fail.
        writeFile(c.blocked, "");
        CAppInfo info(programFolderWith("blocked", "[path]\nZEVIRFolderName=Blocked\n"));
        EXPECT_FALSE(info.PrepareFolders());
        EXPECT_EQ(folder(info, 1).empty(), !c.shared);
        EXPECT_EQ(folder(info, 2).empty(), !c.temp);
        EXPECT_EQ(folder(info, 3).empty(), !c.user);
    }
    fs::remove_all(sharedBase);
    fs::remove_all(userBase);
}

// This reads the AppInfo.ini from the source data folder, not from a test copy. Each Port_COM key
// must have a non-empty list and a matching "<key>Default" entry.
TEST(AppInfo, ShippedFileDescribesTheModel)
{
    CAppInfo info(fs::path(QVR_SOURCE_DATA_DIR));
    EXPECT_EQ(info.GetModelName(), u"QV-R70");
    EXPECT_FALSE(info.GetUtilityName().empty());
    EXPECT_FALSE(info.GetUtilityVersion().empty());
    char16_t buffer[260];
    for (const char16_t *key : {u"Baudrate", u"Parity", u"DataBit", u"StopBit", u"FlowControl"}) {
        const std::u16string name(key);
        ASSERT_TRUE(info.ReadAppInfo(u"Port_COM", key, buffer, 260));
        const std::string list = utf16ToUtf8(buffer);
        ASSERT_FALSE(list.empty()) << utf16ToUtf8(name);
        ASSERT_TRUE(info.ReadAppInfo(u"Port_COM", (name + u"Default").c_str(), buffer, 260));
        // Wrapping the list and the preset in commas makes the search match whole items only. In
        // ",4800,9600," the preset "9600" is found as ",9600,", but "600" would not match.
        const std::string preset = utf16ToUtf8(buffer);
        // The preselected value is one of the offered ones.
        EXPECT_NE(("," + list + ",").find("," + preset + ","), std::string::npos) << utf16ToUtf8(name);
    }
    ASSERT_TRUE(info.ReadAppInfo(u"Port_COM", u"BaudrateDefault", buffer, 260));
    EXPECT_EQ(std::u16string(buffer), u"9600");
    ASSERT_TRUE(info.ReadAppInfo(u"Port", u"PortList", buffer, 260));
    EXPECT_FALSE(std::u16string(buffer).empty());
}

// ReadString copies only when the value and its terminator fit. "/data/b.bak" is 11 units, so
// counts 12 and 13 succeed and count 11 leaves "unchanged" in place. A missing key writes the
// empty default. "backuprestore" still finds [BackupRestore].
TEST(SettingIni, ReadStringCopiesOnlyWhatFits)
{
    const fs::path dir = qvr::test::freshDir("settings-read");
    writeFile(dir / "Settings.Ini", "[BackupRestore]\nFileName=/data/b.bak\n");
    CSettingIni settings(dir / "Settings.Ini");

    struct Case {
        const char16_t *key;
        std::size_t count;
        std::u16string expected;
    };
    const Case cases[] = {
        {u"FileName", 13, u"/data/b.bak"}, // with room to spare
        {u"FileName", 12, u"/data/b.bak"}, // exactly the value and its zero
        {u"FileName", 11, u"unchanged"},   // one short: left alone
        {u"Missing", 4, u""},              // missing key: empty default
    };
    for (const Case &c : cases) {
        char16_t buffer[32] = u"unchanged";
        settings.ReadString(u"backuprestore", c.key, buffer, c.count);
        EXPECT_EQ(std::u16string(buffer), c.expected) << c.count;
    }
    char16_t buffer[4] = u"abc";
    // A zero count leaves the buffer as it was, and a null buffer with a non-zero count is
    // ignored.
    settings.ReadString(u"BackupRestore", u"FileName", buffer, 0);
    EXPECT_EQ(std::u16string(buffer), u"abc");
    settings.ReadString(u"BackupRestore", u"FileName", nullptr, 10); // no crash

    std::u16string out;
    // ReadValue returns the given default when the section is missing from the file, and also when
    // the file itself does not exist.
    settings.ReadValue(u"LANGUAGE", u"LANGID", u"0409", out);
    EXPECT_EQ(out, u"0409");
    CSettingIni missing(dir / "NoSuchFile.Ini");
    missing.ReadValue(u"BackupRestore", u"FileName", u"dflt", out);
    EXPECT_EQ(out, u"dflt");
}

// WriteString puts a new file under the name rather than rewriting the old one in place. The hard
// link keeps the original bytes and is no longer the same file, while the new file keeps the other
// sections and the comment line. The UTF-16 value reads back as UTF-8.
TEST(SettingIni, WriteStringReplacesTheFileAtomicallyKeepingTheRest)
{
    const fs::path dir = qvr::test::freshDir("settings-write");
    const fs::path ini = dir / "Settings.Ini";
    const std::string original = "; kept comment\n[LANGUAGE]\nLANGID=411\n[Other]\nx=1\n";
    writeFile(ini, original);
    // A second name for the old file shows whether it was rewritten in place or replaced.
    const fs::path oldName = dir / "old.lnk";
    fs::create_hard_link(ini, oldName);
    CSettingIni settings(ini);

    // The count is checked only against zero: a count of 1 still writes the whole value.
    settings.WriteString(u"BackupRestore", u"FileName", u"/tmp/\u00e9t\u00e9.bak", 1);
    const auto profile = qvr::platform::ProfileFile::load(ini);
    EXPECT_EQ(profile.string("BackupRestore", "FileName", ""), "/tmp/\u00e9t\u00e9.bak");
    EXPECT_EQ(profile.string("LANGUAGE", "LANGID", ""), "411");
    EXPECT_EQ(profile.string("Other", "x", ""), "1");
    EXPECT_NE(readFile(ini).find("; kept comment"), std::string::npos);
    EXPECT_EQ(readFile(oldName), original);
    EXPECT_FALSE(fs::equivalent(ini, oldName));
    // No temporary file is left behind.
    std::vector<fs::path> entries(fs::directory_iterator(dir), fs::directory_iterator{});
    std::sort(entries.begin(), entries.end());
    std::vector<fs::path> expected{oldName, ini};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries, expected);

    // A null value or a zero count writes nothing.
    const std::string text = readFile(ini);
    settings.WriteString(u"Other", u"x", nullptr, 5);
    settings.WriteString(u"Other", u"x", u"2", 0);
    EXPECT_EQ(readFile(ini), text);
}

// A missing file is created on write. A folder that has the file's name is left as a folder, and
// reads through that path fall back to their default.
TEST(SettingIni, WriteStringCreatesAMissingFileAndLeavesAnUnreadableOneAlone)
{
    const fs::path dir = qvr::test::freshDir("settings-create");
    CSettingIni settings(dir / "Settings.Ini");
    settings.WriteString(u"LANGUAGE", u"LANGID", u"411", 4);
    EXPECT_EQ(qvr::platform::ProfileFile::load(dir / "Settings.Ini").string("LANGUAGE", "LANGID", ""), "411");

    // A folder in the file's place is not replaced.
    const fs::path blocked = dir / "Blocked.Ini";
    fs::create_directory(blocked);
    CSettingIni onFolder(blocked);
    onFolder.WriteString(u"LANGUAGE", u"LANGID", u"411", 4);
    EXPECT_TRUE(fs::is_directory(blocked));
    std::u16string out;
    onFolder.ReadValue(u"LANGUAGE", u"LANGID", u"0409", out);
    EXPECT_EQ(out, u"0409");
}

// The default file is userDataDir/KAVEL/<program folder name>/Settings.Ini. Its folder is removed
// first, so the write below must create it, and nothing may be written next to the program.
TEST(SettingIni, DefaultFileIsTheUsersAndItsFolderIsMadeOnTheFirstWrite)
{
    const fs::path ini = CSettingIni::defaultPath();
    EXPECT_EQ(ini, qvr::platform::userDataDir() / "KAVEL" / qvr::platform::programDir().filename() / "Settings.Ini");
    fs::remove_all(ini.parent_path());

    CSettingIni settings(ini);
    EXPECT_EQ(settings.ReadLanguageId(), CSettingIni::kDefaultLanguageId);
    settings.WriteLanguageId(0x0407);
    // A new CSettingIni reads the value back, which shows it reached the file and not just the
    // object's memory.
    EXPECT_EQ(CSettingIni(ini).ReadLanguageId(), 0x0407);
    EXPECT_FALSE(fs::exists(qvr::platform::programDir() / "Settings.Ini"));
}

// LANGID is read as hexadecimal without a prefix, with or without a leading zero, in either case.
// An empty value, non-hex text, a "0x" prefix or a value above 0xFFFF ("10000") gives 0x0409.
// Writes use lowercase hex without leading zeros: 0x0409 becomes "409" and 0x0C0A becomes "c0a".
TEST(SettingIni, LanguageIdentifierForms)
{
    const fs::path dir = qvr::test::freshDir("langid");
    const fs::path ini = dir / "Settings.Ini";
    struct Case {
        const char *file;
        std::uint16_t expected;
    };
    const Case cases[] = {
        {"[LANGUAGE]\nLANGID=411\n", 0x0411},
        {"[LANGUAGE]\nLANGID=0411\n", 0x0411},
        {"[language]\nlangid=0C0A\n", 0x0C0A},
        {"[language]\nlangid=c0a\n", 0x0C0A},
        {"", 0x0409},
        {"[LANGUAGE]\nLANGID=\n", 0x0409},
        {"[LANGUAGE]\nLANGID=zz\n", 0x0409},
        {"[LANGUAGE]\nLANGID=0x411\n", 0x0409},
        {"[LANGUAGE]\nLANGID=10000\n", 0x0409},
    };
    for (const Case &c : cases) {
        writeFile(ini, c.file);
        EXPECT_EQ(CSettingIni(ini).ReadLanguageId(), c.expected) << c.file;
    }

    CSettingIni settings(ini);
    settings.WriteLanguageId(0x0409);
    EXPECT_EQ(qvr::platform::ProfileFile::load(ini).string("LANGUAGE", "LANGID", ""), "409");
    settings.WriteLanguageId(0x0C0A);
    EXPECT_EQ(qvr::platform::ProfileFile::load(ini).string("LANGUAGE", "LANGID", ""), "c0a");
    EXPECT_EQ(settings.ReadLanguageId(), 0x0C0A);
}

namespace {

// The defaults equal the result of parsing no switches: launch mode 0, no file, port type -1, an
// empty port name, 9600, parity 0 and 8 data bits. Cases therefore list only the leading fields
// that differ.
struct Expected {
    Expected(int mode = 0, std::u16string file = u"", int portType = -1, std::u16string portName = u"",
             int speed = 9600, int parity = 0, int dataLength = 8)
        : mode(mode), file(std::move(file)), portType(portType), portName(std::move(portName)),
          speed(speed), parity(parity), dataLength(dataLength)
    {
    }
    int mode;
    std::u16string file;
    int portType;
    std::u16string portName;
    int speed, parity, dataLength;
};

// A program name is placed first so the test arguments follow it as on a real command line. argv
// points into args, which the caller keeps alive until the parse returns.
CExtCommandLineInfo parse(const std::vector<std::string> &args)
{
    std::vector<const char *> argv{"program"};
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    CExtCommandLineInfo info;
    info.ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    return info;
}

} // namespace

// A switch starts with '/' or '-' followed by a case-sensitive letter. "mF" sets launch mode 2 and
// keeps the rest as the file. "p<TYPE>,<name>" sets mode 1. A later switch sets the mode again. An
// "m" switch that is not "mF", or a "p" switch without a comma, resets the mode to 0 but keeps the
// earlier file or port. Unknown switches and plain words change nothing.
TEST(CommandLine, SwitchRules)
{
    struct Case {
        std::vector<std::string> args;
        Expected expected;
    };
    // Port types map COM to 1, LPT to 2, USB to 3, NET to 4 and BT to 5; any other text, including
    // lowercase "com", gives -1. Speed, parity and data length are taken only for COM, and only
    // the first three of them. An empty or non-numeric speed becomes 0. LPT ignores its speed and
    // keeps 9600. Names are decoded from UTF-8.
    const Case cases[] = {
        {{}, {}},
        {{"/mF/home/op/settings.bak"}, {2, u"/home/op/settings.bak"}},
        {{"-mFfile.bak"}, {2, u"file.bak"}},
        {{"/mF"}, {2, u""}},
        {{"/m"}, {0}},
        {{"/mf/file"}, {0}},
        {{"/MF/file"}, {0}},
        {{"/Xm"}, {0}},
        {{"mF/file"}, {0}},           // not a switch
        {{"/pCOM,COM3,19200,0,8"}, {1, u"", 1, u"COM3", 19200, 0, 8}},
        {{"/pCOM,COM1,38400,2,7,1,extra"}, {1, u"", 1, u"COM1", 38400, 2, 7}},
        {{"/pCOM,COM3"}, {1, u"", 1, u"COM3"}},
        {{"/pCOM,COM3,,1"}, {1, u"", 1, u"COM3", 0, 1, 8}},
        {{"/pCOM,COM3,fast"}, {1, u"", 1, u"COM3", 0}},
        {{"/pLPT,LPT1,19200"}, {1, u"", 2, u"LPT1"}},
        {{"/pUSB,QVR-001"}, {1, u"", 3, u"QVR-001"}},
        {{"-pNET,192.168.0.20"}, {1, u"", 4, u"192.168.0.20"}},
        {{"/pBT,Display"}, {1, u"", 5, u"Display"}},
        {{"/pcom,COM3"}, {1, u"", -1, u"COM3"}},
        {{"/pSERIAL,COM3,19200"}, {1, u"", -1, u"COM3"}},
        {{"/pUSB"}, {0}},
        {{"/p"}, {0}},
        {{"/pUSB,"}, {1, u"", 3, u""}},
        {{"/p,name"}, {1, u"", -1, u"name"}},
        {{"/pUSB,\xc3\xa9" "cran"}, {1, u"", 3, u"\u00e9cran"}},
        // A later switch overrides the launch mode of an earlier one.
        {{"/mFa.bak", "/pUSB,x"}, {1, u"a.bak", 3, u"x"}},
        {{"/pUSB,x", "/mFa.bak"}, {2, u"a.bak", 3, u"x"}},
        {{"/mFa.bak", "/m"}, {0, u"a.bak"}},
        {{"/pUSB,x", "/pUSB"}, {0, u"", 3, u"x"}},
        {{"/mFa.bak", "/other", "plain"}, {2, u"a.bak"}},
    };
    for (const Case &c : cases) {
        std::string joined;
        for (const std::string &a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        CExtCommandLineInfo info = parse(c.args);
        EXPECT_EQ(info.GetLaunchMode(), c.expected.mode);
        EXPECT_EQ(info.FileArgument(), c.expected.file);
        EXPECT_EQ(info.PortType(), c.expected.portType);
        EXPECT_EQ(info.PortName(), c.expected.portName);
        EXPECT_EQ(info.SerialSpeed(), c.expected.speed);
        EXPECT_EQ(info.SerialParity(), c.expected.parity);
        EXPECT_EQ(info.SerialDataLength(), c.expected.dataLength);
    }
}

// A file path of up to 4095 bytes is kept whole. At 4096 bytes the file is dropped, but launch
// mode 2 stays. A port name is cut to 259 units.
TEST(CommandLine, APathOfAnyLengthLinuxTakesIsKeptWholeALongerOneIsDroppedAndPortNamesAreCut)
{
    CExtCommandLineInfo info = parse({"/mF" + std::string(4095, 'f'), "/pNET," + std::string(400, 'n')});
    EXPECT_EQ(info.FileArgument(), std::u16string(4095, u'f'));
    EXPECT_EQ(info.PortName(), std::u16string(259, u'n'));
    CExtCommandLineInfo overlong = parse({"/mF" + std::string(4096, 'f')});
    EXPECT_EQ(overlong.GetLaunchMode(), 2);
    EXPECT_EQ(overlong.FileArgument(), u"");
}

// For id 101, GetArgument sets length to the units needed including the terminator: 8 for
// "abc.bak". It does this whether or not the copy fits. A capacity of 7 or 1 fails and leaves an
// empty string. Unknown ids fail, leave length unchanged and also empty the buffer.
TEST(CommandLine, GetArgument)
{
    CExtCommandLineInfo info = parse({"/mFabc.bak"}); // 7 characters
    struct Case {
        int id;
        std::size_t length;
        bool result;
        std::size_t lengthAfter;
        std::u16string buffer;
    };
    const Case cases[] = {
        {101, 8, true, 8, u"abc.bak"},
        {101, 100, true, 8, u"abc.bak"},
        {101, 7, false, 8, u""},
        {101, 1, false, 8, u""},
        {100, 50, false, 50, u""},
        {0, 50, false, 50, u""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + "/" + std::to_string(c.length));
        char16_t buffer[128] = u"stale";
        std::size_t length = c.length;
        EXPECT_EQ(info.GetArgument(c.id, buffer, &length), c.result);
        EXPECT_EQ(length, c.lengthAfter);
        EXPECT_EQ(std::u16string(buffer), c.buffer);
    }
    std::size_t length = 3;
    // A null buffer fails but still reports the needed length of 8.
    EXPECT_FALSE(info.GetArgument(101, nullptr, &length));
    EXPECT_EQ(length, 8u);

    // Without a file argument even id 101 gives nothing.
    CExtCommandLineInfo none = parse({"/pUSB,x"});
    char16_t buffer[8] = u"stale";
    length = 8;
    EXPECT_FALSE(none.GetArgument(101, buffer, &length));
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(std::u16string(buffer), u"");
}
