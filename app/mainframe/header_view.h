// CHeaderView: the top band of the main window (model, port and two lines of display information),
// and the program's built-in printer settings page, which runs the connection job: connect,
// initialise the display, refresh the header and tell every page the device is connected.
#pragma once

#include "app/mainframe/ex_static_text.h"
#include "app/mainframe/menu_item.h"
#include "lang/lang_res_mgr.h"
#include "pages/common/common_form_view.h"
#include "pages/common/form_view_ctrl.h"
#include "platform/private_profile.h"

#include <QLabel>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>

namespace Ui {
class CHeaderView;
}

namespace qvr::shell {
class ICommandLineInfo;
class IModelInfoManager;
}
namespace qvr::app {
class ICommunicator;
}

namespace qvr::mainframe {

class CMainFrame;

/* The description of a port for the header: empty when the port path holds no "/"; otherwise the
 * part after the last "/", followed by "/" and the "Port" value of the first point-of-sale printer
 * whose "Port" names the same number (the six characters before each number skipped; a text of six
 * characters or fewer has no number). The printers are the sections of the list. */
std::string HeaderPortDescription(const std::string &portPath, const platform::ProfileFile &printers);

/* The built-in page behind the header: its view holds the texts and runs the connection job. */
class CPrinterSettingView : public pages::CCommonFormView {
    Q_OBJECT
public:
    void OnInitialUpdate() override;
    /* The job's procedure: param is the view. */
    static int ConnectAndRefresh(void *param);

    MenuEntryList *entries = nullptr;
};

class CPrinterSettingViewCtrl : public pages::CFormViewCtrl {
public:
    void CreatePageView() override { SetView(new CPrinterSettingView); }
    CPrinterSettingView *settingView() const { return static_cast<CPrinterSettingView *>(view()); }
};

class CHeaderView : public QWidget {
    Q_OBJECT
public:
    explicit CHeaderView(CMainFrame *frame, QWidget *parent = nullptr);
    ~CHeaderView() override;

    /* Texts, services and the printer settings page. */
    void Start();
    void SetVisibleEntries(MenuEntryList *entries) { entries_ = entries; }
    /* Runs the connection job (engine job kind 2); 0 without the entry list. */
    int RunConnection();
    /* Fills the four labels; the result of the display information call (0 when none was made).
     * Runs on the user-interface thread. */
    int RefreshHeader();

    QLabel *modelLabel() const { return labels_[0]; }
    QLabel *portLabel() const { return labels_[1]; }
    QLabel *firmwareLabel() const { return labels_[2]; }
    QLabel *bootLabel() const { return labels_[3]; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString text(int id) const;

    CMainFrame *frame_;
    std::unique_ptr<Ui::CHeaderView> ui_;
    CExStaticText *labels_[4];
    CPrinterSettingViewCtrl printerSetting_;
    lang::CLangResMgr texts_;
    MenuEntryList *entries_ = nullptr;
    shell::ICommandLineInfo *commandLine_ = nullptr;
    shell::IModelInfoManager *modelInfo_ = nullptr;
    app::ICommunicator *communicator_ = nullptr;
};

} // namespace qvr::mainframe
