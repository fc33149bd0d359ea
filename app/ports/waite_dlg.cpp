/*
 * Runs one external program while a modal window waits. The process starts on the first show that
 * is not spontaneous. The program's finish, or its failure to start, sets ended_ and accepts the
 * dialog. Until then the close button is hidden, and Enter, Escape and close requests are
 * swallowed.
 */
#include "app/ports/waite_dlg.h"

#include "ui_waite_dlg.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QShowEvent>

#include <unistd.h>

namespace qvr::ports {

CWaiteDlg::CWaiteDlg(QString program, QString caption, QString message, QWidget *parent)
    : QDialog(parent), program_(std::move(program)), ui_(std::make_unique<Ui::CWaiteDlg>())
{
    ui_->setupUi(this);
    setWindowTitle(caption);
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    ui_->message->setText(message);

    // The program runs in a process group of its own, inheriting nothing but the standard streams;
    // its end, or its failure to start, closes the window.
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    process_.setChildProcessModifier([] { ::setpgid(0, 0); });
    connect(&process_, &QProcess::finished, this, &CWaiteDlg::ProgramEnded);
    connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            ProgramEnded();
    });
}

CWaiteDlg::~CWaiteDlg() = default;

void CWaiteDlg::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // started_ stops a later show from launching a second process; spontaneous shows from the
    // window system never start it, and an empty program starts nothing.
    if (event->spontaneous() || started_ || program_.isEmpty())
        return;
    started_ = true;
    process_.start(program_, QStringList());
}

void CWaiteDlg::ProgramEnded()
{
    ended_ = true;
    // ended_ is set first so that closeEvent lets a close through from then on.
    QDialog::accept();
}

void CWaiteDlg::keyPressEvent(QKeyEvent *event)
{
    // Swallowed so the default dialog keys can neither accept nor reject the window while the
    // program runs.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CWaiteDlg::closeEvent(QCloseEvent *event)
{
    if (ended_)
        QDialog::closeEvent(event);
    else
        event->ignore();
}

} // namespace qvr::ports
