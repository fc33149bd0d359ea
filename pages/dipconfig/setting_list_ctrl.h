// The memory switch list: one line per row (setting name, chosen value) with a drop-down that opens
// over the value cell. Every row has its own drop-down; a small black triangle marks the value cells
// that can be opened.
#pragma once

#include "pages/common/ex_list_ctrl.h"

#include <QStringList>

#include <vector>

namespace qvr::pages {

class CExComboBox;

/* What one line shows and offers. */
struct SettingListRow {
    QString label;
    QStringList options;
    int current = 0;
};

class CSettingListCtrl : public CExListCtrl {
    Q_OBJECT
public:
    static constexpr int kLabelColumn = 0;
    static constexpr int kValueColumn = 1;
    static constexpr int kNoteColumn = 2;
    /* Lines are at least this high, in device-independent pixels. */
    static constexpr int kRowHeight = 20;
    /* Value cells narrower than this carry no mark. */
    static constexpr int kMarkMinWidth = 30;

    explicit CSettingListCtrl(QWidget *parent = nullptr);
    ~CSettingListCtrl() override;

    /* Replaces the lines and their drop-downs. */
    void PopulateList(const std::vector<SettingListRow> &rows);
    /* Places the row's drop-down over its value cell, shows it and opens its list; false past the
     * end or for a row without options. */
    bool ShowEditor(int row);
    /* The row whose drop-down is open; -1 when none is. */
    int editingRow() const { return editing_; }
    /* The row's drop-down; null past the end. */
    CExComboBox *editor(int row) const;

signals:
    /* The operator closed a row's drop-down on this option (it may be the one it had). */
    void itemChanged(int row, int option);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    /* Takes the open drop-down's choice into its line, hides it and tells the owner. */
    void endEditing();

    std::vector<CExComboBox *> editors_;
    int editing_ = -1;
};

} // namespace qvr::pages
