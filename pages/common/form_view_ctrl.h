// The implementation of the page contract every page library derives its one page object from. It
// creates the page's view inside the pane the main program gives, shows, hides and focuses it, asks
// the operator before a page with unsaved changes is left, and answers the queries the base knows.
#pragma once

#include "lang/lang_res_mgr.h"
#include "pages/common/plugin_menu.h"

#include <QPointer>

#include <cstdint>

namespace qvr::shell {
class ICommandLineInfo;
}
namespace qvr::lang {
class ILocalizeManager;
}

namespace qvr::pages {

class CCommonFormView;

class CFormViewCtrl : public IPluginMenu {
public:
    /* The common texts' section and its leave question. */
    static constexpr char kCommonSection[] = "PLUGIN_COMMON";
    static constexpr std::int32_t kLeaveQuestion = 100;

    CFormViewCtrl() = default;
    CFormViewCtrl(const CFormViewCtrl &) = delete;
    CFormViewCtrl &operator=(const CFormViewCtrl &) = delete;
    ~CFormViewCtrl() override;

    int CreatePage(shell::IHostWindow *mainFrame, QWidget *pane) override;
    int DestroyPage() override;
    QWidget *GetPageWnd() override;
    /* The base gives no title: the buffer is emptied and the answer is -7. */
    int GetMenuTitle(char16_t *buffer) override;
    int QueryActivate() override;
    int ChangePageState(int request) override;
    int DeviceConnected() override;
    /* The base answers only whether the page is supported (6: 1); anything else -1102. */
    int QueryInfo(unsigned what, void *out) override;

    /* Called at the end of a successful show: the view refreshes what it shows. */
    virtual void OnPageShown();
    /* Allocates the page's own view and hands it to SetView. */
    virtual void CreatePageView() {}

    shell::IHostWindow *mainFrame() const { return mainFrame_; }
    QWidget *pane() const { return pane_; }
    CCommonFormView *view() const { return view_; }
    bool created() const { return created_ != 0; }
    const lang::CLangResMgr &commonTexts() const { return commonTexts_; }
    shell::ICommandLineInfo *commandLine() const { return commandLine_; }

    /* The page's bit in the main window's change mask, sent when the operator edits the page. */
    std::uint32_t changeBits() const { return changeBits_; }

protected:
    void SetView(CCommonFormView *view) { view_ = view; }
    void SetChangeBits(std::uint32_t bits) { changeBits_ = bits; }
    /* The pages' GetMenuTitle: the buffer emptied, then the title query (QueryInfo 1). */
    int GetMenuTitleFromQuery(char16_t *buffer);

private:
    int leave();
    int show();
    int focus();

    shell::IHostWindow *mainFrame_ = nullptr;
    QWidget *pane_ = nullptr;
    QPointer<CCommonFormView> view_;
    std::int32_t created_ = 0;
    std::int32_t windowCreated_ = 0;
    lang::CLangResMgr commonTexts_;
    shell::ICommandLineInfo *commandLine_ = nullptr;
    lang::ILocalizeManager *localizer_ = nullptr;
    std::uint32_t changeBits_ = 0;
};

} // namespace qvr::pages
