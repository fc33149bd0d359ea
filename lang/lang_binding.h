// Binding a screen's text table to its widgets. Every widget that shows a text carries its control
// number as the dynamic property "controlId"; captions, combo items and list columns find their
// widget by that number and by its window class.
#pragma once

#include "lang/lang_res_mgr.h"

#include <QString>

class QWidget;

namespace qvr::lang {

/* The name of the dynamic property that carries a widget's control number. */
inline constexpr char kControlIdProperty[] = "controlId";
/* A widget may name its window class itself (the project's own controls do). */
inline constexpr char kWindowClassProperty[] = "windowClass";

/* The window class a widget stands for: its "windowClass" property, else by its widget type
 * ("ComboBox", "Button", "Static", "Edit", "SysListView32", "SysTreeView32", "msctls_progress32",
 * "ScrollBar", "SysTabControl32", "msctls_trackbar32"); empty for anything else. */
QString windowClassOf(const QWidget *widget);

/* The first descendant of the dialog whose control number is id; null when none. */
QWidget *findControl(QWidget *dialog, std::int32_t id);

/* The entry's control exists in the dialog and has exactly that window class. */
bool IsControlOfClass(const CLangInfoBase &entry, QWidget *dialog, const QString &className);
bool AppliesTo(const CComboBoxResInfo &entry, QWidget *dialog);
bool AppliesTo(const CListCtrlResInfo &entry, QWidget *dialog);

/* Every caption becomes the text of its control, in identifier order; the dialog's own title is
 * left alone. */
void ApplyCaptions(const CLangResMgr &table, QWidget *dialog);
/* Every combo entry is appended to its combo box with its value as item data, in table order. */
void ApplyComboItems(const CLangResMgr &table, QWidget *dialog);
/* Every list column entry sets (or, past the last column, appends) its list's column: text,
 * alignment and width (unless -1). */
void ApplyListColumns(const CLangResMgr &table, QWidget *dialog);

/* A table text as a QString: the text, or empty when missing. */
QString findQText(const CLangResMgr &table, TextTable which, std::int32_t id);

} // namespace qvr::lang
