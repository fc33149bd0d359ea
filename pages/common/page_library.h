// Loading a page library: a bare file name from the program folder, its "Initalize" export called
// once. The library stays loaded as long as this object lives.
#pragma once

#include "pages/common/plugin_menu.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace qvr::pages {

class PageLibrary {
public:
    PageLibrary() = default;
    PageLibrary(const PageLibrary &) = delete;
    PageLibrary &operator=(const PageLibrary &) = delete;
    ~PageLibrary();

    /* Loads the library from the folder (the program folder when empty) and calls its export. A
     * name with a folder part, a missing export or a null page object fail; error() says why. */
    bool Load(std::string_view fileName, const std::filesystem::path &folder = {});
    /* Destroys nothing; unloads the library (its page object goes with it). */
    void Unload();

    IPluginMenu *page() const { return page_; }
    const std::string &error() const { return error_; }

private:
    void *handle_ = nullptr;
    IPluginMenu *page_ = nullptr;
    std::string error_;
};

} // namespace qvr::pages
