/*
 * Walks folders with an explicit stack of levels, each holding one folder's sorted entries and the
 * index of the next. Start reads the top folder. Each Next call hands out one entry and pushes a
 * level when recursion meets a folder. When a level's entries run out, Next pops it and reports
 * leaving that folder.
 */
#include "pages/common/find_file.h"

#include <algorithm>
#include <system_error>

namespace qvr::pages {

bool CFindFile::readLevel(const std::filesystem::path &folder, Level &level)
{
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec)
        return false;
    level.folder = folder;
    level.entries.clear();
    level.next = 0;
    // An error while advancing ends the listing but keeps the entries read so far, and the folder
    // still counts as read.
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        // symlink_status does not follow links, so a link to a folder is recorded as a plain
        // entry.
        const std::filesystem::file_status status = it->symlink_status(ec);
        level.entries.push_back({it->path(), !ec && std::filesystem::is_directory(status)});
    }
    std::sort(level.entries.begin(), level.entries.end(),
              [](const FoundEntry &a, const FoundEntry &b) { return a.path.filename() < b.path.filename(); });
    return true;
}

bool CFindFile::Start(const std::filesystem::path &folder, bool recursive)
{
    recursive_ = recursive;
    levels_.clear();
    Level top;
    if (!readLevel(folder, top)) {
        return false;
    }
    levels_.push_back(std::move(top));
    return true;
}

int CFindFile::Next(FoundEntry *out)
{
    if (!out)
        return kNoOutput;
    while (!levels_.empty()) {
        Level &level = levels_.back();
        if (level.next == level.entries.size()) {
            const std::filesystem::path left = level.folder;
            levels_.pop_back();
            // The top folder's end is not reported as leaving; the walk simply ends with kNoMore.
            if (levels_.empty())
                break;
            *out = {left, true};
            return kLeftFolder;
        }
        const FoundEntry entry = level.entries[level.next++];
        *out = entry;
        if (recursive_ && entry.isFolder) {
            Level inner;
            // A folder that cannot be read is entered and left at once.
            if (!readLevel(entry.path, inner))
                inner.folder = entry.path;
            levels_.push_back(std::move(inner));
            return kEnteredFolder;
        }
        return kEntry;
    }
    return kNoMore;
}

} // namespace qvr::pages
