// One entry of the main window's menu as the pages see it: the list the main window hands out
// (host message 0x7EB) holds these, so a page can ask the other loaded pages for their data.
#pragma once

#include <vector>

class QWidget;

namespace qvr::pages {

class IMenuItem {
public:
    virtual ~IMenuItem() = default;
    virtual bool IsPageLoaded() = 0;
    /* With a library name: whether its page loaded; without one: unless both ids are 0. */
    virtual bool IsUsable() = 0;
    /* The page's QueryInfo; -1 without a page. */
    virtual int QueryPage(int what, void *out) = 0;
    virtual QWidget *GetItemPageWnd() = 0;
};

/* The visible entry list that the main window hands out. */
using MenuEntryList = std::vector<IMenuItem *>;

} // namespace qvr::pages
