/*
 * Runs the preview of the display's images as a modal dialog. exec opens the device, routes output
 * to the display and shows the first image. While the dialog is up, each of the four icon buttons
 * sends its step to the engine. Message 1 appears both when the device will not open and when a
 * step fails.
 */
#include "pages/logostore/nv_image_preview_dlg.h"

#include "app/engine/iqvr_engine.h"
#include "app/engine/iqvr_manager.h"
#include "app/engine/result_codes.h"
#include "app/shell/app_services.h"
#include "lang/lang_binding.h"
#include "lang/lang_res_mgr.h"
#include "ui_nv_image_preview_dlg.h"

#include <QApplication>
#include <QStyle>

namespace qvr::pages {

namespace {

// Texts of the page's section: the title, and message 1 when the display does not answer.
constexpr std::int32_t kTitleCaption = 1008;
constexpr std::int32_t kOpenFailedMessage = 1;

} // namespace

CNVImagePreviewDlg::CNVImagePreviewDlg(app::IQVRManager &manager, app::IQVREngine &engine,
                                       const lang::CLangResMgr &texts, shell::IMessageBox *messageBox, QWidget *parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CNVImagePreviewDlg>()), manager_(manager), engine_(engine),
      texts_(texts), messageBox_(messageBox)
{
    ui_->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    lang::ApplyCaptions(texts_, this);
    setWindowTitle(lang::findQText(texts_, lang::TextTable::Captions, kTitleCaption));
    const struct {
        QPushButton *button;
        QStyle::StandardPixmap icon;
        Step step;
    } buttons[] = {{ui_->firstButton, QStyle::SP_MediaSkipBackward, kFirst},
                   {ui_->previousButton, QStyle::SP_MediaSeekBackward, kPrevious},
                   {ui_->nextButton, QStyle::SP_MediaSeekForward, kNext},
                   {ui_->lastButton, QStyle::SP_MediaSkipForward, kLast}};
    for (const auto &entry : buttons) {
        QPushButton *button = entry.button;
        // The step is copied out so each lambda keeps its own button and step after the local
        // table is gone.
        const Step sent = entry.step;
        button->setIcon(style()->standardIcon(entry.icon));
        // The icon buttons are named by the page's strings of their control numbers.
        const QString name =
            lang::findQText(texts_, lang::TextTable::Strings, button->property(lang::kControlIdProperty).toInt());
        button->setToolTip(name);
        button->setAccessibleName(name);
        connect(button, &QPushButton::clicked, this, [this, button, sent] { step(button, sent); });
    }
    connect(ui_->okButton, &QPushButton::clicked, this, &QDialog::accept);
}

CNVImagePreviewDlg::~CNVImagePreviewDlg() = default;

int CNVImagePreviewDlg::exec()
{
    if (manager_.OpenDevice() != app::kResultOk) {
        warn();
        // setResult keeps result() in line with the returned Rejected, since the base exec never
        // ran.
        setResult(Rejected);
        return Rejected;
    }
    manager_.RouteToDisplay(true);
    engine_.PreviewNvImages(kFirst);
    const int result = QDialog::exec();
    // Routing back and closing run however the dialog ended, so every step is sent while the
    // device is open.
    manager_.RouteToDisplay(false);
    manager_.CloseDevice();
    return result;
}

void CNVImagePreviewDlg::step(QAbstractButton *button, Step step)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The button stays disabled under the wait cursor while the engine call blocks, so the step
    // cannot be sent twice; the cursor is restored before any warning appears.
    button->setEnabled(false);
    const int result = engine_.PreviewNvImages(step);
    QApplication::restoreOverrideCursor();
    if (result != app::kResultOk)
        warn();
    button->setEnabled(true);
}

void CNVImagePreviewDlg::warn()
{
    std::u16string text;
    texts_.GetMessageLines(kOpenFailedMessage, text);
    // Without a message box, a failure passes silently.
    if (messageBox_)
        messageBox_->ShowMessage(this, shell::kMsgWarning, text);
}

} // namespace qvr::pages
