// CExpandMenuView: the menu tree on the left of the main window. It reads the menu item file, loads
// each entry's page library, keeps the entries that can be used, draws every row itself (background
// picture, state markers, group markers, each entry's font and colours) and switches pages when the
// operator selects an entry.
#pragma once

#include "app/mainframe/menu_item.h"
#include "app/mainframe/menu_pictures.h"
#include "app/shell/app_services.h"
#include "lang/lang_res_mgr.h"

#include <QTreeWidget>

#include <functional>
#include <memory>
#include <vector>

namespace qvr::mainframe {

class CMainFrame;

class CExpandMenuView : public QTreeWidget {
    Q_OBJECT
public:
    /* Menu item files of the launch modes (file mode reads the second). */
    static constexpr char kMenuFile[] = "MenuItem.dat";
    static constexpr char kFileModeMenuFile[] = "MenuItem_SaveFile.dat";

    /* Hands out the page of a library named by the menu item file (null when it cannot be used). */
    using PageLoader = std::function<pages::IPluginMenu *(const std::string &libraryName)>;

    CExpandMenuView(CMainFrame *frame, QWidget *parent = nullptr);
    ~CExpandMenuView() override;

    /* The first update: texts, the menu item file, pictures, entries, the tree, the first page.
     * False when the "MenuView" texts are missing (the main window is then asked to close). */
    bool Start();
    /* Where pages come from: the page libraries of the program folder unless replaced before Start. */
    void setPageLoader(PageLoader loader) { loader_ = std::move(loader); }

    const std::vector<CMenuItem *> &visibleEntries() const { return visible_; }
    MenuEntryList *entryList() { return &entryList_; }
    /* Loaded pages that answered "not supported": kept, not listed. */
    const std::vector<CMenuItem *> &hiddenEntries() const { return hidden_; }
    CMenuItem *currentEntry() const;
    const MenuSettings &settings() const { return settings_; }
    const MenuPictures &pictures() const { return pictures_; }

    /* Makes the visible entry at index current as the operator's selection would; false when the
     * switch was refused or the entry is not a page. */
    bool SelectEntry(int index);
    /* Asks the current page to leave (-5 refuses) or to show again; 0 without a current page. */
    int LeaveCurrentPage();
    int ShowCurrentPage();

    /* While a communication runs the view ignores selections and expansions. */
    void setBusy(bool busy) { busy_ = busy; }
    bool busy() const { return busy_; }
    int hoveredIndex() const { return hovered_; }
    int pressedIndex() const { return pressed_; }

protected:
    void focusInEvent(QFocusEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void createEntries(const platform::ProfileFile &file, const std::vector<std::string> &sections);
    void buildTree();
    void selectFirstPage();
    void onSelectionChanged();
    void selectNode(int index);
    int entryIndexAt(const QPoint &pos) const;
    int indexOf(const QTreeWidgetItem *item) const;
    QFont entryFont(const CMenuItem &entry) const;
    void onExpanded(QTreeWidgetItem *item);

    /* The background picture over the rectangle: at the bottom of the pane, the colour of its
     * top-left pixel above and to its right. */
    void paintBackground(QPainter *painter, const QRect &rect) const;

    friend class MenuRowDelegate;

    CMainFrame *frame_;
    PageLoader loader_ = [](const std::string &name) { return PageLibraryKeeper::Load(name); };
    std::vector<CMenuItem *> visible_;
    std::vector<CMenuItem *> hidden_;
    MenuEntryList entryList_;
    MenuPictures pictures_;
    int hovered_ = -1;
    int pressed_ = -1;
    int current_ = -1;
    lang::CLangResMgr texts_;
    QFont treeFont_;
    int launchMode_ = 0;
    MenuSettings settings_;
    bool busy_ = false;
    bool reverting_ = false;
};

} // namespace qvr::mainframe
