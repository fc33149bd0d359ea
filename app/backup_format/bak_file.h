// Backup files (".BAK"): a 120-byte header shared by two versions. Version 2 holds a table of typed
// blocks of device command bytes and is written and read back by the backup page; version 1 holds
// one payload (a batch of command bytes) and is only written here, and read by
// readSettingsFileV1() for applying it from the command line.
//
// Every operation returns a signed 32-bit result: 0 success, a negative error code, or
// kNotApplicable. Nothing throws for a bad file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace qvr::archive {

using Bytes = std::vector<std::uint8_t>;

enum : std::int32_t {
    kBakOk = 0,
    kBakBadArgument = -1,   // empty path, file shorter than the header, data too large for a field
    kBakOpenFailed = -2,    // file cannot be opened for reading
    kBakReadFailed = -3,    // read failure (header, table, CRC)
    kBakDataInvalid = -4,   // file cannot be created or reopened; block data missing, damaged or inconsistent
    kBakNotFound = -5,      // wrong version, unknown header field, block not found, not supported
    kBakEndOfTable = -6,    // index reaches the end of the table
    kBakWriteFailed = -8,   // write failure
    kNotApplicable = 0x7FFFFFFF,
};

constexpr std::size_t kBakHeaderSize = 120;

/* Largest data region a version 2 file may hold (Load refuses a larger one): the display's user
 * data file and the settings blocks fit well below it. */
constexpr std::uint64_t kMaxBakDataSize = 128u * 1024u * 1024u;

/* Header fields 1..6: data offset, version, model name, (unused), creation time, (unused). */
enum BakHeaderField : int {
    kFieldDataOffset = 1,
    kFieldVersion = 2,
    kFieldModelName = 3,
    kFieldReserved1 = 4,
    kFieldCreationTime = 5,
    kFieldReserved2 = 6,
};

class IBakFile {
public:
    virtual ~IBakFile();
    virtual std::int32_t GetHeaderField(int field, std::uint8_t ignored, Bytes &out) = 0;
    virtual std::int32_t SetHeaderField(int field, std::uint8_t ignored, std::span<const std::uint8_t> bytes) = 0;
    virtual std::int32_t ReadBlock(std::uint8_t group, std::uint8_t item, Bytes &out) = 0;
    virtual std::int32_t ReadBlockAt(int index, std::uint8_t &group, std::uint8_t &item, Bytes &out) = 0;
    virtual std::int32_t AddBlock(std::uint8_t group, std::uint8_t item, std::span<const std::uint8_t> bytes) = 0;
    virtual std::int32_t Finish() = 0;
    virtual std::int32_t Save(const std::filesystem::path &path) = 0;
};

/* Header handling common to both versions; the block operations are not supported here. */
class CBakFile : public IBakFile {
public:
    explicit CBakFile(std::string modelName = {});

    std::int32_t GetHeaderField(int field, std::uint8_t ignored, Bytes &out) override;
    std::int32_t SetHeaderField(int field, std::uint8_t ignored, std::span<const std::uint8_t> bytes) override;
    std::int32_t ReadBlock(std::uint8_t group, std::uint8_t item, Bytes &out) override;
    std::int32_t ReadBlockAt(int index, std::uint8_t &group, std::uint8_t &item, Bytes &out) override;
    std::int32_t AddBlock(std::uint8_t group, std::uint8_t item, std::span<const std::uint8_t> bytes) override;
    std::int32_t Finish() override;
    std::int32_t Save(const std::filesystem::path &path) override;

    /* The CRC computed by the last Finish or read by the last Load. */
    std::uint32_t crc() const { return crc_; }

protected:
    /* Fills field 3 with the model name and field 5 with the current local time. */
    void stampHeader();
    void setDataOffset(std::uint16_t offset);

    std::filesystem::path path_;
    std::array<std::uint8_t, kBakHeaderSize> header_{};
    std::string modelName_;
    std::uint32_t crc_ = 0;
};

/* Version 1: one payload, written by the batch save. */
class CBakFileV1 : public CBakFile {
public:
    static constexpr std::uint16_t kDataOffset = 256;
    static constexpr std::uint8_t kPayloadGroup = 2;

    using CBakFile::CBakFile;

    std::int32_t GetHeaderField(int field, std::uint8_t ignored, Bytes &out) override;
    std::int32_t ReadBlock(std::uint8_t group, std::uint8_t item, Bytes &out) override;
    std::int32_t ReadBlockAt(int index, std::uint8_t &group, std::uint8_t &item, Bytes &out) override;
    std::int32_t AddBlock(std::uint8_t group, std::uint8_t item, std::span<const std::uint8_t> bytes) override;
    std::int32_t Finish() override;
    std::int32_t Save(const std::filesystem::path &path) override;

private:
    std::array<std::uint8_t, kDataOffset - kBakHeaderSize> area_{};
    Bytes payload_;
};

/* Version 2: a table of (group, item, length) entries and the blocks' bytes. */
class CBakFileV2 : public CBakFile {
public:
    struct Entry {
        std::uint8_t group;
        std::uint8_t item;
        std::uint32_t length;
    };

    using CBakFile::CBakFile;

    std::int32_t GetHeaderField(int field, std::uint8_t ignored, Bytes &out) override;
    std::int32_t ReadBlock(std::uint8_t group, std::uint8_t item, Bytes &out) override;
    std::int32_t ReadBlockAt(int index, std::uint8_t &group, std::uint8_t &item, Bytes &out) override;
    std::int32_t AddBlock(std::uint8_t group, std::uint8_t item, std::span<const std::uint8_t> bytes) override;
    std::int32_t Finish() override;
    std::int32_t Save(const std::filesystem::path &path) override;

    /* Reads a version 2 file: checks the header, the table, the layout and the CRC of the data
     * region, and keeps that region, so the blocks read afterwards are the checked bytes and the
     * file is not read again. On failure the entry list is empty. */
    std::int32_t Load(const std::filesystem::path &path);

    /* The entry list: after Load it ends with the terminating entry (group 0). */
    const std::vector<Entry> &entries() const { return entries_; }

private:
    std::int32_t readEntryBytes(std::size_t index, Bytes &out) const;

    std::vector<Entry> entries_;
    Bytes data_;
};

/* What a version 1 settings file holds. */
struct SettingsFileV1 {
    std::string modelName;
    Bytes payload;
};

/* Reads a version 1 settings file: version 1, data offset 256, a payload length matching the file
 * size and a matching CRC. Results as for Load (-5 when it is not version 1). */
std::int32_t readSettingsFileV1(const std::filesystem::path &path, SettingsFileV1 &out);

} // namespace qvr::archive
