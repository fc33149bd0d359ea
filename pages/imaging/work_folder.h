// The private folder in which a page keeps the copies of its pictures. The folder belongs to the
// user alone (mode 0700); every file in it is created exclusively and never through a symbolic
// link, and every file it names must lie directly inside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pages/imaging/prepare_result.h"

namespace qvr::imaging {

/* The largest file the folder copies or reads. */
inline constexpr std::uintmax_t kMaxPictureFileBytes = 64u * 1024u * 1024u;

/* Receives a file's bytes piece by piece as they are made; false stops the writing. */
using ByteSink = std::function<bool(const std::uint8_t *data, std::size_t length)>;
/* Makes a file's bytes into a sink; false when they cannot be made or the sink refused them. */
using FileContent = std::function<bool(const ByteSink &sink)>;

/* A per-user default for a page's work folder: a folder of this user's own in the runtime
 * folder, followed by pageFolder. */
std::filesystem::path defaultWorkFolder(std::string_view pageFolder);

class WorkFolder {
public:
    WorkFolder() = default;
    ~WorkFolder();
    WorkFolder(const WorkFolder &) = delete;
    WorkFolder &operator=(const WorkFolder &) = delete;
    WorkFolder(WorkFolder &&other) noexcept;
    WorkFolder &operator=(WorkFolder &&other) noexcept;

    /* Creates the folder (missing parents owner-only) or accepts an existing one that is a real
     * folder owned by this user; its mode is set to 0700. WorkFolderUnusable otherwise. */
    PrepareResult open(const std::filesystem::path &dir);
    bool isOpen() const { return fd_ >= 0; }
    const std::filesystem::path &path() const { return path_; }

    /* The path of a file name in the folder. */
    std::filesystem::path pathOf(std::string_view name) const { return path_ / name; }
    /* The file name of a path directly inside the folder; empty for any other path. */
    std::string nameOf(const std::filesystem::path &file) const;

    /* Copies a file from anywhere into a new file of the folder: NameTaken when the name exists,
     * Unreadable when the source cannot be read as a regular file, SourceTooLarge above
     * kMaxPictureFileBytes. */
    PrepareResult copyIn(const std::filesystem::path &source, std::string_view name);
    /* A new file name with the content of a file of the folder (never a link): a second link to
     * the same file where the file system allows, since no file of the folder is ever written in
     * place, else a copy. NameTaken when the new name exists, Unreadable when from is no regular
     * file. */
    PrepareResult duplicate(std::string_view from, std::string_view name);
    /* Writes bytes into a new file; NameTaken when the name exists. A file whose content cannot
     * be made is removed again (WorkFolderUnusable). */
    PrepareResult create(std::string_view name, const std::vector<std::uint8_t> &bytes);
    PrepareResult create(std::string_view name, const FileContent &content);
    /* Writes bytes to the name through a fresh file renamed over it, so a link at the name is
     * replaced rather than followed; the name is left as it was when the content cannot be made. */
    PrepareResult replace(std::string_view name, const std::vector<std::uint8_t> &bytes);
    PrepareResult replace(std::string_view name, const FileContent &content);
    /* Reads a file of the folder (never through a link), at most maxBytes. */
    PrepareResult read(std::string_view name, std::uintmax_t maxBytes, std::vector<std::uint8_t> &bytes) const;
    /* Removes a file of the folder; true when it is gone. */
    bool remove(std::string_view name);
    /* Removes the folder itself when it is empty and closes it. */
    bool removeIfEmpty();
    void close();

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

/* Reads a file anywhere (following links, as a chosen file may be one), at most maxBytes; only
 * regular files are read. */
PrepareResult readFileBounded(const std::filesystem::path &file, std::uintmax_t maxBytes,
                              std::vector<std::uint8_t> &bytes);

} // namespace qvr::imaging
