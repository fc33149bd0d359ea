// A combo box that selects by item data and names its selection.
#pragma once

#include <QComboBox>

#include <cstdint>

namespace qvr::pages {

class CExComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit CExComboBox(QWidget *parent = nullptr);

    /* Selects the first item whose data equals value; selects item 0 and answers false when none
     * has it. */
    bool selectByData(std::int32_t value);
    /* The selected item's text, item 0's when nothing is selected; empty for an empty list. */
    QString selectedText() const;
    /* The hint shown while the pointer rests on the box (empty: none). */
    void setHint(const QString &text) { setToolTip(text); }
};

} // namespace qvr::pages
