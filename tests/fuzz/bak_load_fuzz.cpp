// Backup file loading: any file content is either refused or loads into a table whose every block
// reads back within the file; the version 1 reader never returns more than the file holds.
#include "app/backup_format/bak_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

using namespace qvr::archive;

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// Built once per process; the process id in the name keeps parallel fuzzer processes from writing
// to the same file.
const std::filesystem::path &scratchFile()
{
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("bak_load_fuzz." + std::to_string(::getpid()) + ".BAK");
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::filesystem::path &path = scratchFile();
    {
        // The stream is scoped so it closes, and its bytes reach the file, before Load opens the
        // path.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }

    CBakFileV2 file;
    const std::int32_t result = file.Load(path);
    if (result == kBakOk) {
        // A loaded table is never empty and its last entry carries group 0, while every block read
        // back below must have a nonzero group.
        require(!file.entries().empty() && file.entries().back().group == 0);
        std::size_t total = 0;
        // Blocks are read by index until the end-of-table code; their sizes summed can never
        // exceed the file's size.
        for (int index = 0;; ++index) {
            std::uint8_t group = 0, item = 0;
            Bytes block;
            const std::int32_t read = file.ReadBlockAt(index, group, item, block);
            if (read == kBakEndOfTable)
                break;
            require(read == kBakOk && group != 0);
            total += block.size();
        }
        require(total <= size);
    } else {
        // A refusal is a negative code and leaves the table empty.
        require(result < 0 && file.entries().empty());
    }

    SettingsFileV1 settings;
    if (readSettingsFileV1(path, settings) == kBakOk)
        require(settings.payload.size() + 256 == size && settings.modelName.size() <= 30);
    // Removed after each input so the next run starts from a new file.
    std::filesystem::remove(path);
    return 0;
}
