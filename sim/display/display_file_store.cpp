/*
 * Keeps device files as shared, hashed byte buffers: the user data file in its own slot, and up to
 * kOtherFiles others keyed by "folder/name". parseWrite and parseRead turn command data into a
 * write or a name, and store checks for room before replacing. startRead pins the file's buffer in
 * transfer_ and sends the first block; the caller sends each later block with sendNextBlock and
 * ends with endRead. Because the transfer holds its own shared pointer, a file replaced during a
 * read is still read to the end with its old content.
 */
#include "sim/display/display_file_store.h"

#include "sim/display/display_sha256.h"

#include <algorithm>
#include <string_view>

namespace qvr::sim {
namespace {

constexpr std::string_view kUserDataFolder = "Display";
constexpr std::string_view kUserDataName = "_USERDATA.dat";

/* A block of a read: lead byte, reply kind, '0', US, then more or last, the length and the data. */
constexpr std::uint8_t kReadBlockHead[] = {0x75, 0x23, 0x30, 0x1F};
constexpr std::uint8_t kMoreBlocks = 0x41;
constexpr std::uint8_t kLastBlock = 0x40;

using View = std::span<const std::uint8_t>;

/* Bytes that stand for a generated user data file: not periodic in any block size a test uses. */
Bytes generatedPattern(std::size_t size)
{
    // Example: byte 251 is 0 + 1 = 1 and byte 502 is 0 + 2 = 2; the cast wraps the sum at 256.
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = std::uint8_t(i % 251 + i / 251);
    return data;
}

/* A zero-terminated string of at most kNameLength bytes at data[offset]; the offset moves past the
 * terminator. Nothing when there is no terminator within the bound. */
std::optional<std::string> takeName(View data, std::size_t &offset)
{
    std::size_t end = offset;
    // Scanning stops at a zero byte, at the end of the data, or when the bound is reached. The
    // name is accepted only when the scan stopped on a zero byte.
    while (end < data.size() && data[end] != 0 && end - offset <= DisplayFileStore::kNameLength)
        ++end;
    if (end == data.size() || data[end] != 0)
        return std::nullopt;
    std::string name(data.begin() + static_cast<std::ptrdiff_t>(offset), data.begin() + static_cast<std::ptrdiff_t>(end));
    offset = end + 1;
    return name;
}

bool isUserData(const DisplayFileStore::FileName &file)
{
    return file.folder == kUserDataFolder && file.name == kUserDataName;
}

DisplayFileStore::DeviceFile deviceFile(View content)
{
    // The SHA-256 hex is computed once, here, when the content is stored.
    return {std::make_shared<const Bytes>(content.begin(), content.end()), sha256Hex(content.data(), content.size())};
}

} // namespace

DisplayFileStore::DisplayFileStore(const std::optional<Bytes> &userData, std::size_t patternSize,
                                   std::size_t fileLimit, std::size_t blockSize, bool badFirstBlockHeader)
    : fileLimit_(fileLimit), blockSize_(blockSize), badFirstBlockHeader_(badFirstBlockHeader)
{
    // Given user data are copied whatever their size; create checks that size against the device
    // file limit.
    Bytes data = userData ? *userData : generatedPattern(patternSize);
    userData_ = deviceFile(data);
}

std::optional<DisplayFileStore::FileWrite> DisplayFileStore::parseWrite(View data, std::string &why)
{
    // The two names start at offset 2. Example: folder "D" and name "f" put the length bytes at
    // offsets 6 to 9 and the content from offset 10.
    std::size_t offset = 2;
    if (data.size() < offset || data[0] != 0 || data[1] != 0) {
        why = "the command does not start with 00 00";
        return std::nullopt;
    }
    auto folder = takeName(data, offset);
    auto name = folder ? takeName(data, offset) : std::nullopt;
    if (!name) {
        why = "folder and name are not two terminated texts of up to 255 bytes";
        return std::nullopt;
    }
    if (data.size() - offset < 4) {
        why = "the data length is missing";
        return std::nullopt;
    }
    std::size_t declared = std::size_t(data[offset]) | std::size_t(data[offset + 1]) << 8 |
                           std::size_t(data[offset + 2]) << 16 | std::size_t(data[offset + 3]) << 24;
    offset += 4;
    View content = data.subspan(offset);
    // Bytes beyond the declared length are rejected just as missing bytes are.
    if (declared != content.size()) {
        why = "declared " + std::to_string(declared) + " data bytes, carries " + std::to_string(content.size());
        return std::nullopt;
    }
    return FileWrite{{std::move(*folder), std::move(*name)}, content};
}

std::optional<DisplayFileStore::FileName> DisplayFileStore::parseRead(View data)
{
    std::size_t offset = 3;
    if (data.size() < offset || data[0] != 0 || data[1] != 0 || data[2] != 0)
        return std::nullopt;
    auto folder = takeName(data, offset);
    auto name = folder ? takeName(data, offset) : std::nullopt;
    // A read must end right after the second terminator; any extra byte makes it malformed.
    if (!name || offset != data.size())
        return std::nullopt;
    return FileName{std::move(*folder), std::move(*name)};
}

bool DisplayFileStore::store(const FileWrite &write, std::string &why)
{
    // The user data file skips the size and count checks below.
    if (isUserData(write.file)) {
        userData_ = deviceFile(write.content);
        return true;
    }
    const std::string path = write.file.path();
    // others sums the new content and every other file except the one being replaced. Example:
    // with a limit of 1000 and files A of 400 and B of 300, writing 500 bytes to B gives 900 and
    // is stored, while writing 700 gives 1100 and is refused. A new path is also refused once
    // kOtherFiles files are held; replacing an existing one is not.
    std::size_t others = write.content.size();
    for (const auto &[otherPath, other] : otherFiles_)
        others += otherPath == path ? 0 : other.data->size();
    if (others > fileLimit_ || (!otherFiles_.count(path) && otherFiles_.size() == kOtherFiles)) {
        why = "no room for " + path;
        return false;
    }
    otherFiles_[path] = deviceFile(write.content);
    return true;
}

bool DisplayFileStore::startRead(const FileName &file, Bytes &out)
{
    std::shared_ptr<const Bytes> content;
    if (isUserData(file)) {
        content = userData_.data;
    } else if (auto it = otherFiles_.find(file.path()); it != otherFiles_.end()) {
        content = it->second.data;
    } else {
        return false;
    }
    transfer_ = Transfer{std::move(content)};
    sendNextBlock(out);
    return true;
}

void DisplayFileStore::sendNextBlock(Bytes &out)
{
    Transfer &t = *transfer_;
    // n is 0 for an empty file, which still gets one block, marked last. Example: 1000 bytes with
    // a blockSize of 256 go out as 256, 256, 256 and 232, and only the fourth is marked last.
    std::size_t n = std::min(blockSize_, t.data->size() - t.sent);
    t.lastSent = t.sent + n == t.data->size();
    std::size_t head = out.size();
    out.insert(out.end(), std::begin(kReadBlockHead), std::end(kReadBlockHead));
    if (badFirstBlockHeader_ && t.blocks == 0)
        out[head + 2] = 0x31;
    out.push_back(t.lastSent ? kLastBlock : kMoreBlocks);
    // The data length goes out as two little-endian bytes; create limits blockSize to
    // kMaxReplyBlockSize.
    out.push_back(std::uint8_t(n));
    out.push_back(std::uint8_t(n >> 8));
    auto from = t.data->begin() + static_cast<std::ptrdiff_t>(t.sent);
    out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(n));
    t.sent += n;
    ++t.blocks;
}

} // namespace qvr::sim
