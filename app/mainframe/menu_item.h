// One entry of the menu tree and the rules that shape the tree from a menu item file: the file's
// settings, its entries, the removal of empty groups, the nesting levels and the emphasis of the
// current entry's ancestors. Window-free; the menu view draws what these decide.
#pragma once

#include "pages/common/menu_entry.h"
#include "pages/common/page_library.h"
#include "pages/common/plugin_menu.h"
#include "platform/private_profile.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace qvr::mainframe {

/* The "SETTINGS" section of a menu item file. Colours are 0x00BBGGRR. */
struct MenuSettings {
    std::array<int, 5> levelIndent{6, 6, 6, 6, 6};
    int itemHeight = -1;
    int itemWidth = -1;
    std::string backgroundPicture;
    int fontSize = -1;
    std::uint32_t fontColor = 0;
    std::uint32_t selectFontColor = 0;
};

MenuSettings ReadMenuSettings(const platform::ProfileFile &file);
/* The entry sections: every section whose name contains "MENUITEM_", in file order. */
std::vector<std::string> MenuEntrySections(const platform::ProfileFile &file);

/* What the rest of the program, and the pages, see of an entry. */
using pages::IMenuItem;
/* The visible entry list that the main window hands out (host message 0x7EB). */
using pages::MenuEntryList;

class CMenuItem final : public IMenuItem {
public:
    /* An entry from its section; a colour left at -1 in all three parts takes the settings' colour. */
    CMenuItem(const platform::ProfileFile &file, const std::string &section, const MenuSettings &settings);

    bool IsPageLoaded() override { return page_ != nullptr; }
    bool IsUsable() override;
    int QueryPage(int what, void *out) override;
    QWidget *GetItemPageWnd() override;

    /* Asks the page to change state (leave, show, focus); -1 without a page. */
    int ChangePageState(int request);
    /* The page's own title, empty without a page. */
    std::u16string MenuText();

    const std::string &libraryName() const { return libraryName_; }
    int id() const { return id_; }
    int parentId() const { return parentId_; }
    bool selectable() const { return selectable_; }
    bool isLabel() const { return label_; }
    /* Neither a page nor a label: a group that opens its children. */
    bool isGroup() const { return !selectable_ && !label_; }
    bool bold() const { return bold_; }
    void setBold(bool bold) { bold_ = bold; }
    int fontSize() const { return fontSize_; }
    void setFontSize(int size) { fontSize_ = size; }
    int level() const { return level_; }
    void setLevel(int level) { level_ = level; }
    std::uint32_t textColor() const { return textColor_; }
    std::uint32_t selectedTextColor() const { return selectedTextColor_; }
    /* The number of the "MenuView" text to show; -1 for the page's own title. */
    int textNumber() const { return textNumber_; }
    const std::u16string &displayText() const { return displayText_; }
    void setDisplayText(std::u16string text) { displayText_ = std::move(text); }
    bool current() const { return current_; }
    void setCurrent(bool current) { current_ = current; }
    pages::IPluginMenu *page() const { return page_; }
    void setPage(pages::IPluginMenu *page) { page_ = page; }

private:
    std::string libraryName_;
    int id_ = 0;
    std::u16string displayText_;
    bool selectable_ = false;
    int parentId_ = 0;
    bool bold_ = false;
    int fontSize_ = 0;
    int level_ = 0;
    std::uint32_t textColor_ = 0;
    std::uint32_t selectedTextColor_ = 0;
    pages::IPluginMenu *page_ = nullptr;
    bool current_ = false;
    bool label_ = false;
    int textNumber_ = -1;
};

/* Removes every group whose first later child is not a page, nor (recursively) a group that stays;
 * returns the removed entries in their order. */
std::vector<CMenuItem *> PruneGroups(std::vector<CMenuItem *> &visible);
/* Level 0 for top-level entries; otherwise the level of the first entry with the parent's id, plus
 * one (an entry whose parent comes later counts its parent as level 0). */
void AssignLevels(const std::vector<CMenuItem *> &visible);
/* Walks from the entry up through its parents and makes each ancestor bold (one point larger when
 * it has its own size) or plain again (one point smaller). The walk visits each entry at most once, so parent-id cycles in
 * the file end it. */
void EmphasizeAncestors(const std::vector<CMenuItem *> &visible, const CMenuItem *entry, bool emphasize);

/* The page libraries the menu loaded. A library is never unloaded while the process runs: its page
 * may still own Qt objects (deferred deletions, cached metadata) after DestroyPage. */
class PageLibraryKeeper {
public:
    /* Loads a library by bare file name from the folder (the program folder when empty); the page,
     * or null when the library, its export or its page are missing. */
    static pages::IPluginMenu *Load(const std::string &fileName, const std::filesystem::path &folder = {});
};

} // namespace qvr::mainframe
