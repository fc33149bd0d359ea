/*
 * Free functions over paths and text. They split a UTF-16 path into folder, base name and
 * extension, and test a file's first bytes against the PNG signature. They convert between UTF-16,
 * UTF-8 and filesystem paths through the platform converters, and write 64-bit integers as decimal
 * text.
 */
#include "pages/common/file_util.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/utf.h"

namespace qvr::pages {

namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

} // namespace

bool splitPath(std::u16string_view path, PathParts &parts)
{
    // Reset first, so a too-long part leaves every part empty.
    parts = {};
    const std::size_t slash = path.rfind(u'/');
    const std::size_t nameStart = slash == std::u16string_view::npos ? 0 : slash + 1;
    const std::u16string_view name = path.substr(nameStart);
    // Example: "/a/b.c.png" gives folder "/a/", base name "b.c" and extension ".png"; a name
    // without a dot is all base name, and ".rc" is all extension.
    const std::size_t dot = name.rfind(u'.');
    const std::u16string_view folder = path.substr(0, nameStart);
    const std::u16string_view baseName = name.substr(0, dot);
    const std::u16string_view extension = dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot);
    if (folder.size() > kMaxPathPartLength || baseName.size() > kMaxPathPartLength ||
        extension.size() > kMaxPathPartLength)
        return false;
    parts.folder = folder;
    parts.baseName = baseName;
    parts.extension = extension;
    return true;
}

bool hasPngSignature(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= kPngSignature.size() &&
           std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin());
}

bool isPngFile(const std::filesystem::path &file)
{
    // Non-blocking, so that a FIFO at the name cannot stall the caller; only regular files count.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    std::array<std::uint8_t, kPngSignature.size()> head{};
    std::size_t got = 0;
    struct stat info {};
    // Directories, FIFOs and devices read nothing, so got stays 0 and the signature test fails.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        while (got < head.size()) {
            const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
            // A read interrupted by a signal is retried, and a short read continues where it
            // stopped; end of file or an error keeps the bytes read so far.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    // Fewer than eight bytes read always fail the test.
    return hasPngSignature(std::span(head.data(), got));
}

std::u16string toUtf16(std::string_view text)
{
    return platform::utf8ToUtf16(text);
}

std::string toUtf8(std::u16string_view text)
{
    return platform::utf16ToUtf8(text);
}

std::filesystem::path toPath(std::u16string_view text)
{
    return std::filesystem::path(platform::utf16ToUtf8(text));
}

std::u16string fromPath(const std::filesystem::path &path)
{
    return platform::utf8ToUtf16(path.native());
}

std::string decimalText(std::int64_t value)
{
    std::array<char, 24> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    (void)error; // 24 characters hold every 64-bit value
    return std::string(buffer.data(), end);
}

std::u16string decimalText16(std::int64_t value)
{
    const std::string text = decimalText(value);
    // Each character is a digit or the minus sign, so widening each byte gives the same text in
    // UTF-16.
    return std::u16string(text.begin(), text.end());
}

} // namespace qvr::pages
