// The pictures one picture page holds, without its windows: the entries in list order, the work
// folder with their files, and the limits the display sets (picture memory shared by every picture
// page, and how many pictures the page's kind may hold). The page's batch steps read it from the
// save's worker while the user-interface thread waits, so it holds plain data only.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pages/imaging/image_entry.h"
#include "pages/imaging/prepare_result.h"
#include "pages/imaging/work_folder.h"

namespace qvr::imaging {

/* The picture memory a page assumes until the model information gives it. */
inline constexpr std::int64_t kDefaultMemoryLimit = 10485760;

class PictureList {
public:
    PictureList() = default;
    /* The files of every entry go, and the work folder when it is empty. */
    ~PictureList();
    PictureList(const PictureList &) = delete;
    PictureList &operator=(const PictureList &) = delete;

    const std::vector<ImageEntry> &entries() const { return entries_; }
    std::vector<ImageEntry> &entries() { return entries_; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    /* Where the work folder is made when the first picture needs it. */
    void setFolderPath(const std::filesystem::path &path) { folderPath_ = path; }
    /* The work folder, made (or checked again) when it is not open. */
    PrepareResult openFolder();
    WorkFolder &folder() { return folder_; }
    const WorkFolder &folder() const { return folder_; }

    std::int64_t memoryLimit() const { return memoryLimit_; }
    void setMemoryLimit(std::int64_t bytes) { memoryLimit_ = bytes; }
    /* The largest number of pictures; negative for no limit. */
    std::int32_t countLimit() const { return countLimit_; }
    void setCountLimit(std::int32_t count) { countLimit_ = count; }
    bool full() const { return countLimit_ >= 0 && entries_.size() >= static_cast<std::size_t>(countLimit_); }

    /* Bytes of this page's registered files, and of the other picture pages' (as last told). */
    std::int64_t pageBytes() const;
    std::int64_t otherBytes() const { return otherBytes_; }
    void setOtherBytes(std::int64_t bytes) { otherBytes_ = bytes; }
    /* Bytes of every picture of all pages but the entry at index (none for an index past the end). */
    std::int64_t bytesBeside(std::size_t index) const;
    /* Whether a new picture of that many bytes fits beside every picture of all pages. */
    bool fits(std::int64_t newBytes) const { return memoryLimit_ >= otherBytes_ + pageBytes() + newBytes; }

    /* A new entry for the chosen file: the work folder made, the work copy in it named from now
     * (a later millisecond while the name is taken), keepAspect on. */
    PrepareResult startEntry(const std::u16string &sourcePath, std::chrono::system_clock::time_point now,
                             ImageEntry &entry);
    /* The files of an entry that is not added. */
    void discard(const ImageEntry &entry);

    void append(ImageEntry entry) { entries_.push_back(std::move(entry)); }
    /* Removes the entry and its files. */
    void remove(std::size_t index);
    /* Swaps the entry at index with the one before it; false at the top or past the end. */
    bool moveUp(std::size_t index);
    /* Removes every entry with its files and the work folder when it is empty. */
    void clear();

private:
    std::vector<ImageEntry> entries_;
    std::filesystem::path folderPath_;
    WorkFolder folder_;
    std::int64_t memoryLimit_ = kDefaultMemoryLimit;
    std::int32_t countLimit_ = -1;
    std::int64_t otherBytes_ = 0;
};

} // namespace qvr::imaging
