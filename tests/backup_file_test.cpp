// Backup files: the CRC, both versions' byte layouts, Load's checks, the version 1 reader and the
// replace-on-save behaviour, all on real files.
#include "app/backup_format/bak_file.h"
#include "app/backup_format/crc32_bzip2.h"
#include "tests/support/test_env.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include <gtest/gtest.h>

using namespace qvr::archive;
namespace fs = std::filesystem;

namespace {

// Copies the characters of text into Bytes with no terminating zero, so a literal's length is
// exactly its visible bytes.
Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Reads the whole file in binary mode, so the tests see every raw byte, zeros included.
Bytes readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Truncates before writing, so damaged copies never keep bytes left over from a longer earlier
// file.
void writeFile(const fs::path &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::uint32_t u32At(const Bytes &b, std::size_t at)
{
    // Little-endian read; the top byte is cast first because b[at + 3] << 24 would otherwise be
    // done in int and could reach the sign bit. Example: bytes 9,0,0,0 give 9.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Writes v little-endian, low byte first: 0x7FFFFFF0 becomes F0 FF FF 7F.
void putU32(Bytes &b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::string textAt(const Bytes &b, std::size_t at, std::size_t size)
{
    std::string s(b.begin() + at, b.begin() + at + size);
    // Fixed-width text fields are zero padded, so the text ends at the first zero; a field with no
    // zero is returned whole.
    return s.substr(0, s.find('\0'));
}

class BakFileTest : public ::testing::Test {
protected:
    // Each test gets its own fresh directory, so file counts and names do not leak between tests.
    fs::path dir = qvr::test::freshDir("bak");
    const Bytes prepare = bytesOf("\x1b@prepare");
    const Bytes settings = bytesOf("settings-block-bytes");

    /* A version 2 file with blocks (50,1) and (53,1), saved under name. */
    fs::path saveV2(const std::string &name)
    {
        CBakFileV2 file("QV-R70");
        // An accepted block is reported as kNotApplicable, not kBakOk; Finish must follow the last
        // AddBlock and come before Save.
        EXPECT_EQ(file.AddBlock(50, 1, prepare), kNotApplicable);
        EXPECT_EQ(file.AddBlock(53, 1, settings), kNotApplicable);
        EXPECT_EQ(file.Finish(), kBakOk);
        const fs::path path = dir / name;
        EXPECT_EQ(file.Save(path), kBakOk);
        return path;
    }

    std::int32_t load(const Bytes &content)
    {
        const fs::path path = dir / "probe.BAK";
        writeFile(path, content);
        CBakFileV2 file;
        const std::int32_t result = file.Load(path);
        // A refused file must leave the entry list empty, so a failed Load never exposes part of a
        // table.
        if (result != kBakOk) {
            EXPECT_TRUE(file.entries().empty());
        }
        return result;
    }
};

} // namespace

TEST(Crc32Bzip2, CheckValues)
{
    // With no input the result is the all-ones starting value; the split updates, one of them
    // empty, must match the one-shot CRC of the same bytes.
    EXPECT_EQ(crc32Bzip2({}), 0xFFFFFFFFu);
    EXPECT_EQ(crc32Bzip2(bytesOf("123456789")), 0xFC891918u);
    EXPECT_EQ(crc32Bzip2(bytesOf("abc")), 0x648CBB73u);
    Crc32Bzip2 pieces;
    pieces.update(bytesOf("1234"));
    pieces.update({});
    pieces.update(bytesOf("56789"));
    EXPECT_EQ(pieces.value(), 0xFC891918u);
}

TEST_F(BakFileTest, Version2LayoutAndReadBack)
{
    const fs::path path = saveV2("backup.BAK");
    const Bytes raw = readFile(path);
    // The data starts after the 120-byte header, three 6-byte table entries (two blocks and the
    // all-zero end entry) and the 4-byte CRC: 120 + 18 + 4 = 142.
    const std::size_t offset = 124 + 6 * 3;
    ASSERT_EQ(raw.size(), offset + prepare.size() + settings.size());
    // Bytes 0 and 1 hold the data offset little-endian, byte 2 the version and byte 4 a 30-byte
    // model name.
    EXPECT_EQ(raw[0] | (raw[1] << 8), offset);
    EXPECT_EQ(raw[2], 2);
    EXPECT_EQ(raw[3], 0);
    EXPECT_EQ(textAt(raw, 4, 30), "QV-R70");
    // The 20-byte field at 68 holds the save time as dd/dd/dddd dd:dd.
    EXPECT_TRUE(std::regex_match(textAt(raw, 68, 20), std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d)")));
    for (std::size_t at : {34, 35, 36, 65, 66, 67, 88, 117, 118, 119})
        EXPECT_EQ(raw[at], 0) << at;
    const Bytes table(raw.begin() + 120, raw.begin() + 138);
    // Each entry is group, item and a 32-bit little-endian length: 9 bytes for prepare, 20 for
    // settings, then six zeros ending the table.
    EXPECT_EQ(table, (Bytes{50, 1, 9, 0, 0, 0, 53, 1, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    Bytes data(prepare);
    data.insert(data.end(), settings.begin(), settings.end());
    // The CRC covers only the block data, concatenated in table order, not the header or table.
    EXPECT_EQ(u32At(raw, 138), crc32Bzip2(data));
    EXPECT_EQ(Bytes(raw.begin() + offset, raw.end()), data);

    CBakFileV2 file;
    ASSERT_EQ(file.Load(path), kBakOk);
    // The end entry is counted, which gives three entries for two blocks.
    ASSERT_EQ(file.entries().size(), 3u);
    Bytes out;
    EXPECT_EQ(file.ReadBlock(53, 1, out), kBakOk);
    EXPECT_EQ(out, settings);
    EXPECT_EQ(file.ReadBlock(52, 1, out), kBakNotFound);
    std::uint8_t group = 0, item = 0;
    EXPECT_EQ(file.ReadBlockAt(0, group, item, out), kBakOk);
    EXPECT_EQ(group, 50);
    EXPECT_EQ(item, 1);
    EXPECT_EQ(out, prepare);
    // Index 2 is the end entry, so it reports kBakEndOfTable; a negative index is kBakNotFound.
    EXPECT_EQ(file.ReadBlockAt(2, group, item, out), kBakEndOfTable);
    EXPECT_EQ(file.ReadBlockAt(-1, group, item, out), kBakNotFound);
    EXPECT_EQ(file.GetHeaderField(kFieldModelName, 0, out), kBakOk);
    // The model name comes back as the full 30-byte field with its zero padding, not trimmed.
    EXPECT_EQ(out.size(), 30u);

    // The file changes after Load: the blocks are still the ones the CRC check covered.
    writeFile(path, bytesOf("changed"));
    // Blocks are kept in memory by Load, so rewriting or removing the file afterwards does not
    // change what is read.
    EXPECT_EQ(file.ReadBlock(53, 1, out), kBakOk);
    EXPECT_EQ(out, settings);
    fs::remove(path);
    EXPECT_EQ(file.ReadBlockAt(0, group, item, out), kBakOk);
    EXPECT_EQ(out, prepare);
}

TEST_F(BakFileTest, EmptyTableIsWrittenButRefused)
{
    CBakFileV2 file("QV-R30");
    Bytes out;
    std::uint8_t group = 0, item = 0;
    EXPECT_EQ(file.ReadBlock(50, 1, out), kBakNotFound);
    EXPECT_EQ(file.ReadBlockAt(0, group, item, out), kBakNotFound);
    // The pair (0,0) is refused, and nothing is stored, as the 130-byte file below shows.
    EXPECT_EQ(file.AddBlock(0, 0, prepare), kBakNotFound);
    ASSERT_EQ(file.Finish(), kBakOk);
    EXPECT_EQ(file.crc(), 0xFFFFFFFFu);
    ASSERT_EQ(file.Save(dir / "empty.BAK"), kBakOk);
    const Bytes raw = readFile(dir / "empty.BAK");
    // 130 = 120-byte header + 6-byte end entry + 4-byte CRC, and the offset points at the empty
    // data area.
    ASSERT_EQ(raw.size(), 130u);
    EXPECT_EQ(raw[0] | (raw[1] << 8), 130);
    EXPECT_EQ(u32At(raw, 126), 0xFFFFFFFFu);
    CBakFileV2 reader;
    // Save writes an empty table, but Load treats a table with no blocks as kBakDataInvalid.
    EXPECT_EQ(reader.Load(dir / "empty.BAK"), kBakDataInvalid);
}

TEST_F(BakFileTest, Version1LayoutAndReader)
{
    const Bytes batch = bytesOf("batch-command-bytes");
    CBakFileV1 file("QV-R70");
    // Version 1 accepts both calls, yet only the (2,1) payload is written; the file is 256 +
    // batch.size() bytes.
    EXPECT_EQ(file.AddBlock(1, 1, bytesOf("ignored")), kNotApplicable);
    EXPECT_EQ(file.AddBlock(2, 1, batch), kNotApplicable);
    Bytes out{1, 2};
    std::uint8_t group = 0, item = 0;
    // Version 1 has no per-block reads: ReadBlock gives kNotApplicable, while ReadBlockAt gives
    // kBakNotFound and clears out.
    EXPECT_EQ(file.ReadBlock(2, 1, out), kNotApplicable);
    EXPECT_EQ(file.ReadBlockAt(0, group, item, out), kBakNotFound);
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(file.Finish(), kBakOk);
    const fs::path path = dir / "batch.BAK";
    ASSERT_EQ(file.Save(path), kBakOk);

    const Bytes raw = readFile(path);
    ASSERT_EQ(raw.size(), 256 + batch.size());
    // In version 1 the data always starts at 256, with the length at 128, a zero word at 132 and
    // the payload CRC at 136.
    EXPECT_EQ(raw[0] | (raw[1] << 8), 256);
    EXPECT_EQ(raw[2], 1);
    EXPECT_EQ(textAt(raw, 4, 30), "QV-R70");
    EXPECT_EQ(raw[120], 0);
    EXPECT_EQ(raw[121], 1);
    EXPECT_EQ(u32At(raw, 128), batch.size());
    EXPECT_EQ(u32At(raw, 132), 0u);
    EXPECT_EQ(u32At(raw, 136), crc32Bzip2(batch));
    EXPECT_EQ(Bytes(raw.begin() + 256, raw.end()), batch);

    SettingsFileV1 settingsFile;
    ASSERT_EQ(readSettingsFileV1(path, settingsFile), kBakOk);
    EXPECT_EQ(settingsFile.modelName, "QV-R70");
    EXPECT_EQ(settingsFile.payload, batch);

    CBakFileV2 reader;
    // The version 2 reader rejects a version 1 file as kBakNotFound, the same result as any other
    // version byte.
    EXPECT_EQ(reader.Load(path), kBakNotFound);
}

TEST_F(BakFileTest, Version1ReaderRefusesDamage)
{
    CBakFileV1 file("QV-R70");
    file.AddBlock(2, 1, bytesOf("payload"));
    file.Finish();
    ASSERT_EQ(file.Save(dir / "good.BAK"), kBakOk);
    const Bytes good = readFile(dir / "good.BAK");

    struct Case {
        const char *name;
        void (*damage)(Bytes &);
        std::int32_t expected;
    };
    // Content damage gives kBakDataInvalid, a wrong version gives kBakNotFound, a file shorter
    // than the 256-byte area gives kBakReadFailed and one shorter than 120 bytes gives
    // kBakBadArgument. Clearing byte 1 turns the offset 256 into 0.
    const Case cases[] = {
        {"payload byte", [](Bytes &b) { b[257] ^= 1; }, kBakDataInvalid},
        {"length too long", [](Bytes &b) { putU32(b, 128, 0x7FFFFFF0); }, kBakDataInvalid},
        {"trailing byte", [](Bytes &b) { b.push_back(0); }, kBakDataInvalid},
        {"data offset", [](Bytes &b) { b[1] = 0; }, kBakDataInvalid},
        {"version 2", [](Bytes &b) { b[2] = 2; }, kBakNotFound},
        {"short area", [](Bytes &b) { b.resize(200); }, kBakReadFailed},
        {"short header", [](Bytes &b) { b.resize(119); }, kBakBadArgument},
    };
    for (const Case &c : cases) {
        Bytes bytes = good;
        c.damage(bytes);
        writeFile(dir / "bad.BAK", bytes);
        SettingsFileV1 out;
        EXPECT_EQ(readSettingsFileV1(dir / "bad.BAK", out), c.expected) << c.name;
    }
    SettingsFileV1 out;
    // An empty path is an argument error, while a missing file is an open failure.
    EXPECT_EQ(readSettingsFileV1("", out), kBakBadArgument);
    EXPECT_EQ(readSettingsFileV1(dir / "missing.BAK", out), kBakOpenFailed);
}

TEST_F(BakFileTest, HeaderFields)
{
    CBakFileV2 v2;
    CBakFile base;
    Bytes out{7};
    // The base class serves no fields, and it leaves out untouched, unlike version 2, which clears
    // it for an unknown field.
    EXPECT_EQ(base.GetHeaderField(7, 0, out), kBakNotFound);
    EXPECT_EQ(out, Bytes{7});
    EXPECT_EQ(v2.GetHeaderField(0, 0, out), kBakNotFound);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(v2.SetHeaderField(7, 0, bytesOf("x")), kBakNotFound);
    EXPECT_EQ(base.Finish(), kBakNotFound);
    EXPECT_EQ(base.Save(dir / "base.BAK"), kBakNotFound);

    // Sizes of fields 1 to 6 in order; each field accepts exactly its size.
    const std::size_t sizes[] = {2, 1, 30, 30, 20, 30};
    for (int field = 1; field <= 6; ++field) {
        const std::size_t size = sizes[field - 1];
        EXPECT_EQ(v2.SetHeaderField(field, 0, Bytes(size, 0x41)), kBakOk);
        EXPECT_EQ(v2.GetHeaderField(field, 0, out), kBakOk);
        EXPECT_EQ(out, Bytes(size, 0x41)) << field;
        // A value one byte too long is refused, and the field then reads back as all zeros rather
        // than as the earlier value.
        EXPECT_EQ(v2.SetHeaderField(field, 0, Bytes(size + 1, 0x42)), kBakBadArgument);
        v2.GetHeaderField(field, 0, out);
        EXPECT_EQ(out, Bytes(size, 0)) << field;
    }
}

TEST_F(BakFileTest, ModelNameFillsFieldOrStaysZero)
{
    const std::string thirty(30, 'M');
    for (const std::string &name : {thirty, thirty + "N"}) {
        CBakFileV2 file(name);
        file.AddBlock(53, 1, settings);
        file.Finish();
        Bytes out;
        file.GetHeaderField(kFieldModelName, 0, out);
        // A name of exactly 30 characters fills the field; a 31-character name leaves it zero.
        EXPECT_EQ(out, name.size() == 30 ? Bytes(thirty.begin(), thirty.end()) : Bytes(30, 0));
    }
}

TEST_F(BakFileTest, LoadRefusesDamagedFiles)
{
    const Bytes good = readFile(saveV2("good.BAK"));
    ASSERT_EQ(load(good), kBakOk);

    struct Case {
        const char *name;
        void (*damage)(Bytes &);
        std::int32_t expected;
    };
    // At 132 bytes the table is cut before its end entry and at 139 the CRC is cut, so both are
    // read failures; at 142 the CRC is present but the data is missing. Setting byte 0 to 130 puts
    // the offset below 142. Setting byte 128 to 19 makes the listed lengths add up to 28 against
    // 29 data bytes.
    const Case cases[] = {
        {"short header", [](Bytes &b) { b.resize(119); }, kBakBadArgument},
        {"version 1", [](Bytes &b) { b[2] = 1; }, kBakNotFound},
        {"version 3", [](Bytes &b) { b[2] = 3; }, kBakNotFound},
        {"table without end", [](Bytes &b) { b.resize(132); }, kBakReadFailed},
        {"no CRC", [](Bytes &b) { b.resize(139); }, kBakReadFailed},
        {"block byte", [](Bytes &b) { b.back() ^= 0x80; }, kBakDataInvalid},
        {"stored CRC", [](Bytes &b) { b[138] ^= 1; }, kBakDataInvalid},
        {"missing data", [](Bytes &b) { b.resize(142); }, kBakDataInvalid},
        {"trailing byte", [](Bytes &b) { b.push_back(0); }, kBakDataInvalid},
        {"offset too small", [](Bytes &b) { b[0] = 130; }, kBakDataInvalid},
        {"offset past the file", [](Bytes &b) { b[0] = 0xFF; b[1] = 0xFF; }, kBakDataInvalid},
        {"huge length", [](Bytes &b) { putU32(b, 128, 0xFFFFFFF0); }, kBakDataInvalid},
        {"lengths short of the data", [](Bytes &b) { b[128] = 19; }, kBakDataInvalid},
        // Entries of group 1 for 72 KB: the table passes what a 16-bit data offset can reach.
        {"table past the data offset's reach", [](Bytes &b) {
             // 12000 entries of 6 bytes make a 72000-byte table, beyond the 65535 a 16-bit offset
             // can address.
             b.resize(kBakHeaderSize);
             for (int i = 0; i < 12000; ++i)
                 b.insert(b.end(), {1, 1, 0, 0, 0, 0});
         },
         kBakReadFailed},
    };
    for (const Case &c : cases) {
        Bytes bytes = good;
        c.damage(bytes);
        EXPECT_EQ(load(bytes), c.expected) << c.name;
    }

    CBakFileV2 file;
    EXPECT_EQ(file.Load(""), kBakBadArgument);
    EXPECT_EQ(file.Load(dir / "missing.BAK"), kBakOpenFailed);
    // A FIFO is refused at once instead of waiting for a writer.
    ASSERT_EQ(::mkfifo((dir / "pipe.BAK").c_str(), 0600), 0);
    // Both readers report kBakReadFailed for a FIFO.
    EXPECT_EQ(file.Load(dir / "pipe.BAK"), kBakReadFailed);
    SettingsFileV1 settings;
    EXPECT_EQ(readSettingsFileV1(dir / "pipe.BAK", settings), kBakReadFailed);
}

TEST_F(BakFileTest, SaveReplacesTheFileWhole)
{
    const fs::path path = saveV2("target.BAK");
    CBakFileV2 smaller("QV-R30");
    smaller.AddBlock(52, 1, bytesOf("x"));
    smaller.Finish();
    ASSERT_EQ(smaller.Save(path), kBakOk);
    // 124 + 12 + 1: header and CRC, one entry plus the end entry, and one data byte. The larger
    // earlier content is gone.
    EXPECT_EQ(fs::file_size(path), 124u + 12u + 1u);
    CBakFileV2 reader;
    EXPECT_EQ(reader.Load(path), kBakOk);

    // A target that cannot be replaced keeps its content, and nothing is left behind.
    fs::create_directory(dir / "busy.BAK");
    writeFile(dir / "busy.BAK" / "inside", bytesOf("keep"));
    // A directory cannot be replaced, so Save gives kBakWriteFailed and the directory keeps its
    // contents.
    EXPECT_EQ(smaller.Save(dir / "busy.BAK"), kBakWriteFailed);
    EXPECT_EQ(readFile(dir / "busy.BAK" / "inside"), bytesOf("keep"));
    // A missing parent folder and an empty path are both kBakDataInvalid, not write failures.
    EXPECT_EQ(smaller.Save(dir / "no-such-folder" / "x.BAK"), kBakDataInvalid);
    EXPECT_EQ(smaller.Save(""), kBakDataInvalid);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator(dir))
        ++entries;
    EXPECT_EQ(entries, 2u); // target.BAK and busy.BAK

    // A loaded file is written back as it was read.
    EXPECT_EQ(reader.Save(dir / "copy.BAK"), kBakOk);
    // The copy matches byte for byte, so the save-time field is kept from the loaded file rather
    // than written again.
    EXPECT_EQ(readFile(dir / "copy.BAK"), readFile(path));
}
