// The external program wait window: runs a program and stays open, deaf to Enter and Escape,
// until the program has ended (or, with no program, until it is told to close).
#pragma once

#include <QDialog>
#include <QProcess>
#include <QString>

#include <memory>

namespace Ui {
class CWaiteDlg;
}

namespace qvr::ports {

class CWaiteDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr std::int32_t kDialogId = 9000;
    static constexpr std::int32_t kMessage = 9001;

    /* program: the program's full path (empty: start nothing); caption and message as shown. */
    CWaiteDlg(QString program, QString caption, QString message, QWidget *parent = nullptr);
    ~CWaiteDlg() override;

    /* Closes the window: the program has ended. */
    void ProgramEnded();
    /* The program runs (or ran) as a process. */
    bool started() const { return started_; }

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QString program_;
    std::unique_ptr<Ui::CWaiteDlg> ui_;
    QProcess process_;
    bool started_ = false;
    bool ended_ = false;
};

} // namespace qvr::ports
