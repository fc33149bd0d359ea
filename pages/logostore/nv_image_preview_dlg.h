// The preview of the images registered in the display: while it is open the display shows one of
// its images, and four buttons step to the first, previous, next and last one.
#pragma once

#include <QDialog>

#include <cstdint>
#include <memory>

class QAbstractButton;

namespace Ui {
class CNVImagePreviewDlg;
}
namespace qvr::app {
class IQVREngine;
class IQVRManager;
} // namespace qvr::app
namespace qvr::lang {
class CLangResMgr;
}
namespace qvr::shell {
class IMessageBox;
}

namespace qvr::pages {

class CNVImagePreviewDlg : public QDialog {
    Q_OBJECT
public:
    /* The steps the buttons send: first, previous, next, last. */
    enum Step : std::uint8_t { kFirst = 0x00, kPrevious = 0xFF, kNext = 0x01, kLast = 0x80 };

    /* texts: the page's, for the captions and message 1. Everything must outlive the dialog. */
    CNVImagePreviewDlg(app::IQVRManager &manager, app::IQVREngine &engine, const lang::CLangResMgr &texts,
                       shell::IMessageBox *messageBox, QWidget *parent = nullptr);
    ~CNVImagePreviewDlg() override;

    /* Opens the display and shows its first image, then the dialog; afterwards the display is
     * routed back and closed. Without a display: message 1 and Rejected. */
    int exec() override;

private:
    void step(QAbstractButton *button, Step step);
    void warn();

    std::unique_ptr<Ui::CNVImagePreviewDlg> ui_;
    app::IQVRManager &manager_;
    app::IQVREngine &engine_;
    const lang::CLangResMgr &texts_;
    shell::IMessageBox *messageBox_;
};

} // namespace qvr::pages
