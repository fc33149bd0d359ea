/*
 * Reads a menu item file into a settings record and one CMenuItem per entry section, then shapes
 * the visible entry list. PruneGroups drops groups with no page below them, AssignLevels sets
 * nesting depths, and EmphasizeAncestors toggles bold on the current entry's parents. All three
 * work on one vector of non-owning entry pointers in file order and find parents by id, so they
 * expect parents to stand before their children. An entry only forwards its calls to the page it
 * was given; pages come from libraries that PageLibraryKeeper keeps loaded.
 */
#include "app/mainframe/menu_item.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace qvr::mainframe {

namespace {

constexpr char kSettings[] = "SETTINGS";
constexpr char kEntryMark[] = "MENUITEM_";

/* A colour from three keys as 0x00BBGGRR, each part taken as its low byte; the fallback when all
 * three keys are missing (they then add up to -3). */
std::uint32_t readColor(const platform::ProfileFile &file, const std::string &section, const std::string &prefix,
                        int missing, std::uint32_t fallback)
{
    const int r = file.integer(section, prefix + "_R", missing);
    const int g = file.integer(section, prefix + "_G", missing);
    const int b = file.integer(section, prefix + "_B", missing);
    // The fallback applies only when missing is -1; callers passing 0 get black for absent keys.
    // Example: R=255, G=128, B=0 gives 0x000080FF.
    if (missing == -1 && r + g + b == -3)
        return fallback;
    return (static_cast<std::uint32_t>(r) & 0xFF) | (static_cast<std::uint32_t>(g) & 0xFF) << 8 |
           (static_cast<std::uint32_t>(b) & 0xFF) << 16;
}

/* The first entry after index whose parent is the entry at index; -1 when none. */
int firstChild(const std::vector<CMenuItem *> &visible, std::size_t index)
{
    for (std::size_t i = index + 1; i < visible.size(); ++i)
        if (visible[i]->parentId() == visible[index]->id())
            return static_cast<int>(i);
    return -1;
}

// Follows the chain of first children one link at a time and is true once a selectable entry is
// reached; a page among later siblings of a step does not count.
bool leadsToPage(const std::vector<CMenuItem *> &visible, std::size_t group)
{
    // Children stand after their parents, so the walk moves forward and ends.
    for (int child = firstChild(visible, group); child >= 0; child = firstChild(visible, child)) {
        if (visible[child]->selectable())
            return true;
    }
    return false;
}

} // namespace

MenuSettings ReadMenuSettings(const platform::ProfileFile &file)
{
    MenuSettings s;
    // Level 0 reads LEVEL1_INDENT and level 4 reads LEVEL5_INDENT; each absent key keeps 6.
    for (int level = 0; level < 5; ++level)
        s.levelIndent[level] = file.integer(kSettings, "LEVEL" + std::to_string(level + 1) + "_INDENT", 6);
    s.itemHeight = file.integer(kSettings, "MENU_ITEM_HEIGHT", -1);
    s.itemWidth = file.integer(kSettings, "MENU_ITEM_WIDTH", -1);
    s.backgroundPicture = file.string(kSettings, "BACKGROUND_BITMAP", "");
    s.fontSize = file.integer(kSettings, "FONT_SIZE", -1);
    s.fontColor = readColor(file, kSettings, "FONT_COLOR", 0, 0);
    s.selectFontColor = readColor(file, kSettings, "SELECT_FONT_COLOR", 0, 0);
    return s;
}

std::vector<std::string> MenuEntrySections(const platform::ProfileFile &file)
{
    std::vector<std::string> sections;
    // The mark may stand anywhere in the section name, not only at its start.
    for (const std::string &name : file.sectionNames())
        if (name.find(kEntryMark) != std::string::npos)
            sections.push_back(name);
    return sections;
}

CMenuItem::CMenuItem(const platform::ProfileFile &file, const std::string &section, const MenuSettings &settings)
    : libraryName_(file.string(section, "USE_DLL_NAME", "")), id_(file.integer(section, "ITEMID", 0)),
      selectable_(file.integer(section, "SELECTING", 0) == 1), parentId_(file.integer(section, "PARENTITEMID", 0)),
      bold_(file.integer(section, "FONT_BOLD", 0) == 1), fontSize_(file.integer(section, "FONT_SIZE", 0)),
      textColor_(readColor(file, section, "FONT_COLOR", -1, settings.fontColor)),
      selectedTextColor_(readColor(file, section, "SELECT_FONT_COLOR", -1, settings.selectFontColor)),
      label_(file.integer(section, "IS_LABEL", 0) == 1)
{
    // STRING is read as text first to tell an absent key from one set to 0; when it is absent,
    // textNumber_ keeps -1.
    const std::string number = file.string(section, "STRING", "");
    if (!number.empty())
        textNumber_ = file.integer(section, "STRING", 0);
}

bool CMenuItem::IsUsable()
{
    // An entry naming a library counts only once setPage gave it a page; one without a library
    // needs a non-zero id or parent id.
    if (!libraryName_.empty())
        return page_ != nullptr;
    return id_ != 0 || parentId_ != 0;
}

int CMenuItem::QueryPage(int what, void *out)
{
    return page_ ? page_->QueryInfo(static_cast<unsigned>(what), out) : -1;
}

QWidget *CMenuItem::GetItemPageWnd() { return page_ ? page_->GetPageWnd() : nullptr; }

int CMenuItem::ChangePageState(int request) { return page_ ? page_->ChangePageState(request) : -1; }

std::u16string CMenuItem::MenuText()
{
    if (!page_)
        return {};
    // The buffer starts zeroed and its last unit is forced to zero, so the copy into the string
    // stops inside the buffer even when the page fills it.
    char16_t buffer[pages::kTitleBufferUnits] = {};
    page_->GetMenuTitle(buffer);
    buffer[pages::kTitleBufferUnits - 1] = u'\0';
    return buffer;
}

std::vector<CMenuItem *> PruneGroups(std::vector<CMenuItem *> &visible)
{
    std::vector<CMenuItem *> removed;
    for (std::size_t i = 0; i < visible.size();) {
        if (visible[i]->isGroup() && !leadsToPage(visible, i)) {
            removed.push_back(visible[i]);
            // i is not advanced after an erase, so the entry that moved into slot i is checked
            // next.
            visible.erase(visible.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    return removed;
}

void AssignLevels(const std::vector<CMenuItem *> &visible)
{
    // One forward pass reads each parent's level as it stands at that moment. Example: ids 1
    // (parent 0), 2 (parent 1) and 3 (parent 2) get levels 0, 1 and 2. A missing parent, or an
    // entry naming itself as parent, gives 0.
    for (CMenuItem *entry : visible) {
        int level = 0;
        if (entry->parentId() != 0) {
            auto parent = std::find_if(visible.begin(), visible.end(),
                                       [entry](const CMenuItem *e) { return e->id() == entry->parentId(); });
            level = parent != visible.end() && *parent != entry ? (*parent)->level() + 1 : 0;
        }
        entry->setLevel(level);
    }
}

void EmphasizeAncestors(const std::vector<CMenuItem *> &visible, const CMenuItem *entry, bool emphasize)
{
    // seen starts with the entry itself, so a cycle back to it also stops. A null entry gives
    // parent id 0 and no walk.
    std::vector<const CMenuItem *> seen{entry};
    for (int parentId = entry ? entry->parentId() : 0; parentId != 0 && seen.size() <= visible.size();) {
        auto parent = std::find_if(visible.begin(), visible.end(), [parentId](const CMenuItem *e) { return e->id() == parentId; });
        if (parent == visible.end() || std::find(seen.begin(), seen.end(), *parent) != seen.end())
            return;
        seen.push_back(*parent);
        // Only a change of state touches the size, so repeated calls with the same flag do not
        // keep growing it: size 9 becomes 10 when emphasized and 9 again when not.
        if ((*parent)->bold() != emphasize) {
            (*parent)->setBold(emphasize);
            // An entry without its own size (0) keeps the tree font's; one point up from 0 would be
            // an unreadable one-point font.
            if ((*parent)->fontSize() > 0)
                (*parent)->setFontSize((*parent)->fontSize() + (emphasize ? 1 : -1));
        }
        parentId = (*parent)->parentId();
    }
}

pages::IPluginMenu *PageLibraryKeeper::Load(const std::string &fileName, const std::filesystem::path &folder)
{
    // Held for the whole process on purpose (see the class comment); never destroyed.
    static auto *libraries = new std::vector<std::unique_ptr<pages::PageLibrary>>;
    static std::mutex mutex;
    // Loaded outside the lock; on failure the unique_ptr unloads the library as it leaves scope.
    auto library = std::make_unique<pages::PageLibrary>();
    if (!library->Load(fileName, folder))
        return nullptr;
    // Taken before the move; moving the unique_ptr leaves the library object in place, so the page
    // pointer stays valid.
    pages::IPluginMenu *page = library->page();
    std::lock_guard<std::mutex> lock(mutex);
    libraries->push_back(std::move(library));
    return page;
}

} // namespace qvr::mainframe
