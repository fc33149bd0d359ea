/*
 * Combo box that selects an item by its data value, falling back to item 0 (or none when the box
 * is empty), and reports the selected or the first item's text.
 */
#include "pages/common/ex_combo_box.h"

namespace qvr::pages {

CExComboBox::CExComboBox(QWidget *parent) : QComboBox(parent)
{
    setProperty("windowClass", QStringLiteral("ComboBox"));
}

bool CExComboBox::selectByData(std::int32_t value)
{
    for (int i = 0; i < count(); ++i) {
        const QVariant data = itemData(i);
        if (data.isValid() && data.toInt() == value) {
            setCurrentIndex(i);
            return true;
        }
    }
    setCurrentIndex(count() > 0 ? 0 : -1);
    return false;
}

QString CExComboBox::selectedText() const
{
    const int index = currentIndex() >= 0 ? currentIndex() : 0;
    return index < count() ? itemText(index) : QString();
}

} // namespace qvr::pages
