// A report-style list that takes dropped files and folders: each file, and each entry of a dropped
// folder (not descending), is offered to the page in order until the page refuses one.
#pragma once

#include <QTreeWidget>

#include <functional>

namespace qvr::pages {

class CExListCtrl : public QTreeWidget {
    Q_OBJECT
public:
    /* A dropped path and the number of dropped items; a non-zero answer ends the whole drop (pages
     * answer -1 for a file they did not add, 0 otherwise). */
    using DropHandler = std::function<int(const QString &path, int droppedCount)>;

    explicit CExListCtrl(QWidget *parent = nullptr);

    void setDropHandler(DropHandler handler) { dropHandler_ = std::move(handler); }

    /* Deselects all rows, then offers the paths (a folder's entries in name order); answers how
     * many were offered. */
    int offerDroppedPaths(const QStringList &paths);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    DropHandler dropHandler_;
};

} // namespace qvr::pages
