/*
 * Runs a modal open dialog for one or several existing files and keeps the folder of the last
 * accepted dialog as the next starting folder.
 */
#include "pages/common/file_dialog_ex.h"

#include <QFileDialog>

namespace qvr::pages {

bool CFileDialogEx::ChooseFiles(QWidget *owner, const QString &title, const QString &filter, QStringList &files)
{
    return run(owner, title, filter, true, files);
}

bool CFileDialogEx::ChooseFile(QWidget *owner, const QString &title, const QString &filter, QString &file)
{
    QStringList files;
    const bool chosen = run(owner, title, filter, false, files);
    // run answers true only with at least one selected file, so front() has an element.
    file = chosen ? files.front() : QString();
    return chosen;
}

bool CFileDialogEx::run(QWidget *owner, const QString &title, const QString &filter, bool several, QStringList &files)
{
    // Emptied first, so Cancel and an empty selection both leave no files.
    files.clear();
    QFileDialog dialog(owner, title, folder_, filter);
    dialog.setObjectName(QStringLiteral("qvrFileDialog"));
    dialog.setFileMode(several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // The toolkit's own dialog: the same on every desktop, and one that tests can answer.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    files = dialog.selectedFiles();
    // Set only after OK; a cancelled dialog keeps the previous folder.
    folder_ = dialog.directory().absolutePath();
    return !files.isEmpty();
}

} // namespace qvr::pages
