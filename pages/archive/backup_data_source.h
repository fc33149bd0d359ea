// A page's own settings for the backup file: what the page answers to the size query (32) and the
// fill query (33). The backup puts the data of every source that gives some into one settings block.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace qvr::archive {

struct BackupDataSource {
    /* Size of the page's backup data: 1 with size set, -1102 when the page takes no part, any
     * other result ends the backup with it. */
    std::function<int(std::uint32_t &size)> querySize;
    /* Fills out, exactly the size the query gave: 1, -1102 (the page takes no part after all) or
     * a failure that ends the backup. */
    std::function<int(std::span<std::uint8_t> out)> fill;
};

} // namespace qvr::archive
