/*
 * Binds language-table entries to Qt dialog controls. A control is found by an integer id held in
 * a widget property. Each widget's class-name string comes from its own property or else from its
 * Qt type. Combo-item and list-column entries are applied only when their control has the matching
 * class. Each Apply function walks one table section and writes captions, combo items or column
 * headers into the dialog, and findQText reads a single text as a QString.
 */
#include "lang/lang_binding.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QSlider>
#include <QTabWidget>
#include <QTableView>
#include <QTextEdit>
#include <QTreeView>
#include <QTreeWidget>

namespace qvr::lang {

QString windowClassOf(const QWidget *widget)
{
    if (!widget)
        return {};
    // An explicit class property overrides the type checks, so any widget can claim any class
    // name.
    const QVariant own = widget->property(kWindowClassProperty);
    if (own.isValid())
        return own.toString();
    // A widget of none of these types gets an empty string, which IsControlOfClass never accepts
    // as a match.
    if (qobject_cast<const QComboBox *>(widget))
        return QStringLiteral("ComboBox");
    if (qobject_cast<const QAbstractButton *>(widget) || qobject_cast<const QGroupBox *>(widget))
        return QStringLiteral("Button");
    if (qobject_cast<const QLabel *>(widget))
        return QStringLiteral("Static");
    if (qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QTextEdit *>(widget) ||
        qobject_cast<const QPlainTextEdit *>(widget))
        return QStringLiteral("Edit");
    if (qobject_cast<const QTableView *>(widget) || qobject_cast<const QListView *>(widget))
        return QStringLiteral("SysListView32");
    if (qobject_cast<const QTreeView *>(widget))
        return QStringLiteral("SysTreeView32");
    if (qobject_cast<const QProgressBar *>(widget))
        return QStringLiteral("msctls_progress32");
    if (qobject_cast<const QScrollBar *>(widget))
        return QStringLiteral("ScrollBar");
    if (qobject_cast<const QSlider *>(widget))
        return QStringLiteral("msctls_trackbar32");
    if (qobject_cast<const QTabWidget *>(widget))
        return QStringLiteral("SysTabControl32");
    return {};
}

QWidget *findControl(QWidget *dialog, std::int32_t id)
{
    if (!dialog || id == -1)
        return nullptr;
    // findChildren searches all descendants, not only direct children, and the first widget whose
    // id property matches wins.
    const QList<QWidget *> children = dialog->findChildren<QWidget *>();
    for (QWidget *child : children) {
        const QVariant value = child->property(kControlIdProperty);
        if (value.isValid() && value.toInt() == id)
            return child;
    }
    return nullptr;
}

bool IsControlOfClass(const CLangInfoBase &entry, QWidget *dialog, const QString &className)
{
    // An empty className is refused, and so is the id -1, which findControl also never matches.
    if (entry.id == -1 || className.isEmpty() || !dialog)
        return false;
    QWidget *control = findControl(dialog, entry.id);
    return control && windowClassOf(control) == className;
}

bool AppliesTo(const CComboBoxResInfo &entry, QWidget *dialog)
{
    return IsControlOfClass(entry, dialog, QStringLiteral("ComboBox"));
}

bool AppliesTo(const CListCtrlResInfo &entry, QWidget *dialog)
{
    return IsControlOfClass(entry, dialog, QStringLiteral("SysListView32"));
}

namespace {

void setControlText(QWidget *control, const QString &text)
{
    // The first matching type decides. A non-editable combo box is left unchanged, and any other
    // widget gets the text as its window title.
    if (auto *label = qobject_cast<QLabel *>(control))
        label->setText(text);
    else if (auto *button = qobject_cast<QAbstractButton *>(control))
        button->setText(text);
    else if (auto *group = qobject_cast<QGroupBox *>(control))
        group->setTitle(text);
    else if (auto *edit = qobject_cast<QLineEdit *>(control))
        edit->setText(text);
    else if (auto *textEdit = qobject_cast<QTextEdit *>(control))
        textEdit->setPlainText(text);
    else if (auto *plain = qobject_cast<QPlainTextEdit *>(control))
        plain->setPlainText(text);
    else if (auto *combo = qobject_cast<QComboBox *>(control)) {
        if (combo->isEditable())
            combo->setEditText(text);
    } else
        control->setWindowTitle(text);
}

Qt::Alignment alignmentOf(std::int32_t alignment)
{
    switch (alignment) {
    case kAlignCenter:
        // Every choice centres vertically; any value other than the centre and right constants
        // falls back to left.
        return Qt::AlignHCenter | Qt::AlignVCenter;
    case kAlignRight:
        return Qt::AlignRight | Qt::AlignVCenter;
    default:
        return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

} // namespace

void ApplyCaptions(const CLangResMgr &table, QWidget *dialog)
{
    // Captions apply to any control found with the id, with no class check; ids with no control
    // are skipped.
    for (const auto &[id, entry] : table.captions())
        if (QWidget *control = findControl(dialog, id))
            setControlText(control, QString::fromStdU16String(entry.text));
}

void ApplyComboItems(const CLangResMgr &table, QWidget *dialog)
{
    for (const auto &[id, entry] : table.comboItems()) {
        // The class check looks up entry.id, while the control written to is found by the map key.
        if (!AppliesTo(entry, dialog))
            continue;
        auto *combo = qobject_cast<QComboBox *>(findControl(dialog, id));
        if (!combo)
            continue;
        const int before = combo->count();
        // Each call appends, so applying the same table twice adds the items twice.
        combo->addItem(QString::fromStdU16String(entry.text));
        // The value is stored only when exactly one row was added, e.g. a combo with 2 items gets
        // entry.value on index 2.
        if (combo->count() == before + 1)
            combo->setItemData(before, entry.value);
    }
}

void ApplyListColumns(const CLangResMgr &table, QWidget *dialog)
{
    for (const auto &[id, entry] : table.listColumns()) {
        if (!AppliesTo(entry, dialog))
            continue;
        // Only a QTreeWidget header is written; other widgets with the list class are skipped.
        auto *list = qobject_cast<QTreeWidget *>(findControl(dialog, id));
        if (!list || entry.column < 0)
            continue;
        QTreeWidgetItem *header = list->headerItem();
        int column = entry.column;
        // E.g. with 3 columns, an entry for column 7 becomes column 3 and the count becomes 4.
        if (column >= list->columnCount()) {
            // A column past the last one is appended, as the list view inserts it.
            column = list->columnCount();
            list->setColumnCount(column + 1);
        }
        header->setText(column, QString::fromStdU16String(entry.text));
        header->setTextAlignment(column, alignmentOf(entry.alignment));
        // A width of -1 keeps the column's current width.
        if (entry.width != -1)
            list->setColumnWidth(column, entry.width);
    }
}

QString findQText(const CLangResMgr &table, TextTable which, std::int32_t id)
{
    std::u16string text;
    // text starts empty, and the result is whatever FindText leaves in it.
    table.FindText(which, id, text);
    return QString::fromStdU16String(text);
}

} // namespace qvr::lang
