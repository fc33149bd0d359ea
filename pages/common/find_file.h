// Walks a folder's entries, and with recursion the entries of its subfolders, one step at a time.
// Entries of each folder come in name order; "." and ".." never. Symbolic links are entries, never
// entered, so a link to a parent folder cannot make the walk endless.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace qvr::pages {

struct FoundEntry {
    std::filesystem::path path; // the folder walked, joined with the entry's name
    bool isFolder = false;
};

class CFindFile {
public:
    enum Step : int {
        kEntry = 0,        // an entry (a folder too, without recursion)
        kEnteredFolder = 1, // with recursion: the entry is a folder, its entries follow
        kLeftFolder = 2,   // with recursion: the entry's folder has no more entries
        kNoOutput = 3,     // no place for the entry was given
        kNoMore = 4,
    };

    /* Starts at the folder; false when it cannot be read. */
    bool Start(const std::filesystem::path &folder, bool recursive);
    /* The next step; out receives the entry (the folder entered or left for steps 1 and 2). */
    int Next(FoundEntry *out);

private:
    struct Level {
        std::filesystem::path folder;
        std::vector<FoundEntry> entries;
        std::size_t next = 0;
    };
    static bool readLevel(const std::filesystem::path &folder, Level &level);

    bool recursive_ = false;
    std::vector<Level> levels_;
};

} // namespace qvr::pages
