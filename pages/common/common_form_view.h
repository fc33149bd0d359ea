// The base of every page view: fetches the host's services at its first initial update, keeps
// filling its pane, holds the page's engine job runner and text table, and offers the hooks a page
// overrides. A page's batch steps read the page's plain data, never its widgets.
#pragma once

#include "lang/lang_res_mgr.h"
#include "pages/common/engine_comm_ctrl.h"
#include "pages/common/file_dialog_ex.h"

#include <QWidget>

#include <cstdint>

namespace qvr::shell {
class IMessageBox;
class ICommandLineInfo;
class IAppInfo;
class IModelInfoManager;
class IRequestApp;
class IHostWindow;
}
namespace qvr::lang {
class ILocalizeManager;
}
namespace qvr::app {
class ICommunicator;
class IQVRManager;
}

namespace qvr::pages {

class CFormViewCtrl;

class CCommonFormView : public QWidget {
    Q_OBJECT
public:
    /* The string a page's title comes from. */
    static constexpr std::int32_t kTitleString = 100;

    explicit CCommonFormView(QWidget *parent = nullptr);
    ~CCommonFormView() override;

    /* Fetches the services (request object 7, then 1, 0, 3, 5, 6, 8 and 9 through it). A page's
     * own initial update calls this first, then loads its language section into texts(). */
    virtual void OnInitialUpdate();

    virtual bool IsWindowDestroyed() { return false; }
    virtual int OnDeviceConnected() { return 1; }
    virtual bool HasLeaveAction() { return false; }
    virtual bool CanLeavePage() { return true; }
    virtual int QueryPageActivate() { return 0; }
    virtual int RunLeaveAction() { return 1; }
    /* Asks the main window to enable its Save button. */
    virtual void RefreshPage();
    /* String 100 of the page's texts into a 256-unit buffer; 1. */
    virtual int GetPageTitle(char16_t *buffer);
    /* Asks the main frame to close (queued). */
    virtual void CloseMainWindow();

    /* Tells the main window that the operator changed this page: its change bits join the unsaved
     * changes that closing the program asks about. Pages call it from their edit handlers. */
    void NotifyPageChanged();

    void setOwner(CFormViewCtrl *owner) { owner_ = owner; }
    CFormViewCtrl *owner() const { return owner_; }
    shell::IHostWindow *mainFrame() const;

    CEngineCommCtrl &engine() { return engine_; }
    lang::CLangResMgr &texts() { return texts_; }
    shell::IMessageBox *messageBox() const { return messageBox_; }
    shell::ICommandLineInfo *commandLine() const { return commandLine_; }
    shell::IAppInfo *appInfo() const { return appInfo_; }
    shell::IModelInfoManager *modelInfo() const { return modelInfo_; }
    lang::ILocalizeManager *localizer() const { return localizer_; }
    shell::IRequestApp *requestApp() const { return requestApp_; }
    app::ICommunicator *communicator() const { return communicator_; }
    app::IQVRManager *displayManager() const { return displayManager_; }

    /* Where the page's file choices go: the file dialog, or what a test puts in its place. */
    IFileChooser *fileChooser() { return fileChooser_ ? fileChooser_ : &fileDialog_; }
    void setFileChooser(IFileChooser *chooser) { fileChooser_ = chooser; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void keepFillingPane();

    CEngineCommCtrl engine_;
    lang::CLangResMgr texts_;
    shell::IMessageBox *messageBox_ = nullptr;
    shell::ICommandLineInfo *commandLine_ = nullptr;
    shell::IAppInfo *appInfo_ = nullptr;
    shell::IModelInfoManager *modelInfo_ = nullptr;
    lang::ILocalizeManager *localizer_ = nullptr;
    shell::IRequestApp *requestApp_ = nullptr;
    app::ICommunicator *communicator_ = nullptr;
    app::IQVRManager *displayManager_ = nullptr;
    CFormViewCtrl *owner_ = nullptr;
    CFileDialogEx fileDialog_;
    IFileChooser *fileChooser_ = nullptr;
    QWidget *watchedPane_ = nullptr;
};

} // namespace qvr::pages
