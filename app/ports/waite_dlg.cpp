#include "app/ports/waite_dlg.h"

#include "lang/lang_binding.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

#include <unistd.h>

namespace qvr::ports {

CWaiteDlg::CWaiteDlg(QString program, QString caption, QString message, QWidget *parent)
    : QDialog(parent), program_(std::move(program))
{
    setProperty(lang::kControlIdProperty, kDialogId);
    setWindowTitle(caption);
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    auto *layout = new QVBoxLayout(this);
    message_ = new QLabel(message, this);
    message_->setProperty(lang::kControlIdProperty, kMessage);
    message_->setMinimumWidth(280);
    message_->setWordWrap(true);
    layout->addWidget(message_);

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

void CWaiteDlg::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (event->spontaneous() || started_ || program_.isEmpty())
        return;
    started_ = true;
    process_.start(program_, QStringList());
}

void CWaiteDlg::ProgramEnded()
{
    ended_ = true;
    QDialog::accept();
}

void CWaiteDlg::keyPressEvent(QKeyEvent *event)
{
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
