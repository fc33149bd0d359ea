// CMainFrame: the program's one main window. The header (model, port, display information) at the
// top, the menu tree and the current page in the middle, the footer (Save, Current settings) at the
// bottom. Pages and views reach it only through host messages, which it answers here.
#pragma once

#include "app/client/comm_wait_host.h"
#include "app/mainframe/menu_item.h"
#include "app/shell/app_services.h"
#include "app/shell/host_window.h"
#include "lang/lang_res_mgr.h"

#include <QMainWindow>

#include <cstdint>

namespace qvr::mainframe {

class CExpandMenuView;
class CFooterView;
class CHeaderView;

class CMainFrame : public QMainWindow, public shell::IHostWindow {
    Q_OBJECT
public:
    /* The window's size at 100 % scale, in device-independent pixels. */
    static constexpr int kWidth = 850;
    static constexpr int kHeight = 650;
    static constexpr int kHeaderHeight = 55;
    static constexpr int kFooterHeight = 85;

    explicit CMainFrame(shell::IRequestApp *app, QWidget *parent = nullptr);
    ~CMainFrame() override;

    /* The views' first update, in the order header, menu (which loads the pages and starts the
     * connection), footer. Call once, after construction. */
    void Initialize();

    std::intptr_t OnHostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override;
    QWidget *HostWidget() override { return this; }

    /* Called by the menu view once its entries are known: hands them to the header and the footer
     * and runs the start-up connection (only the header refresh in file mode). */
    void SetVisibleEntries(MenuEntryList *entries);
    /* The menu view's pane width and content height; the panes are laid out again. */
    void SetMenuSize(int width, int contentHeight);

    QWidget *pagePane() const { return pagePane_; }
    CHeaderView *header() const { return header_; }
    CExpandMenuView *menu() const { return menu_; }
    CFooterView *footer() const { return footer_; }
    shell::IRequestApp *app() const { return app_; }
    const lang::CLangResMgr &texts() const { return texts_; }

signals:
    /* A communication-wait window was created for a job (it lives until the job has ended). */
    void waitWindowCreated(app::CCommStateDlg *window);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    /* The current page agrees to leave and, with unsaved changes outside file mode, the operator
     * agrees to close. */
    bool mayClose();
    std::intptr_t crossPageQuery(std::uintptr_t wParam, std::intptr_t lParam);
    std::intptr_t runWaitWindow(const shell::WaitJobDescriptor *job, QWidget *disable);
    std::intptr_t footerRequest(std::uintptr_t wParam, std::intptr_t lParam);
    void fitToScreen();
    void layoutPanes();

    shell::IRequestApp *app_;
    lang::CLangResMgr texts_;
    CHeaderView *header_ = nullptr;
    CExpandMenuView *menu_ = nullptr;
    QWidget *pagePane_ = nullptr;
    CFooterView *footer_ = nullptr;
    app::CCommWaitHost waitHost_;
    MenuEntryList *entries_ = nullptr;
    int menuWidth_ = 0;
    int menuContentHeight_ = 0;
};

} // namespace qvr::mainframe
