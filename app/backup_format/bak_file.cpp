#include "app/backup_format/bak_file.h"

#include "app/backup_format/crc32_bzip2.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvr::archive {

namespace {

struct FieldPlace {
    std::size_t offset;
    std::size_t size;
};

// Offsets and sizes of header fields 1..6.
constexpr FieldPlace kFields[] = {{0, 2}, {2, 1}, {4, 30}, {36, 30}, {68, 20}, {88, 30}};

bool fieldPlace(int field, FieldPlace &place)
{
    if (field < 1 || field > 6)
        return false;
    place = kFields[field - 1];
    return true;
}

constexpr std::size_t kEntrySize = 6;
constexpr std::size_t kV2Fixed = kBakHeaderSize + 4; // header and CRC around the table
/* The data offset is a 16-bit field. */
constexpr std::uint64_t kMaxDataOffset = 0xFFFF;

std::uint16_t getU16(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t getU32(const std::uint8_t *p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void putU32(std::uint8_t *p, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

/* A file descriptor closed when it goes out of scope. */
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    /* Takes fd in place of the one held, closing that. */
    void reset(int fd)
    {
        close();
        fd_ = fd;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    /* Closes now and reports whether the close succeeded. */
    bool close()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

/* Reads exactly out.size() bytes at offset; false on a failure or the end of the file. */
bool readAt(int fd, std::uint64_t offset, std::span<std::uint8_t> out)
{
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool fileSize(int fd, std::uint64_t &size)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
        return false;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

/* Opens a backup or settings file and reads its header: kBakOk, or the code for an empty path, a
 * file that cannot be opened or measured, or one shorter than a header. */
std::int32_t openWithHeader(const std::filesystem::path &path, Fd &file, std::uint64_t &size,
                            std::span<std::uint8_t> header)
{
    if (path.empty())
        return kBakBadArgument;
    // Non-blocking, so a FIFO at the path cannot hang the open; only regular files are read.
    file.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid())
        return kBakOpenFailed;
    if (!fileSize(file.get(), size))
        return kBakReadFailed;
    if (size < header.size())
        return kBakBadArgument;
    return readAt(file.get(), 0, header) ? kBakOk : kBakReadFailed;
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

/* Replaces the file at path with the parts, back to back: they go into a new file in the same
 * folder, which is flushed and then renamed over the target, so a failure or a crash leaves
 * the previous file whole. -4 when the new file cannot be created, -8 when writing fails. */
std::int32_t replaceFile(const std::filesystem::path &path, std::initializer_list<std::span<const std::uint8_t>> parts)
{
    if (path.empty() || !path.has_filename())
        return kBakDataInvalid;
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = path;
        temporary += ".~" + std::to_string(::getpid()) + "." + std::to_string(counter++);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return kBakDataInvalid;
    Fd file(fd);
    bool ok = true;
    for (std::span<const std::uint8_t> part : parts)
        ok = ok && writeAll(file.get(), part);
    ok = ok && ::fsync(file.get()) == 0;
    ok = file.close() && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return kBakWriteFailed;
    }
    // Make the rename itself durable; the file is complete either way.
    std::filesystem::path folder = path.parent_path();
    Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid())
        ::fsync(dir.get());
    return kBakOk;
}

} // namespace

IBakFile::~IBakFile() = default;

// ---- CBakFile ----

CBakFile::CBakFile(std::string modelName) : modelName_(std::move(modelName)) {}

std::int32_t CBakFile::GetHeaderField(int field, std::uint8_t, Bytes &out)
{
    FieldPlace place{};
    if (!fieldPlace(field, place))
        return kBakNotFound;
    out.assign(header_.begin() + static_cast<std::ptrdiff_t>(place.offset),
               header_.begin() + static_cast<std::ptrdiff_t>(place.offset + place.size));
    return kBakOk;
}

std::int32_t CBakFile::SetHeaderField(int field, std::uint8_t, std::span<const std::uint8_t> bytes)
{
    FieldPlace place{};
    if (!fieldPlace(field, place))
        return kBakNotFound;
    std::fill_n(header_.begin() + static_cast<std::ptrdiff_t>(place.offset), place.size, 0);
    if (bytes.size() > place.size)
        return kBakBadArgument;
    std::copy(bytes.begin(), bytes.end(), header_.begin() + static_cast<std::ptrdiff_t>(place.offset));
    return kBakOk;
}

std::int32_t CBakFile::ReadBlock(std::uint8_t, std::uint8_t, Bytes &) { return kBakNotFound; }
std::int32_t CBakFile::ReadBlockAt(int, std::uint8_t &, std::uint8_t &, Bytes &) { return kBakNotFound; }
std::int32_t CBakFile::AddBlock(std::uint8_t, std::uint8_t, std::span<const std::uint8_t>) { return kBakNotFound; }
std::int32_t CBakFile::Finish() { return kBakNotFound; }
std::int32_t CBakFile::Save(const std::filesystem::path &) { return kBakNotFound; }

void CBakFile::stampHeader()
{
    const auto *name = reinterpret_cast<const std::uint8_t *>(modelName_.data());
    SetHeaderField(kFieldModelName, 0, {name, modelName_.size()});

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[64] = {}; // room for any int; a time that does not fit field 5 leaves it zero
    if (::localtime_r(&now, &local) != nullptr)
        std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d", local.tm_mon + 1, local.tm_mday,
                      local.tm_year + 1900, local.tm_hour, local.tm_min);
    SetHeaderField(kFieldCreationTime, 0, {reinterpret_cast<const std::uint8_t *>(text), std::strlen(text) + 1});
}

void CBakFile::setDataOffset(std::uint16_t offset)
{
    header_[0] = static_cast<std::uint8_t>(offset);
    header_[1] = static_cast<std::uint8_t>(offset >> 8);
}

// ---- CBakFileV1 ----

namespace {
// Offsets inside the version 1 area that follows the header.
constexpr std::size_t kV1Present = 121 - kBakHeaderSize;
constexpr std::size_t kV1Length = 128 - kBakHeaderSize;
constexpr std::size_t kV1Crc = 136 - kBakHeaderSize;
} // namespace

std::int32_t CBakFileV1::GetHeaderField(int field, std::uint8_t ignored, Bytes &out)
{
    out.clear();
    return CBakFile::GetHeaderField(field, ignored, out);
}

std::int32_t CBakFileV1::ReadBlock(std::uint8_t, std::uint8_t, Bytes &) { return kNotApplicable; }

std::int32_t CBakFileV1::ReadBlockAt(int, std::uint8_t &, std::uint8_t &, Bytes &out)
{
    out.clear();
    return kBakNotFound;
}

std::int32_t CBakFileV1::AddBlock(std::uint8_t group, std::uint8_t, std::span<const std::uint8_t> bytes)
{
    if (group != kPayloadGroup)
        return kNotApplicable;
    // The length field is 32 bits wide.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
        return kBakBadArgument;
    payload_.assign(bytes.begin(), bytes.end());
    area_[kV1Present] = 1;
    putU32(area_.data() + kV1Length, static_cast<std::uint32_t>(payload_.size()));
    return kNotApplicable;
}

std::int32_t CBakFileV1::Finish()
{
    crc_ = crc32Bzip2(payload_);
    putU32(area_.data() + kV1Crc, crc_);
    header_[2] = 1;
    setDataOffset(kDataOffset);
    stampHeader();
    return kBakOk;
}

std::int32_t CBakFileV1::Save(const std::filesystem::path &path)
{
    const std::int32_t result = replaceFile(path, {header_, area_, payload_});
    if (result == kBakOk)
        path_ = path;
    return result;
}

// ---- CBakFileV2 ----

std::int32_t CBakFileV2::GetHeaderField(int field, std::uint8_t ignored, Bytes &out)
{
    out.clear();
    return CBakFile::GetHeaderField(field, ignored, out);
}

std::int32_t CBakFileV2::AddBlock(std::uint8_t group, std::uint8_t item, std::span<const std::uint8_t> bytes)
{
    // Group 0 ends the table, so it cannot name a block; the file's lengths are 32 bits wide.
    if (group == 0)
        return kBakNotFound;
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max() - data_.size())
        return kBakBadArgument;
    entries_.push_back({group, item, static_cast<std::uint32_t>(bytes.size())});
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return kNotApplicable;
}

namespace {
std::size_t blockCount(const std::vector<CBakFileV2::Entry> &entries)
{
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [](const CBakFileV2::Entry &e) { return e.group != 0; }));
}
} // namespace

std::int32_t CBakFileV2::Finish()
{
    crc_ = crc32Bzip2(data_);
    header_.fill(0);
    const std::size_t offset = kV2Fixed + kEntrySize * (blockCount(entries_) + 1);
    if (offset > std::numeric_limits<std::uint16_t>::max())
        return kBakBadArgument;
    setDataOffset(static_cast<std::uint16_t>(offset));
    header_[2] = 2;
    stampHeader();
    return kBakOk;
}

std::int32_t CBakFileV2::Save(const std::filesystem::path &path)
{
    // The table: every block's entry, then the terminating one, then the CRC.
    Bytes table;
    std::uint64_t total = 0;
    for (const Entry &e : entries_) {
        if (e.group == 0)
            continue;
        std::uint8_t raw[kEntrySize] = {e.group, e.item};
        putU32(raw + 2, e.length);
        table.insert(table.end(), raw, raw + kEntrySize);
        total += e.length;
    }
    // The table and the blocks' bytes must agree.
    if (total != data_.size())
        return kBakWriteFailed;
    table.resize(table.size() + kEntrySize + 4, 0);
    putU32(table.data() + table.size() - 4, crc_);
    const std::int32_t result = replaceFile(path, {header_, table, data_});
    if (result == kBakOk)
        path_ = path;
    return result;
}

std::int32_t CBakFileV2::Load(const std::filesystem::path &path)
{
    entries_.clear();
    data_.clear();
    Fd file(-1);
    std::uint64_t size = 0;
    std::array<std::uint8_t, kBakHeaderSize> header{};
    if (const std::int32_t opened = openWithHeader(path, file, size, header); opened != kBakOk)
        return opened;
    if (header[2] != 2)
        return kBakNotFound;

    // The table ends at the first entry of group 0; the file's end bounds its length.
    std::vector<Entry> entries;
    std::uint64_t position = kBakHeaderSize;
    std::uint64_t lengths = 0;
    for (;;) {
        std::uint8_t raw[kEntrySize];
        // The data offset is 16 bits, so a table (and its CRC) never reaches past 0xFFFF.
        if (position + kEntrySize + 4 > kMaxDataOffset || position + kEntrySize > size ||
            !readAt(file.get(), position, raw))
            return kBakReadFailed;
        position += kEntrySize;
        const Entry entry{raw[0], raw[1], getU32(raw + 2)};
        entries.push_back(entry);
        lengths += entry.length;
        if (entry.group == 0)
            break;
    }
    std::uint8_t rawCrc[4];
    if (!readAt(file.get(), position, rawCrc))
        return kBakReadFailed;
    position += 4;

    // The data region must start right after the CRC and hold exactly the blocks the table lists.
    const std::uint64_t dataOffset = getU16(header.data());
    if (dataOffset != position || dataOffset > size || lengths != size - dataOffset || lengths == 0 ||
        lengths > kMaxBakDataSize)
        return kBakDataInvalid;

    // The checked region is kept: the blocks handed out later are the bytes the CRC covered, not
    // whatever the file holds by then.
    Bytes data(static_cast<std::size_t>(lengths));
    if (!readAt(file.get(), dataOffset, data))
        return kBakDataInvalid;
    const std::uint32_t crc = crc32Bzip2(data);
    if (crc != getU32(rawCrc))
        return kBakDataInvalid;

    header_ = header;
    crc_ = crc;
    entries_ = std::move(entries);
    data_ = std::move(data);
    path_ = path;
    return kBakOk;
}

std::int32_t CBakFileV2::readEntryBytes(std::size_t index, Bytes &out) const
{
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < index; ++i)
        offset += entries_[i].length;
    const std::uint32_t length = entries_[index].length;
    if (offset > data_.size() || length > data_.size() - offset)
        return kBakBadArgument;
    const auto first = data_.begin() + static_cast<std::ptrdiff_t>(offset);
    out.assign(first, first + length);
    return kBakOk;
}

std::int32_t CBakFileV2::ReadBlock(std::uint8_t group, std::uint8_t item, Bytes &out)
{
    if (entries_.empty())
        return kBakNotFound;
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].group == group && entries_[i].item == item)
            return readEntryBytes(i, out);
    return kBakNotFound;
}

std::int32_t CBakFileV2::ReadBlockAt(int index, std::uint8_t &group, std::uint8_t &item, Bytes &out)
{
    if (entries_.empty() || index < 0)
        return kBakNotFound;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].group == 0)
            return kBakEndOfTable;
        if (i == static_cast<std::size_t>(index)) {
            group = entries_[i].group;
            item = entries_[i].item;
            return readEntryBytes(i, out);
        }
    }
    return kBakNotFound;
}

// ---- version 1 reader ----

std::int32_t readSettingsFileV1(const std::filesystem::path &path, SettingsFileV1 &out)
{
    Fd file(-1);
    std::uint64_t size = 0;
    std::array<std::uint8_t, CBakFileV1::kDataOffset> head{};
    if (const std::int32_t opened = openWithHeader(path, file, size, {head.data(), kBakHeaderSize}); opened != kBakOk)
        return opened;
    if (head[2] != 1)
        return kBakNotFound;
    if (size < head.size() || !readAt(file.get(), 0, head))
        return kBakReadFailed;

    const std::uint32_t length = getU32(head.data() + 128);
    const bool present = head[121] != 0;
    // The payload fills the file from offset 256 exactly; a file without one has length 0.
    if (getU16(head.data()) != CBakFileV1::kDataOffset || length != size - CBakFileV1::kDataOffset ||
        (!present && length != 0))
        return kBakDataInvalid;
    if (length > kMaxBakDataSize)
        return kBakDataInvalid;
    Bytes payload(length);
    if (!readAt(file.get(), CBakFileV1::kDataOffset, payload))
        return kBakDataInvalid;
    if (crc32Bzip2(payload) != getU32(head.data() + 136))
        return kBakDataInvalid;

    const auto *name = reinterpret_cast<const char *>(head.data() + 4);
    out.modelName.assign(name, strnlen(name, 30));
    out.payload = std::move(payload);
    return kBakOk;
}

} // namespace qvr::archive
