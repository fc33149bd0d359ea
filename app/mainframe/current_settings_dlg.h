// CCurrentSettingsDlg: makes the display show its own settings pages and lets the operator step
// through them (first, previous, next, last). The port is opened for the dialog's whole life and
// routed back and closed when it ends.
#pragma once

#include "lang/lang_res_mgr.h"

#include <QDialog>
#include <QPushButton>

#include <cstdint>
#include <memory>

namespace Ui {
class CCurrentSettingsDlg;
}

namespace qvr::shell {
class IMessageBox;
}
namespace qvr::app {
class IQVRManager;
class IQVREngine;
}

namespace qvr::mainframe {

class CCurrentSettingsDlg : public QDialog {
    Q_OBJECT
public:
    /* Steps of ShowCurrentSettings behind the four buttons. */
    static constexpr std::uint8_t kFirst = 0x00, kPrevious = 0xFF, kNext = 0x01, kLast = 0x80;

    CCurrentSettingsDlg(const lang::CLangResMgr &footerTexts, app::IQVRManager *manager,
                        shell::IMessageBox *messageBox, QWidget *parent = nullptr);
    ~CCurrentSettingsDlg() override;

    /* Opens the device and shows the first page; without a connection shows the error once and
     * ends at once. */
    int exec() override;

    QPushButton *stepButton(int index) const { return buttons_[index]; }

private:
    void step(QPushButton *button, std::uint8_t page);
    void showError();

    std::unique_ptr<Ui::CCurrentSettingsDlg> ui_;
    QPushButton *buttons_[4];
    app::IQVRManager *manager_;
    shell::IMessageBox *messageBox_;
    const lang::CLangResMgr &texts_;
    app::IQVREngine *engine_ = nullptr;
    bool opened_ = false;
};

} // namespace qvr::mainframe
