/*
 * Drives a modal dialog that opens the device through the manager, routes output to the display
 * engine and has it show its own settings pages. exec opens the device, routes output and shows
 * the first page. Each of the four buttons then calls step with its page code. The destructor
 * undoes the routing and closes the port only when exec had opened it, which opened_ records.
 */
#include "app/mainframe/current_settings_dlg.h"

#include "app/engine/iqvr_manager.h"
#include "app/engine/result_codes.h"
#include "app/shell/app_services.h"
#include "lang/lang_binding.h"
#include "ui_current_settings_dlg.h"

#include <QApplication>
#include <QStyle>

namespace qvr::mainframe {

namespace {

constexpr int kTitle = 3302;
constexpr int kErrorMessage = 1;

} // namespace

CCurrentSettingsDlg::CCurrentSettingsDlg(const lang::CLangResMgr &footerTexts, app::IQVRManager *manager,
                                         shell::IMessageBox *messageBox, QWidget *parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CCurrentSettingsDlg>()), manager_(manager), messageBox_(messageBox),
      texts_(footerTexts)
{
    ui_->setupUi(this);
    // The order of buttons_ matches the icons and steps arrays below: first, previous, next, last.
    buttons_[0] = ui_->step4002;
    buttons_[1] = ui_->step4003;
    buttons_[2] = ui_->step4004;
    buttons_[3] = ui_->step4005;
    const QStyle::StandardPixmap icons[4] = {QStyle::SP_MediaSeekBackward, QStyle::SP_ArrowLeft, QStyle::SP_ArrowRight,
                                             QStyle::SP_MediaSeekForward};
    const std::uint8_t steps[4] = {kFirst, kPrevious, kNext, kLast};
    for (int i = 0; i < 4; ++i) {
        QPushButton *button = buttons_[i];
        button->setIcon(style()->standardIcon(icons[i]));
        const std::uint8_t page = steps[i];
        connect(button, &QPushButton::clicked, this, [this, button, page] { step(button, page); });
    }
    // Captions are applied before the loop below, which copies each button's caption into its
    // accessible name.
    lang::ApplyCaptions(texts_, this);
    for (QPushButton *button : buttons_)
        button->setAccessibleName(button->text());
    setWindowTitle(lang::findQText(texts_, lang::TextTable::Captions, kTitle));
}

CCurrentSettingsDlg::~CCurrentSettingsDlg()
{
    // Receipts go to the printer again and the port is free for the next command.
    if (opened_) {
        manager_->RouteToDisplay(false);
        manager_->CloseDevice();
    }
}

int CCurrentSettingsDlg::exec()
{
    // A failed open still closes the device so the port is left free; without a manager nothing is
    // opened or closed.
    if (!manager_ || manager_->OpenDevice() != app::kResultOk) {
        if (manager_)
            manager_->CloseDevice();
        showError();
        return QDialog::Rejected;
    }
    opened_ = true;
    engine_ = manager_->GetDisplayEngine();
    manager_->RouteToDisplay(true);
    // engine_ may be null; step then reports kResultInvalid and shows the error instead of calling
    // it.
    if (engine_)
        engine_->InitializeDisplay();
    step(buttons_[0], kFirst);
    return QDialog::exec();
}

void CCurrentSettingsDlg::step(QPushButton *button, std::uint8_t page)
{
    // The engine call blocks this thread, so the clicked button is disabled and the wait cursor
    // shown until it returns. Any result other than kResultOk shows the error.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    button->setEnabled(false);
    const int result = engine_ ? engine_->ShowCurrentSettings(page) : app::kResultInvalid;
    button->setEnabled(true);
    QApplication::restoreOverrideCursor();
    if (result != app::kResultOk)
        showError();
}

void CCurrentSettingsDlg::showError()
{
    // Without a message box, errors are dropped silently.
    if (!messageBox_)
        return;
    std::u16string text;
    texts_.FindText(lang::TextTable::Messages, kErrorMessage, text);
    messageBox_->ShowMessage(this, shell::kMsgWarning, text);
}

} // namespace qvr::mainframe
