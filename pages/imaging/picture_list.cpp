/*
 * Keeps one page's entries and its work folder, deletes an entry's files whenever the entry goes,
 * and totals the registered bytes for the memory checks. The folder opens on the first startEntry,
 * and the destructor clears every entry's files and then the folder if it is empty.
 */
#include "pages/imaging/picture_list.h"

#include <utility>

#include "pages/imaging/image_prepare.h"
#include "pages/imaging/model_limits.h"

namespace qvr::imaging {

namespace {

// Work copy names differ by their millisecond; this many later milliseconds are tried.
constexpr int kStampAttempts = 1000;

} // namespace

PictureList::~PictureList()
{
    clear();
}

PrepareResult PictureList::openFolder()
{
    if (folder_.isOpen())
        return PrepareResult::Ok;
    return folder_.open(folderPath_);
}

std::int64_t PictureList::pageBytes() const
{
    return totalFileSize(entries_);
}

std::int64_t PictureList::bytesBeside(std::size_t index) const
{
    // Example: with 300 other bytes, a page total of 500 and an entry of 200 at index, the result
    // is 600. Past the end nothing is subtracted.
    const std::int64_t own = index < entries_.size() ? entries_[index].fileSize : 0;
    return otherBytes_ + pageBytes() - own;
}

PrepareResult PictureList::startEntry(const std::u16string &sourcePath, std::chrono::system_clock::time_point now,
                                      ImageEntry &entry)
{
    // Setting NameTaken starts the loop once the folder is open; a failed open skips the loop and
    // is returned as it is.
    PrepareResult result = openFolder();
    if (result == PrepareResult::Ok)
        result = PrepareResult::NameTaken;
    for (int attempt = 0; attempt < kStampAttempts && result == PrepareResult::NameTaken; ++attempt) {
        entry = ImageEntry{};
        result = makeWorkCopy(folder_, sourcePath, workStamp(now + std::chrono::milliseconds(attempt)), entry);
    }
    // After any failure the entry is blank again, so no partly set paths from an earlier attempt
    // remain.
    if (result != PrepareResult::Ok)
        entry = ImageEntry{};
    return result;
}

void PictureList::discard(const ImageEntry &entry)
{
    deletePictureFiles(folder_, entry);
}

void PictureList::remove(std::size_t index)
{
    if (index >= entries_.size())
        return;
    deletePictureFiles(folder_, entries_[index]);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
}

bool PictureList::moveUp(std::size_t index)
{
    if (index == 0 || index >= entries_.size())
        return false;
    std::swap(entries_[index - 1], entries_[index]);
    return true;
}

void PictureList::clear()
{
    for (const ImageEntry &entry : entries_)
        deletePictureFiles(folder_, entry);
    entries_.clear();
    if (folder_.isOpen())
        folder_.removeIfEmpty();
}

} // namespace qvr::imaging
