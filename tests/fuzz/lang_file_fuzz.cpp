// Language files: any bytes, UTF-8 or UTF-16LE, load without fault; every stored entry has a usable
// identifier and the lookups agree with the tables.
#include "lang/lang_res_mgr.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

using namespace qvr::lang;

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

/* A private folder for the language file, removed when the fuzzer exits. */
struct ScratchFolder {
    ScratchFolder()
        : path(std::filesystem::temp_directory_path() / ("lang_file_fuzz." + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(path);
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

const std::filesystem::path &folder()
{
    static const ScratchFolder scratch;
    return scratch.path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    {
        std::ofstream out(folder() / "0409.DAT", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    CLangResMgr mgr;
    require(mgr.OpenLanguageFile(folder(), 0x0411, 0x0409));
    require(mgr.language() == 0x0409);
    require(mgr.LoadSection("Screen"));

    std::u16string out;
    for (const auto &[id, entry] : mgr.strings()) {
        require(entry.id == id);
        require(mgr.FindText(TextTable::Strings, id, out) && out == entry.text);
    }
    for (const auto &[id, entry] : mgr.messages()) {
        require(entry.id == id);
        mgr.GetMessageLines(id, out);
        require(out.size() >= entry.text.size() + 2);
    }
    for (const auto &[id, item] : mgr.comboItems()) {
        require(item.id == id);
        require(mgr.GetComboText(id, item.value, out));
    }
    for (const auto &[id, column] : mgr.listColumns())
        require(column.id == id);
    return 0;
}
