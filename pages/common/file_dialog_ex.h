// Choosing picture files: a small service the pages ask, answered by the toolkit's file dialog
// (one file or several at once, starting in the folder chosen last) or, in tests, by the test.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace qvr::pages {

class IFileChooser {
public:
    virtual ~IFileChooser() = default;
    /* Lets the operator choose existing files; true with their full paths in files after OK, false
     * (files emptied) after Cancel. */
    virtual bool ChooseFiles(QWidget *owner, const QString &title, const QString &filter, QStringList &files) = 0;
    /* Lets the operator choose one existing file; true with its full path after OK. */
    virtual bool ChooseFile(QWidget *owner, const QString &title, const QString &filter, QString &file) = 0;
};

class CFileDialogEx final : public IFileChooser {
public:
    bool ChooseFiles(QWidget *owner, const QString &title, const QString &filter, QStringList &files) override;
    bool ChooseFile(QWidget *owner, const QString &title, const QString &filter, QString &file) override;

    /* The folder the last accepted dialog was in; the next dialog starts there. */
    const QString &folder() const { return folder_; }
    void setFolder(const QString &folder) { folder_ = folder; }

private:
    bool run(QWidget *owner, const QString &title, const QString &filter, bool several, QStringList &files);

    QString folder_;
};

} // namespace qvr::pages
