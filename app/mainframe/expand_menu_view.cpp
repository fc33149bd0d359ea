/*
 * Builds and runs the main window's menu tree. Start loads the texts and the menu item file for
 * the launch mode and creates a CMenuItem per section. It sorts them into visible_ (listed) and
 * hidden_ (kept but unlisted), then builds tree items whose kEntryRole holds the index into
 * visible_. MenuRowDelegate and paintBackground draw each row from that index, and current_,
 * hovered_ and pressed_ pick its marker. Selections pass through onSelectionChanged to
 * SelectEntry, which negotiates leaving and activating with the pages; selectNode returns the tree
 * to current_ whenever a switch is refused or ignored.
 */
#include "app/mainframe/expand_menu_view.h"

#include "app/mainframe/main_frame.h"
#include "app/shell/app_info.h"
#include "app/shell/command_line.h"
#include "lang/lang_binding.h"
#include "lang/localize_manager.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>

namespace qvr::mainframe {

namespace {

constexpr char kTexts[] = "MenuView";
constexpr int kEntryRole = Qt::UserRole + 1;
/* Points added to the file's FONT_SIZE for the tree font. */
constexpr int kTreeFontExtra = 4;

// Unpacks a value with red in the low byte: 0x000000FF gives pure red, 0x00FF0000 pure blue.
QColor colorOf(std::uint32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

} // namespace

/* Draws every row: its slice of the background, the state marker at the level's indent, the group
 * marker and the text. */
class MenuRowDelegate : public QStyledItemDelegate {
public:
    explicit MenuRowDelegate(CExpandMenuView *view) : QStyledItemDelegate(view), view_(view) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Each row is as tall as its entry's own font plus 8, never below kMarkerHeight;
        // kEntryRole maps the model index back to visible_.
        const int row = index.data(kEntryRole).toInt();
        const QFontMetrics metrics(view_->entryFont(*view_->visible_[row]));
        return QSize(option.rect.width(), std::max(kMarkerHeight, metrics.height() + 8));
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const int row = index.data(kEntryRole).toInt();
        const CMenuItem &entry = *view_->visible_[row];
        const MenuPictures &pictures = view_->pictures_;
        // The row spans the whole viewport width, whatever the tree's own indentation.
        QRect rect(0, option.rect.top(), view_->viewport()->width(), option.rect.height());
        p->save();
        view_->paintBackground(p, rect);
        // The clamp keeps the read inside levelIndent's first five slots; deeper levels share the
        // level-4 indent.
        const int indent = view_->settings_.levelIndent[std::clamp(entry.level(), 0, 4)];
        const QImage *marker = nullptr;
        // Marker precedence is current, then pressed, then hovered, so the current row keeps its
        // marker while the pointer is over it.
        if (row == view_->current_)
            marker = &pictures.currentMarker;
        else if (row == view_->pressed_)
            marker = &pictures.pressedMarker;
        else if (row == view_->hovered_)
            marker = &pictures.hoverMarker;
        if (marker)
            p->drawImage(QRect(indent, rect.top(), rect.width() - indent - 2, rect.height()),
                         withTransparentKey(*marker, 1, 1));
        // The group marker sits 8 pixels after the indent. The text starts one and a half marker
        // widths further on: a 12-pixel marker moves it by 18.
        int textLeft = indent + 8;
        if (entry.isGroup()) {
            const QImage &group = view_->isExpanded(index) ? pictures.groupOpen : pictures.groupClosed;
            const QImage shown = withTransparentKey(group, 0, 0);
            p->drawImage(QPoint(textLeft, rect.top() + (rect.height() - shown.height()) / 2), shown);
            textLeft += shown.width() + shown.width() / 2;
        } else if (entry.level() == 0 && !entry.isLabel()) {
            // A page at the top level lines up with the groups' names.
            textLeft += pictures.groupClosed.width() + pictures.groupClosed.width() / 2;
        }
        p->setFont(view_->entryFont(entry));
        // Only the current row uses the entry's selected colour; hover and press change just the
        // marker.
        p->setPen(colorOf(row == view_->current_ ? entry.selectedTextColor() : entry.textColor()));
        const QRect textRect(textLeft, rect.top(), rect.right() - textLeft - 4, rect.height());
        // Text wider than the row is cut with an ellipsis, since each row holds a single line.
        p->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                    p->fontMetrics().elidedText(QString::fromStdU16String(entry.displayText()), Qt::ElideRight,
                                                textRect.width()));
        p->restore();
    }

private:
    CExpandMenuView *view_;
};

CExpandMenuView::CExpandMenuView(CMainFrame *frame, QWidget *parent) : QTreeWidget(parent), frame_(frame)
{
    // No root decoration and zero indentation, because the delegate draws its own indent and group
    // markers.
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setIndentation(0);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Mouse tracking makes mouseMoveEvent fire without a pressed button, which the hover marker
    // needs.
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setItemDelegate(new MenuRowDelegate(this));
    setAccessibleName(QStringLiteral("Menu"));
    connect(this, &QTreeWidget::itemSelectionChanged, this, &CExpandMenuView::onSelectionChanged);
    connect(this, &QTreeWidget::itemExpanded, this, &CExpandMenuView::onExpanded);
    // Collapsing only repaints, so the group marker switches back to its closed picture.
    connect(this, &QTreeWidget::itemCollapsed, this, [this] { viewport()->update(); });
}

CExpandMenuView::~CExpandMenuView()
{
    // The view owns every entry through the raw pointers in visible_ and hidden_. Each page is
    // destroyed before its entry is deleted. entryList_ only holds copies of those pointers, so it
    // is just cleared.
    for (std::vector<CMenuItem *> *list : {&visible_, &hidden_}) {
        for (CMenuItem *entry : *list) {
            if (entry->page())
                entry->page()->DestroyPage();
            delete entry;
        }
        list->clear();
    }
    entryList_.clear();
}

bool CExpandMenuView::Start()
{
    shell::IRequestApp *app = frame_->app();
    // Without the command-line service the mode stays 0; mode 2 selects kFileModeMenuFile below.
    if (auto *commandLine = shell::AppService<shell::ICommandLineInfo>(app, shell::kObjCommandLine))
        launchMode_ = commandLine->GetLaunchMode();
    auto *localizer = shell::AppService<lang::ILocalizeManager>(app, shell::kObjLocalize);
    // Missing texts end the start: the frame is closed through the event queue, so the close runs
    // after Start has returned.
    if (!localizer || !localizer->LoadTexts(kTexts, texts_)) {
        QMetaObject::invokeMethod(frame_, &QWidget::close, Qt::QueuedConnection);
        return false;
    }
    std::filesystem::path folder;
    // Without the app info or its folder, the path is just the file name, resolved against the
    // working directory.
    if (auto *info = shell::AppService<shell::IAppInfo>(app, shell::kObjAppInfo))
        if (const char16_t *programFolder = info->GetFolder(0))
            folder = std::filesystem::path(std::u16string(programFolder));
    const auto file = platform::ProfileFile::load(folder / (launchMode_ == 2 ? kFileModeMenuFile : kMenuFile));
    settings_ = ReadMenuSettings(file);
    pictures_ = MenuPictures::load(QString::fromStdString(settings_.backgroundPicture));
    treeFont_ = font();
    // The tree font is FONT_SIZE plus kTreeFontExtra, so 9 gives 13 points; 0 or less keeps the
    // widget font.
    if (settings_.fontSize > 0)
        treeFont_.setPointSize(settings_.fontSize + kTreeFontExtra);
    setFont(treeFont_);
    createEntries(file, MenuEntrySections(file));
    // PruneGroups hands back the groups it removed from visible_; they sit in no list any more, so
    // they are deleted here.
    for (CMenuItem *group : PruneGroups(visible_))
        delete group;
    AssignLevels(visible_);
    // entryList_ is filled after pruning and level assignment, so the frame gets the final visible
    // list.
    entryList_.assign(visible_.begin(), visible_.end());
    frame_->SetVisibleEntries(&entryList_);
    buildTree();
    selectFirstPage();
    return true;
}

void CExpandMenuView::createEntries(const platform::ProfileFile &file, const std::vector<std::string> &sections)
{
    for (const std::string &section : sections) {
        // The entry stays in the unique_ptr until it is released into a list; one that reaches
        // neither list is freed at the end of the iteration.
        auto entry = std::make_unique<CMenuItem>(file, section, settings_);
        bool ready = true;
        if (!entry->libraryName().empty()) {
            pages::IPluginMenu *page = loader_(entry->libraryName());
            // A page counts only when CreatePage returns 0. One that fails is destroyed at once,
            // and the entry is not ready and is dropped. Entries naming no library stay ready
            // without a page.
            ready = page && page->CreatePage(frame_, frame_->pagePane()) == 0;
            if (ready)
                entry->setPage(page);
            else if (page)
                page->DestroyPage();
        }
        // A ready, selectable entry whose kQuerySupported query goes unanswered goes to hidden_
        // without a display text and never appears in the tree.
        if (ready && entry->selectable() && entry->QueryPage(pages::kQuerySupported, nullptr) == pages::kPageNotAnswered) {
            hidden_.push_back(entry.release());
            continue;
        }
        // A text number of 0 or more picks the localized string from the MenuView texts; a
        // negative one keeps the menu file's own text.
        if (entry->textNumber() >= 0)
            entry->setDisplayText(lang::findQText(texts_, lang::TextTable::Strings, entry->textNumber()).toStdU16String());
        else
            entry->setDisplayText(entry->MenuText());
        // Only ready, usable entries are listed; the rest are freed with the unique_ptr.
        if (ready && entry->IsUsable())
            visible_.push_back(entry.release());
    }
}

void CExpandMenuView::buildTree()
{
    clear();
    std::vector<QTreeWidgetItem *> nodes;
    QTreeWidgetItem *lastTop = nullptr;
    for (std::size_t i = 0; i < visible_.size(); ++i) {
        const CMenuItem *entry = visible_[i];
        QTreeWidgetItem *node = nullptr;
        if (entry->level() == 0) {
            node = new QTreeWidgetItem(this);
            lastTop = node;
        } else {
            QTreeWidgetItem *parent = nullptr;
            // The parent is the last earlier entry whose id equals this parentId. When none
            // matches, the previous node is used. An entry with no earlier node at all becomes a
            // top-level item.
            for (std::size_t j = 0; j < i; ++j)
                if (visible_[j]->id() == entry->parentId())
                    parent = nodes[j];
            if (!parent)
                parent = !nodes.empty() ? nodes.back() : lastTop;
            node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
        }
        // kEntryRole stores the index into visible_, which the delegate and indexOf read back.
        // Labels are enabled but not selectable.
        node->setData(0, kEntryRole, static_cast<int>(i));
        node->setText(0, QString::fromStdU16String(entry->displayText()));
        node->setFlags(entry->isLabel() ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        nodes.push_back(node);
    }
    // The width is the file's item width, or the background picture's width when that is 0 or
    // less. The height counts only top-level rows at row 0's height, so 8 groups of 30 pixels give
    // 240.
    const int width = settings_.itemWidth > 0 ? settings_.itemWidth : pictures_.background.width();
    const int rowHeight = topLevelItemCount() > 0 ? std::max(kMarkerHeight, sizeHintForRow(0)) : kMarkerHeight;
    frame_->SetMenuSize(width, rowHeight * topLevelItemCount());
}

void CExpandMenuView::selectFirstPage()
{
    // The first selectable entry becomes current, is shown and has its ancestors emphasized; with
    // none, current_ stays -1.
    for (std::size_t i = 0; i < visible_.size(); ++i) {
        if (!visible_[i]->selectable())
            continue;
        current_ = static_cast<int>(i);
        visible_[i]->setCurrent(true);
        visible_[i]->ChangePageState(pages::kPageShow);
        EmphasizeAncestors(visible_, visible_[i], true);
        selectNode(current_);
        return;
    }
}

CMenuItem *CExpandMenuView::currentEntry() const { return current_ >= 0 ? visible_[current_] : nullptr; }

int CExpandMenuView::indexOf(const QTreeWidgetItem *item) const { return item ? item->data(0, kEntryRole).toInt() : -1; }

int CExpandMenuView::entryIndexAt(const QPoint &pos) const { return indexOf(itemAt(pos)); }

void CExpandMenuView::selectNode(int index)
{
    // reverting_ makes onSelectionChanged ignore the signal that setCurrentItem raises here, so
    // moving the tree back cannot start another switch.
    reverting_ = true;
    QTreeWidgetItemIterator it(this);
    for (; *it; ++it) {
        if (indexOf(*it) == index) {
            // Every ancestor is expanded so the node is visible; an index with no node selects
            // nothing.
            for (QTreeWidgetItem *up = (*it)->parent(); up; up = up->parent())
                up->setExpanded(true);
            setCurrentItem(*it);
            break;
        }
    }
    reverting_ = false;
    viewport()->update();
}

QFont CExpandMenuView::entryFont(const CMenuItem &entry) const
{
    // An entry size of 0 or less keeps the tree font's size; boldness always comes from the entry.
    QFont f = treeFont_;
    if (entry.fontSize() > 0)
        f.setPointSize(entry.fontSize());
    f.setBold(entry.bold());
    return f;
}

void CExpandMenuView::onSelectionChanged()
{
    if (reverting_)
        return;
    const int index = indexOf(currentItem());
    // While busy, any new selection is undone at once by returning the tree to current_.
    if (busy_) {
        selectNode(current_);
        return;
    }
    if (index < 0)
        return;
    CMenuItem *entry = visible_[index];
    if (entry->isGroup()) {
        // Single expansion: the group opens, its siblings close; the selection stays on the page.
        QTreeWidgetItem *node = currentItem();
        QTreeWidgetItem *parent = node->parent();
        const int siblings = parent ? parent->childCount() : topLevelItemCount();
        for (int i = 0; i < siblings; ++i) {
            QTreeWidgetItem *sibling = parent ? parent->child(i) : topLevelItem(i);
            // A sibling that is itself the current page stays open.
            if (sibling != node && sibling->isExpanded() && indexOf(sibling) != current_)
                sibling->setExpanded(false);
        }
        // The group toggles, then selectNode puts the selection back on the current page, so a
        // group never becomes current.
        node->setExpanded(!node->isExpanded());
        selectNode(current_);
        return;
    }
    // Non-selectable entries, such as labels, only restore the selection.
    if (!entry->selectable()) {
        selectNode(current_);
        return;
    }
    SelectEntry(index);
}

bool CExpandMenuView::SelectEntry(int index)
{
    // Being busy, an index outside visible_ or a non-page entry refuses the switch without
    // touching the tree.
    if (busy_ || index < 0 || index >= static_cast<int>(visible_.size()) || !visible_[index]->selectable())
        return false;
    CMenuItem *next = visible_[index];
    // Reselecting the current entry only renews its emphasis and the tree selection; no page is
    // asked anything.
    if (index == current_) {
        EmphasizeAncestors(visible_, next, true);
        selectNode(current_);
        return true;
    }
    CMenuItem *old = currentEntry();
    // The old page is asked to leave first; if it refuses, nothing changes.
    if (old && old->ChangePageState(pages::kPageLeave) == pages::kPageRefused) {
        selectNode(current_);
        return false;
    }
    // Then the new page may refuse activation. The old page has already left, so it is shown again
    // before the tree is put back.
    if (next->page() && next->page()->QueryActivate() == pages::kPageRefused) {
        if (old)
            old->ChangePageState(pages::kPageShow);
        selectNode(current_);
        return false;
    }
    // Only after both pages agree do the flags, emphasis and current_ move; hovered_ follows so
    // the hover marker sits on the new row.
    if (old) {
        old->setCurrent(false);
        EmphasizeAncestors(visible_, old, false);
    }
    current_ = index;
    hovered_ = index;
    next->setCurrent(true);
    EmphasizeAncestors(visible_, next, true);
    next->ChangePageState(pages::kPageShow);
    selectNode(current_);
    return true;
}

int CExpandMenuView::LeaveCurrentPage()
{
    CMenuItem *entry = currentEntry();
    // Both return 0 when no entry is current, otherwise the page's answer.
    return entry ? entry->ChangePageState(pages::kPageLeave) : 0;
}

int CExpandMenuView::ShowCurrentPage()
{
    CMenuItem *entry = currentEntry();
    return entry ? entry->ChangePageState(pages::kPageShow) : 0;
}

void CExpandMenuView::onExpanded(QTreeWidgetItem *item)
{
    // A group opened while busy is closed again with the view's signals blocked, so itemCollapsed
    // does not fire for it.
    if (busy_) {
        QSignalBlocker block(this);
        item->setExpanded(false);
    }
    horizontalScrollBar()->hide();
    viewport()->update();
}

void CExpandMenuView::paintBackground(QPainter *p, const QRect &rect) const
{
    const QImage &picture = pictures_.background;
    // The picture is anchored to the viewport's bottom. With a 500-pixel viewport and a 300-pixel
    // picture, top is 200. Everything above and to the right of it is filled with the colour of
    // its top-left pixel.
    const QColor above = QColor::fromRgb(picture.pixel(0, 0));
    const int top = std::max(0, viewport()->height() - picture.height());
    p->fillRect(rect, above);
    const QRect slice = rect.intersected(QRect(0, top, picture.width(), picture.height()));
    if (!slice.isEmpty())
        p->drawImage(slice, picture, slice.translated(0, -top));
}

void CExpandMenuView::paintEvent(QPaintEvent *event)
{
    {
        // The painter is scoped so it ends before the base class paints the rows over this
        // background on the same viewport.
        QPainter p(viewport());
        paintBackground(&p, event->rect());
    }
    QTreeWidget::paintEvent(event);
}

void CExpandMenuView::focusInEvent(QFocusEvent *event)
{
    QTreeWidget::focusInEvent(event);
    // Keyboard users stay in the tree; a click elsewhere in the window goes to the page.
    if (event->reason() == Qt::OtherFocusReason || event->reason() == Qt::ActiveWindowFocusReason) {
        // With no current entry or no page window, focus stays in the tree.
        if (CMenuItem *entry = currentEntry(); entry && entry->GetItemPageWnd())
            entry->GetItemPageWnd()->setFocus();
    }
}

void CExpandMenuView::mouseMoveEvent(QMouseEvent *event)
{
    int index = entryIndexAt(event->position().toPoint());
    // Labels never get a hover marker; pressed_ follows the hover only while the left button is
    // held.
    if (index >= 0 && visible_[index]->isLabel())
        index = -1;
    hovered_ = index;
    pressed_ = (event->buttons() & Qt::LeftButton) ? hovered_ : -1;
    viewport()->update();
    QTreeWidget::mouseMoveEvent(event);
}

void CExpandMenuView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // pressed_ copies the hover index, so a press on a label or on empty space marks nothing.
        pressed_ = hovered_;
        viewport()->update();
    }
    QTreeWidget::mousePressEvent(event);
}

void CExpandMenuView::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing clears the press marker, and leaving the view clears both markers.
    pressed_ = -1;
    viewport()->update();
    QTreeWidget::mouseReleaseEvent(event);
}

void CExpandMenuView::leaveEvent(QEvent *event)
{
    hovered_ = -1;
    pressed_ = -1;
    viewport()->update();
    QTreeWidget::leaveEvent(event);
}

} // namespace qvr::mainframe
