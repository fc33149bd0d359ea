/*
 * Implements the memory switch list as a flat tree widget with one hidden combo box per line, kept
 * in editors_ at the same index as its line because PopulateList builds both together. ShowEditor
 * places the combo box over the value cell and opens it, and editing_ names the open row.
 * endEditing closes the box, copies its text into the line and emits itemChanged. Editing ends
 * when an option is chosen, when focus leaves the box, on closing keys, on scrolling and on header
 * resizing. A delegate keeps lines at least kRowHeight high and draws grid lines and a small
 * triangle in every value cell not being edited.
 */
#include "pages/dipconfig/setting_list_ctrl.h"

#include "pages/common/ex_combo_box.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>

namespace qvr::pages {

namespace {

/* Draws the lines at least kRowHeight high and the mark in the value cells. */
class SettingListDelegate : public QStyledItemDelegate {
public:
    // The list is the delegate's parent and owns it; list_ gives access to the open row, the
    // viewport and the list's focus.
    explicit SettingListDelegate(CSettingListCtrl *list) : QStyledItemDelegate(list), list_(list) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // With uniform row heights set on the list, this minimum height applies to every line.
        size.setHeight(std::max(size.height(), CSettingListCtrl::kRowHeight));
        return size;
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        // Grid lines between the cells.
        painter->save();
        // Midlight bottom and right edges on every cell form the grid between cells.
        painter->setPen(option.palette.color(QPalette::Midlight));
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        painter->restore();
        // Label cells and the row whose combo box currently covers its cell get no triangle.
        if (index.column() != CSettingListCtrl::kValueColumn || index.row() == list_->editingRow())
            return;
        QRect cell = option.rect;
        if (cell.width() < CSettingListCtrl::kMarkMinWidth)
            return;
        // The checks below keep the triangle where ShowEditor's clipped box would sit. With a
        // viewport 300 wide, a cell ending at 280 is trimmed to 278 and gets its mark. A cell
        // ending at 299 is trimmed to 297, which is at least 295, so it gets none.
        const int windowWidth = list_->viewport()->width();
        if (cell.right() < windowWidth)
            cell.setRight(cell.right() - 2);
        if (cell.right() >= windowWidth - 5)
            return;
        const int right = cell.right();
        // The triangle points down. With right 100 and a cell centre at y 10, its corners are
        // (93,7), (99,7) and the tip at (96,10).
        const int top = cell.center().y() - 3;
        const QPoint corners[3] = {{right - 7, top}, {right - 1, top}, {right - 4, top + 3}};
        painter->save();
        // With antialiasing off, the few pixels of the triangle fall on whole pixels.
        painter->setRenderHint(QPainter::Antialiasing, false);
        // The triangle takes the highlighted text colour only when its line is selected and the
        // list has focus; otherwise it takes the normal text colour.
        const QColor mark = (option.state & QStyle::State_Selected) && list_->hasFocus()
                                ? option.palette.color(QPalette::HighlightedText)
                                : option.palette.color(QPalette::Text);
        painter->setPen(mark);
        painter->setBrush(mark);
        painter->drawPolygon(corners, 3);
        painter->restore();
    }

private:
    CSettingListCtrl *list_;
};

} // namespace

CSettingListCtrl::CSettingListCtrl(QWidget *parent) : CExListCtrl(parent)
{
    // The list is flat and single-select, and Qt's own item editors are switched off; values
    // change only through the per-row combo boxes.
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setItemDelegate(new SettingListDelegate(this));
    // A column resize would leave an open box at its old geometry, so the box is closed instead.
    connect(header(), &QHeaderView::sectionResized, this, [this] { endEditing(); });
}

CSettingListCtrl::~CSettingListCtrl() = default;

void CSettingListCtrl::PopulateList(const std::vector<SettingListRow> &rows)
{
    // Clearing editing_ before deleting the boxes makes editor(editing_) null, so nothing reaches
    // a deleted box.
    editing_ = -1;
    qDeleteAll(editors_);
    editors_.clear();
    clear();
    for (const SettingListRow &row : rows) {
        auto *line = new QTreeWidgetItem(this);
        line->setText(kLabelColumn, row.label);
        // QStringList::value gives an empty text when current is outside the options.
        line->setText(kValueColumn, row.options.value(row.current));
        // Each box is a viewport child, hidden until ShowEditor places it. The event filter routes
        // its focus and key events to eventFilter.
        auto *box = new CExComboBox(viewport());
        box->setFont(font());
        box->addItems(row.options);
        box->setCurrentIndex(row.current);
        box->setAccessibleName(row.label);
        box->hide();
        box->installEventFilter(this);
        // activated fires on every choice the operator makes, even an unchanged one. Editing then
        // ends and the list takes the focus back.
        connect(box, &QComboBox::activated, this, [this] {
            endEditing();
            setFocus(Qt::OtherFocusReason);
        });
        editors_.push_back(box);
    }
    // The first line is made current so the opening keys work at once.
    if (topLevelItemCount() > 0)
        setCurrentItem(topLevelItem(0));
}

CExComboBox *CSettingListCtrl::editor(int row) const
{
    // Any row outside the range, including -1, gives null. endEditing and eventFilter rely on this
    // to mean that no box is open.
    return row >= 0 && row < static_cast<int>(editors_.size()) ? editors_[static_cast<std::size_t>(row)] : nullptr;
}

bool CSettingListCtrl::ShowEditor(int row)
{
    CExComboBox *box = editor(row);
    // A row with no options is never opened.
    if (!box || box->count() == 0)
        return false;
    // Another row's open box is closed first, which emits that row's itemChanged. Reopening the
    // same row skips this.
    if (editing_ >= 0 && editing_ != row)
        endEditing();
    QTreeWidgetItem *line = topLevelItem(row);
    setCurrentItem(line);
    // The line is scrolled into view before its cell is measured, so visualRect gives the
    // on-screen position.
    scrollToItem(line);
    const QRect cell = visualRect(indexFromItem(line, kValueColumn));
    // The box is clipped to the viewport and inset 1 pixel inside the grid lines. In a viewport
    // 300 wide, a cell spanning 150..320 and 20 high gets left 150 and right 295, giving geometry
    // (151, top+1, 145, 19).
    const int left = std::max(cell.left(), 0);
    const int right = cell.right() >= viewport()->width() ? viewport()->width() - 5 : cell.right();
    box->setGeometry(left + 1, cell.top() + 1, std::max(right - left, 1), std::max(cell.height() - 1, 1));
    // editing_ is set before the repaint at the end, so the delegate leaves out this row's
    // triangle.
    editing_ = row;
    box->show();
    box->setFocus(Qt::OtherFocusReason);
    // showPopup opens the option list straight away, so a single click or key both places and
    // opens the box.
    box->showPopup();
    viewport()->update();
    return true;
}

void CSettingListCtrl::endEditing()
{
    // With no open row this does nothing, so scrolling, resizing and focus changes may call it at
    // any time.
    CExComboBox *box = editor(editing_);
    if (!box)
        return;
    const int row = editing_;
    // editing_ is cleared before hiding. Hiding the focused box sends it a FocusOut, and
    // eventFilter then finds no open row and does not call endEditing a second time.
    editing_ = -1;
    box->hide();
    const int option = box->currentIndex();
    // The line shows the box's text, and itemChanged is emitted even when the option did not
    // change.
    topLevelItem(row)->setText(kValueColumn, box->currentText());
    viewport()->update();
    emit itemChanged(row, option);
}

void CSettingListCtrl::mousePressEvent(QMouseEvent *event)
{
    // The base class handles selection first; a left click in a value cell then opens that row's
    // box.
    CExListCtrl::mousePressEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid() && index.column() == kValueColumn)
        ShowEditor(index.row());
}

void CSettingListCtrl::keyPressEvent(QKeyEvent *event)
{
    // The keys that open a drop-down open the current line's.
    const bool opens = event->key() == Qt::Key_F4 || event->key() == Qt::Key_F2 || event->key() == Qt::Key_Space ||
                       event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                       (event->key() == Qt::Key_Down && (event->modifiers() & Qt::AltModifier));
    // These keys are taken only when there is a current line, even if ShowEditor then refuses a
    // row with no options.
    if (opens && currentItem()) {
        ShowEditor(indexOfTopLevelItem(currentItem()));
        return;
    }
    CExListCtrl::keyPressEvent(event);
}

void CSettingListCtrl::scrollContentsBy(int dx, int dy)
{
    // A drop-down left open would float over another line.
    endEditing();
    // Editing ends before the contents move.
    CExListCtrl::scrollContentsBy(dx, dy);
}

bool CSettingListCtrl::eventFilter(QObject *watched, QEvent *event)
{
    // Closing the drop-down's own list keeps the focus in the box; leaving the box ends editing.
    if (event->type() == QEvent::FocusOut && watched == editor(editing_)) {
        auto *box = static_cast<CExComboBox *>(watched);
        // While the option list is up it holds the focus, so the box's FocusOut then does not end
        // editing.
        if (!box->view()->isVisible())
            endEditing();
    } else if (event->type() == QEvent::KeyPress && watched == editor(editing_)) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Escape, like Return, Enter and Tab, keeps the box's current option and emits it. The key
        // is consumed, so Tab does not move focus on from the box.
        if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab) {
            endEditing();
            setFocus(Qt::OtherFocusReason);
            return true;
        }
    }
    // All other events, and events for boxes not open, go to the base class.
    return CExListCtrl::eventFilter(watched, event);
}

} // namespace qvr::pages
