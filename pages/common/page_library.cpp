/*
 * Loads a page library by bare file name, from the given folder or the program folder, and takes
 * the page object its Initalize export returns. The handle and the page pointer are cleared
 * together, so page() is null whenever no library is held.
 */
#include "pages/common/page_library.h"

#include "platform/folders.h"

#include <dlfcn.h>

namespace qvr::pages {

PageLibrary::~PageLibrary() { Unload(); }

bool PageLibrary::Load(std::string_view fileName, const std::filesystem::path &folder)
{
    // Any library already held is released first, so a failed Load leaves the object empty rather
    // than keeping the old page.
    Unload();
    if (fileName.empty() || fileName.find('/') != std::string_view::npos || fileName == "." || fileName == "..") {
        error_ = "not a bare file name";
        return false;
    }
    const std::filesystem::path path = (folder.empty() ? platform::programDir() : folder) / std::string(fileName);
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char *why = dlerror();
        error_ = why ? why : "cannot load";
        return false;
    }
    auto initalize = reinterpret_cast<InitalizeFunction>(dlsym(handle_, kInitalizeExport));
    page_ = initalize ? initalize() : nullptr;
    if (!page_) {
        error_ = initalize ? "no page object" : "no Initalize export";
        // Closing the handle here means a library without a usable page is not kept open.
        Unload();
        return false;
    }
    error_.clear();
    return true;
}

void PageLibrary::Unload()
{
    page_ = nullptr;
    if (handle_)
        dlclose(handle_);
    handle_ = nullptr;
}

} // namespace qvr::pages
