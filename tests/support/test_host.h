// A stand-in for the main window, so page libraries can be tested before the main window exists:
// it answers the object request, the footer requests, the cross-page query, the visible entry list,
// the unsaved-changes messages and the communication-wait window, and records where it ran them.
#pragma once

#include "app/client/comm_wait_host.h"
#include "app/shell/app_services.h"
#include "app/shell/host_window.h"
#include "app/shell/message_box.h"
#include "lang/localize_manager.h"
#include "pages/common/menu_entry.h"
#include "pages/common/plugin_menu.h"

#include <QMainWindow>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace qvr::test {

/* The application object's request interface over a message box and a language service; a test
 * adds any other service it needs. */
class TestApp final : public shell::IRequestApp {
public:
    TestApp();
    int QueryAppObject(unsigned kind, void **out) override { return GetAppObject(kind, out); }
    int SetAppObject(unsigned, void *) override { return 0; }
    int GetAppObject(unsigned kind, void **out) override;

    shell::CMessageBox messageBox;
    lang::CLocalizeManager localizer;
    std::map<unsigned, void *> others;
    int stopRequests = 0;
};

/* One entry of the host's menu. */
struct TestHostEntry {
    int key = 0;
    QString title;
    pages::IPluginMenu *page = nullptr;
};

/* An entry as the visible entry list (0x7EB) shows it: usable and loaded when it has a page. */
class TestMenuItem final : public pages::IMenuItem {
public:
    explicit TestMenuItem(pages::IPluginMenu *page) : page_(page) {}
    bool IsPageLoaded() override { return page_ != nullptr; }
    bool IsUsable() override { return page_ != nullptr; }
    int QueryPage(int what, void *out) override
    {
        return page_ ? page_->QueryInfo(static_cast<unsigned>(what), out) : -1;
    }
    QWidget *GetItemPageWnd() override { return page_ ? page_->GetPageWnd() : nullptr; }

private:
    pages::IPluginMenu *page_;
};

class TestHostWindow : public QMainWindow, public shell::IHostWindow {
    Q_OBJECT
public:
    explicit TestHostWindow(shell::IRequestApp *app, QWidget *parent = nullptr);
    ~TestHostWindow() override;

    std::intptr_t OnHostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override;
    QWidget *HostWidget() override { return this; }

    /* Where pages are created. */
    QWidget *pane() const { return pane_; }
    std::vector<TestHostEntry> &entries() { return entries_; }
    app::CCommWaitHost &waitHost() { return waitHost_; }

    bool saveEnabled = false;
    int saveRequests = 0;
    int changedFlag = 0;
    std::uint32_t changeMask = 0;
    /* Every percentage the wait windows received, in arrival order. */
    std::vector<int> waitProgress;
    /* Messages handled, and how many of them ran off the user-interface thread (must stay 0). */
    std::vector<unsigned> handled;
    std::atomic<int> offThread{0};

private:
    shell::IRequestApp *app_;
    QWidget *pane_;
    std::vector<TestHostEntry> entries_;
    /* The visible entry list handed out: built from entries_ when it is asked for. */
    std::vector<std::unique_ptr<TestMenuItem>> items_;
    pages::MenuEntryList itemList_;
    app::CCommWaitHost waitHost_;
};

} // namespace qvr::test
