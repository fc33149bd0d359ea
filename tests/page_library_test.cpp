// Loading page libraries in a process without an application object: widgets cannot exist, so the
// export hands out no page and the load fails cleanly.
#include "pages/common/page_library.h"

#include <gtest/gtest.h>

namespace qvr::pages {
namespace {

TEST(PageLibraryWithoutApplication, TheExportGivesNoPage)
{
    PageLibrary library;
    EXPECT_FALSE(library.Load("libTestPage.so"));
    EXPECT_EQ(library.error(), "no page object");
    EXPECT_EQ(library.page(), nullptr);
}

TEST(PageLibraryWithoutApplication, ALibraryWithoutTheExportIsRefused)
{
    PageLibrary library;
    EXPECT_FALSE(library.Load("librkcccapi.so"));
    EXPECT_EQ(library.error(), "no Initalize export");
}

} // namespace
} // namespace qvr::pages
