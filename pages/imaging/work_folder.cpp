/*
 * Keeps a page's picture copies in one owner-only folder, held open as a directory descriptor, so
 * that after open every file call works relative to that descriptor through the *at functions.
 * open must succeed first; until then, and after close, every other member gives
 * WorkFolderUnusable or false. New files come only from create, which opens exclusively and
 * removes a file whose content failed; copyIn, duplicate and replace all end in create, and
 * replace renames its fresh file over the target. Every read goes through readOpenFile, which
 * bounds the size both by fstat and while reading.
 */
#include "pages/imaging/work_folder.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/folders.h"

namespace fs = std::filesystem;

namespace qvr::imaging {

namespace {

constexpr std::size_t kCopyChunk = 64 * 1024;

// Refuses names that are not a single entry of the folder: empty, "." or "..", any slash, or an
// embedded NUL, which would cut the C string handed to openat short. For example "a/b" gives
// false.
bool validName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

/* A folder that holds our work folder must not let another user swap its entries: it belongs to
 * us or to root, and is writable by others only with the sticky bit. */
bool safeParent(const fs::path &dir)
{
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    if (info.st_uid != ::geteuid() && info.st_uid != 0)
        return false;
    // A parent of mode 01777 passes through the sticky bit, 0775 fails and 0755 passes.
    return (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (info.st_mode & S_ISVTX) != 0;
}

// write may take fewer bytes than asked, so the loop goes on until all are written; EINTR retries,
// and a return of 0 counts as failure so the loop cannot spin forever.
bool writeAll(int fd, const std::uint8_t *data, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

/* Reads an open regular file whole, refusing one above maxBytes (also one that grows past it). */
PrepareResult readOpenFile(int fd, std::uintmax_t maxBytes, std::vector<std::uint8_t> &bytes)
{
    bytes.clear();
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return PrepareResult::Unreadable;
    // The fstat size is only a first check; the running total below also catches a file that grows
    // after fstat.
    if (static_cast<std::uintmax_t>(info.st_size) > maxBytes)
        return PrepareResult::SourceTooLarge;
    // The reservation follows the fstat size, which has already passed the maxBytes check.
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::array<std::uint8_t, kCopyChunk> chunk{};
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            bytes.clear();
            return PrepareResult::Unreadable;
        }
        if (n == 0)
            return PrepareResult::Ok;
        // With maxBytes of 64 MiB, a file reported at 10 MiB that keeps growing is refused once
        // the total would pass 64 MiB, and nothing is returned.
        if (bytes.size() + static_cast<std::size_t>(n) > maxBytes) {
            bytes.clear();
            return PrepareResult::SourceTooLarge;
        }
        bytes.insert(bytes.end(), chunk.data(), chunk.data() + n);
    }
}

/* Opens a file for reading without blocking on a FIFO; O_NOFOLLOW when links are refused. */
int openForReading(int dirFd, const char *name, bool followLinks)
{
    // O_NONBLOCK keeps the open of a FIFO from hanging; readOpenFile then refuses anything that is
    // not a regular file.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    if (!followLinks)
        flags |= O_NOFOLLOW;
    return ::openat(dirFd, name, flags);
}

/* The content of a file that is a whole byte vector. */
FileContent wholeBytes(const std::vector<std::uint8_t> &bytes)
{
    // The lambda holds a reference to bytes, so the FileContent may be used only while the vector
    // lives; create and replace call it at once.
    return [&bytes](const ByteSink &sink) { return sink(bytes.data(), bytes.size()); };
}

} // namespace

fs::path defaultWorkFolder(std::string_view pageFolder)
{
    // The effective uid in the name keeps users who share the runtime folder apart: uid 1000 with
    // page "ImageReg" gives runtimeDir()/qvr-pictures-1000/ImageReg.
    return platform::runtimeDir() / ("qvr-pictures-" + std::to_string(::geteuid())) / pageFolder;
}

WorkFolder::~WorkFolder()
{
    close();
}

// The moved-from object keeps fd -1, so its destructor closes nothing.
WorkFolder::WorkFolder(WorkFolder &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_))
{
}

WorkFolder &WorkFolder::operator=(WorkFolder &&other) noexcept
{
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

void WorkFolder::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

PrepareResult WorkFolder::open(const fs::path &dir)
{
    // Any earlier descriptor and path are dropped first, so a failed open leaves the object
    // closed.
    close();
    path_.clear();
    fs::path folder = dir.lexically_normal();
    // "/run/x/ImageReg/" normalizes to a path with an empty file name; its parent_path is
    // "/run/x/ImageReg".
    if (!folder.has_filename())
        folder = folder.parent_path(); // a trailing separator names the same folder
    // An empty path or the root has no folder name to create, so it is refused.
    if (folder.empty() || !folder.has_filename())
        return PrepareResult::WorkFolderUnusable;
    // A bare name such as "ImageReg" has an empty parent and is checked against the current
    // folder.
    const fs::path parent = folder.parent_path().empty() ? fs::path(".") : folder.parent_path();
    if (!platform::ensureDir(parent, true) || !safeParent(parent))
        return PrepareResult::WorkFolderUnusable;
    // EEXIST is accepted here because the existing entry is checked below through its descriptor.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return PrepareResult::WorkFolderUnusable;
    // O_NOFOLLOW: a link planted at the folder's name is refused, not followed.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return PrepareResult::WorkFolderUnusable;
    struct stat info {};
    // The checks run on the opened descriptor, so they apply to the folder actually opened. The
    // owner must be the effective user, and any mode other than exactly 0700 (set-id and sticky
    // bits included, by the 07777 mask) is corrected with fchmod; if that fails, the open fails.
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)) {
        ::close(fd);
        return PrepareResult::WorkFolderUnusable;
    }
    fd_ = fd;
    path_ = folder;
    return PrepareResult::Ok;
}

std::string WorkFolder::nameOf(const fs::path &file) const
{
    // The parent is compared literally with path_, so a file in a subfolder, or one whose path is
    // spelled differently (for example with ".."), gives an empty name.
    if (fd_ < 0 || file.parent_path() != path_)
        return {};
    std::string name = file.filename().string();
    return validName(name) ? name : std::string();
}

PrepareResult WorkFolder::copyIn(const fs::path &source, std::string_view name)
{
    if (fd_ < 0 || !validName(name))
        return PrepareResult::WorkFolderUnusable;
    // The chosen source is followed through links, but readOpenFile still accepts only a regular
    // file.
    const int in = openForReading(AT_FDCWD, source.c_str(), true);
    if (in < 0)
        return PrepareResult::Unreadable;
    std::vector<std::uint8_t> bytes;
    const PrepareResult read = readOpenFile(in, kMaxPictureFileBytes, bytes);
    ::close(in);
    // A failed read's result is passed through unchanged; create gives NameTaken when the name
    // exists.
    return read == PrepareResult::Ok ? create(name, bytes) : read;
}

PrepareResult WorkFolder::duplicate(std::string_view from, std::string_view name)
{
    if (fd_ < 0 || !validName(from) || !validName(name))
        return PrepareResult::WorkFolderUnusable;
    const std::string source(from);
    const std::string file(name);
    struct stat info {};
    // The entry itself is examined, so a link at from gives Unreadable.
    if (::fstatat(fd_, source.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return PrepareResult::Unreadable;
    // Without AT_SYMLINK_FOLLOW a link is never followed; the check above keeps links out.
    if (::linkat(fd_, source.c_str(), fd_, file.c_str(), 0) == 0)
        return PrepareResult::Ok;
    // Any other linkat failure falls back to reading the file and writing a copy.
    if (errno == EEXIST)
        return PrepareResult::NameTaken;
    std::vector<std::uint8_t> bytes;
    // this-> is needed because inside its own initializer the name read refers to the local being
    // declared.
    const PrepareResult read = this->read(from, kMaxPictureFileBytes, bytes);
    return read == PrepareResult::Ok ? create(name, bytes) : read;
}

PrepareResult WorkFolder::create(std::string_view name, const std::vector<std::uint8_t> &bytes)
{
    return create(name, wholeBytes(bytes));
}

PrepareResult WorkFolder::create(std::string_view name, const FileContent &content)
{
    if (fd_ < 0 || !validName(name))
        return PrepareResult::WorkFolderUnusable;
    const std::string file(name);
    // O_EXCL fails on any existing entry, a dangling link included; O_NOFOLLOW says so twice.
    const int out = ::openat(fd_, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0)
        return errno == EEXIST ? PrepareResult::NameTaken : PrepareResult::WorkFolderUnusable;
    const bool written =
        content([out](const std::uint8_t *data, std::size_t length) { return writeAll(out, data, length); });
    // close is checked too, since a write error can show up only there; a failed file is unlinked
    // so no partial file stays under the name.
    if (::close(out) != 0 || !written) {
        ::unlinkat(fd_, file.c_str(), 0);
        return PrepareResult::WorkFolderUnusable;
    }
    return PrepareResult::Ok;
}

PrepareResult WorkFolder::replace(std::string_view name, const std::vector<std::uint8_t> &bytes)
{
    return replace(name, wholeBytes(bytes));
}

PrepareResult WorkFolder::replace(std::string_view name, const FileContent &content)
{
    if (fd_ < 0 || !validName(name))
        return PrepareResult::WorkFolderUnusable;
    // The counter is shared by every WorkFolder and is atomic, so concurrent calls get distinct
    // numbers; the pid keeps processes apart.
    static std::atomic<unsigned> counter{0};
    // Up to 16 temporary names are tried while they are taken, then WorkFolderUnusable is
    // returned.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string temp = ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        const PrepareResult made = create(temp, content);
        if (made == PrepareResult::NameTaken)
            continue;
        if (made != PrepareResult::Ok)
            return made;
        const std::string file(name);
        // renameat swaps the target in one step within the folder; a link at the name is replaced,
        // not written through.
        if (::renameat(fd_, temp.c_str(), fd_, file.c_str()) != 0) {
            ::unlinkat(fd_, temp.c_str(), 0);
            return PrepareResult::WorkFolderUnusable;
        }
        return PrepareResult::Ok;
    }
    return PrepareResult::WorkFolderUnusable;
}

PrepareResult WorkFolder::read(std::string_view name, std::uintmax_t maxBytes, std::vector<std::uint8_t> &bytes) const
{
    bytes.clear();
    if (fd_ < 0 || !validName(name))
        return PrepareResult::WorkFolderUnusable;
    const std::string file(name);
    const int in = openForReading(fd_, file.c_str(), false);
    if (in < 0)
        return PrepareResult::Unreadable;
    const PrepareResult result = readOpenFile(in, maxBytes, bytes);
    ::close(in);
    return result;
}

bool WorkFolder::remove(std::string_view name)
{
    if (fd_ < 0 || !validName(name))
        return false;
    const std::string file(name);
    // ENOENT counts as success because the file is already gone.
    return ::unlinkat(fd_, file.c_str(), 0) == 0 || errno == ENOENT;
}

bool WorkFolder::removeIfEmpty()
{
    if (fd_ < 0)
        return false;
    // The folder is closed either way; rmdir fails on a folder that still holds files, and path_
    // is kept so the path stays known.
    close();
    return ::rmdir(path_.c_str()) == 0;
}

PrepareResult readFileBounded(const fs::path &file, std::uintmax_t maxBytes, std::vector<std::uint8_t> &bytes)
{
    bytes.clear();
    const int in = openForReading(AT_FDCWD, file.c_str(), true);
    if (in < 0)
        return PrepareResult::Unreadable;
    const PrepareResult result = readOpenFile(in, maxBytes, bytes);
    ::close(in);
    return result;
}

} // namespace qvr::imaging
