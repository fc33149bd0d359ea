/*
 * Turns drops of local files and folders onto the list into calls to the page's drop handler. Drag
 * enter and drag move accept only data carrying at least one local file URL. The drop hands those
 * paths to offerDroppedPaths, which expands each folder one level and stops at the first path the
 * handler answers non-zero.
 */
#include "pages/common/ex_list_ctrl.h"

#include "pages/common/find_file.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace qvr::pages {
namespace {

// Other URLs are skipped, and missing data gives an empty list, which the drag handlers treat as a
// refusal.
QStringList localPaths(const QMimeData *data)
{
    QStringList paths;
    if (data)
        for (const QUrl &url : data->urls())
            if (url.isLocalFile())
                paths << url.toLocalFile();
    return paths;
}

} // namespace

CExListCtrl::CExListCtrl(QWidget *parent) : QTreeWidget(parent)
{
    setProperty("windowClass", QStringLiteral("SysListView32"));
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DropOnly);
}

int CExListCtrl::offerDroppedPaths(const QStringList &paths)
{
    clearSelection();
    // The count is of dropped items, not folder entries: one dropped folder of five files passes 1
    // with each of its five offers.
    const int dropped = static_cast<int>(paths.size());
    // Every handed-out path counts, the refused one too: with two files dropped and the first
    // refused, the answer is 1. Without a handler each offer answers 0, so all paths are offered.
    int offered = 0;
    auto offer = [&](const QString &path) {
        ++offered;
        return dropHandler_ ? dropHandler_(path, dropped) : 0;
    };
    for (const QString &path : paths) {
        if (QFileInfo(path).isDir()) {
            CFindFile find;
            // A folder that cannot be read is skipped, and the next dropped path is offered.
            if (!find.Start(path.toStdString(), false))
                continue;
            FoundEntry entry;
            while (find.Next(&entry) == CFindFile::kEntry) {
                const QString name = QString::fromStdString(entry.path.filename().string());
                if (offer(path + u'/' + name) != 0)
                    return offered;
            }
        } else if (offer(path) != 0) {
            return offered;
        }
    }
    return offered;
}

void CExListCtrl::dragEnterEvent(QDragEnterEvent *event)
{
    if (!localPaths(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CExListCtrl::dragMoveEvent(QDragMoveEvent *event)
{
    if (!localPaths(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CExListCtrl::dropEvent(QDropEvent *event)
{
    const QStringList paths = localPaths(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    offerDroppedPaths(paths);
}

} // namespace qvr::pages
