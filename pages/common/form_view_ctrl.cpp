/*
 * Hosts one page view inside a pane of the host window and drives it through the host's page
 * requests. CreatePage obtains the command-line and localization objects from the host, builds the
 * view, hides it and runs its initial update. ChangePageState then leaves, shows or focuses the
 * view, and the query methods pass title requests to it. windowCreated_ records whether the
 * initial update has run, so show runs it only when creation did not.
 */
#include "pages/common/form_view_ctrl.h"

#include "app/shell/app_services.h"
#include "app/shell/host_window.h"
#include "lang/localize_manager.h"
#include "pages/common/common_form_view.h"

#include <QWidget>

namespace qvr::pages {

CFormViewCtrl::~CFormViewCtrl() { DestroyPage(); }

int CFormViewCtrl::CreatePage(shell::IHostWindow *mainFrame, QWidget *pane)
{
    // A second call changes nothing, so the host objects and the view are set up once.
    if (created_)
        return kPageOk;
    mainFrame_ = mainFrame;
    pane_ = pane;
    void *object = nullptr;
    // The host fills object through the address passed; if it does not answer, the pointer stays
    // null and the common texts are not loaded.
    shell::SendHostMessage(mainFrame_, shell::kHostObjectRequest, shell::kObjCommandLine,
                           reinterpret_cast<std::intptr_t>(&object));
    commandLine_ = static_cast<shell::ICommandLineInfo *>(object);
    object = nullptr;
    shell::SendHostMessage(mainFrame_, shell::kHostObjectRequest, shell::kObjLocalize,
                           reinterpret_cast<std::intptr_t>(&object));
    localizer_ = static_cast<lang::ILocalizeManager *>(object);

    CreatePageView();
    if (view_) {
        view_->setOwner(this);
        view_->setParent(pane_);
        if (pane_)
            view_->setGeometry(pane_->rect());
        view_->hide();
        view_->OnInitialUpdate();
        // Marks the initial update as done so show does not run it again.
        windowCreated_ = 1;
    }
    created_ = 1;
    if (localizer_)
        localizer_->LoadTexts(kCommonSection, commonTexts_);
    return kPageOk;
}

int CFormViewCtrl::DestroyPage()
{
    if (created_ && view_) {
        // A view already destroyed is not deleted again; either way the pointer is cleared, so
        // later calls do nothing.
        if (!view_->IsWindowDestroyed())
            delete view_.data();
        view_ = nullptr;
    }
    return kPageOk;
}

QWidget *CFormViewCtrl::GetPageWnd() { return view_; }

int CFormViewCtrl::GetMenuTitle(char16_t *buffer)
{
    if (buffer)
        buffer[0] = u'\0';
    return kPageNoTitle;
}

int CFormViewCtrl::GetMenuTitleFromQuery(char16_t *buffer)
{
    if (!buffer)
        return kPageNotAnswered;
    buffer[0] = u'\0';
    // QueryInfo takes the address of the buffer pointer for a title, hence &buffer.
    return QueryInfo(kQueryTitle, &buffer);
}

int CFormViewCtrl::QueryActivate() { return view_ ? view_->QueryPageActivate() : kPageOk; }

int CFormViewCtrl::DeviceConnected() { return view_ ? view_->OnDeviceConnected() : 1; }

int CFormViewCtrl::QueryInfo(unsigned what, void *out)
{
    if (what == kQueryTitle && view_ && out)
        return view_->GetPageTitle(*static_cast<char16_t **>(out));
    // Apart from a title with a view and an output, only kQuerySupported is answered.
    return what == kQuerySupported ? kPageAnswered : kPageNotAnswered;
}

int CFormViewCtrl::ChangePageState(int request)
{
    switch (request) {
    case kPageLeave:
        return leave();
    case kPageShow:
        return show();
    case kPageFocus:
        return focus();
    default:
        // Unknown requests are refused.
        return kPageRefused;
    }
}

int CFormViewCtrl::leave()
{
    if (!view_)
        return kPageOk;
    // A page that may be left runs its leave action if it has one; otherwise the operator must
    // answer Yes before the page is hidden.
    if (view_->CanLeavePage()) {
        if (view_->HasLeaveAction())
            view_->RunLeaveAction();
    } else {
        std::u16string question;
        commonTexts_.GetMessageLines(kLeaveQuestion, question);
        shell::IMessageBox *box = view_->messageBox();
        // Without a way to ask, the page stays: leaving would drop the operator's changes.
        if (!box || box->ShowMessage(view_, shell::kMsgQuestionYesNo, question) != shell::kAnswerYes)
            return kPageRefused;
    }
    // Disabled as well as hidden while another page is active; show enables it again.
    view_->setEnabled(false);
    view_->hide();
    return kPageOk;
}

int CFormViewCtrl::show()
{
    if (!view_)
        return kPageOk;
    if (!windowCreated_)
        view_->OnInitialUpdate();
    // Refit to the parent, which may have been resized while the view was hidden.
    if (QWidget *parent = view_->parentWidget())
        view_->setGeometry(parent->rect());
    view_->update();
    view_->setEnabled(true);
    view_->show();
    view_->activateWindow();
    view_->setFocus();
    // The view's contents are refreshed each time it is shown.
    OnPageShown();
    windowCreated_ = 1;
    return kPageAnswered;
}

void CFormViewCtrl::OnPageShown()
{
    if (view_)
        view_->RefreshPage();
}

int CFormViewCtrl::focus()
{
    // Before the initial update or without a parent there is nothing to focus, and the request
    // answers kPageOk without effect.
    if (!view_ || !windowCreated_ || !view_->parentWidget())
        return kPageOk;
    view_->setFocus();
    return kPageAnswered;
}

} // namespace qvr::pages
