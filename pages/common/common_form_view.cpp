/*
 * Base page view behavior: at the first initial update the view asks the host for the request
 * object, fetches the services through it, points its engine job runner at the main frame and
 * starts watching its parent pane. Title, Save button and change notices go to the main frame as
 * host messages through mainFrame(), which is null until an owner is set.
 */
#include "pages/common/common_form_view.h"

#include "app/shell/app_services.h"
#include "app/shell/host_window.h"
#include "pages/common/form_view_ctrl.h"
#include "pages/common/plugin_menu.h"

#include <QEvent>
#include <QMetaObject>

#include <algorithm>

namespace qvr::pages {

CCommonFormView::CCommonFormView(QWidget *parent) : QWidget(parent) {}

CCommonFormView::~CCommonFormView() = default;

shell::IHostWindow *CCommonFormView::mainFrame() const { return owner_ ? owner_->mainFrame() : nullptr; }

void CCommonFormView::OnInitialUpdate()
{
    shell::IHostWindow *host = mainFrame();
    void *object = nullptr;
    shell::SendHostMessage(host, shell::kHostObjectRequest, shell::kObjRequestApp,
                           reinterpret_cast<std::intptr_t>(&object));
    // Without the request object, every service pointer stays null; the engine still gets the
    // host.
    requestApp_ = static_cast<shell::IRequestApp *>(object);
    if (requestApp_) {
        auto fetch = [this](unsigned kind) {
            void *out = nullptr;
            requestApp_->QueryAppObject(kind, &out);
            return out;
        };
        messageBox_ = static_cast<shell::IMessageBox *>(fetch(shell::kObjMessageBox));
        commandLine_ = static_cast<shell::ICommandLineInfo *>(fetch(shell::kObjCommandLine));
        appInfo_ = static_cast<shell::IAppInfo *>(fetch(shell::kObjAppInfo));
        modelInfo_ = static_cast<shell::IModelInfoManager *>(fetch(shell::kObjModelInfoManager));
        localizer_ = static_cast<lang::ILocalizeManager *>(fetch(shell::kObjLocalize));
        communicator_ = static_cast<app::ICommunicator *>(fetch(shell::kObjCommunicator));
        displayManager_ = static_cast<app::IQVRManager *>(fetch(shell::kObjDisplayManager));
    }
    engine_.SetHostWindow(host);
    keepFillingPane();
}

void CCommonFormView::RefreshPage()
{
    shell::SendHostMessage(mainFrame(), shell::kHostFooter, shell::kFooterEnableSave, 1);
}

int CCommonFormView::GetPageTitle(char16_t *buffer)
{
    if (!buffer)
        return kPageNotAnswered;
    std::u16string title;
    texts_.FindText(lang::TextTable::Strings, kTitleString, title);
    // The title is cut to leave room for the terminator: with a 256-unit buffer, a 300-unit title
    // copies 255 units and puts the zero at index 255.
    const std::size_t length = std::min<std::size_t>(title.size(), kTitleBufferUnits - 1);
    std::copy_n(title.begin(), length, buffer);
    buffer[length] = u'\0';
    return kPageAnswered;
}

void CCommonFormView::CloseMainWindow()
{
    shell::IHostWindow *host = mainFrame();
    // Queued, so the close runs after the current call has returned, not inside it.
    if (host && host->HostWidget())
        QMetaObject::invokeMethod(host->HostWidget(), "close", Qt::QueuedConnection);
}

void CCommonFormView::NotifyPageChanged()
{
    if (owner_)
        shell::SendHostMessage(mainFrame(), shell::kHostSetChanged, 0, static_cast<std::intptr_t>(owner_->changeBits()));
}

void CCommonFormView::keepFillingPane()
{
    QWidget *pane = parentWidget();
    // Called again, it does nothing while the parent is unchanged, and moves the filter to the new
    // parent after a reparenting.
    if (pane == watchedPane_)
        return;
    if (watchedPane_)
        watchedPane_->removeEventFilter(this);
    watchedPane_ = pane;
    if (pane)
        pane->installEventFilter(this);
}

bool CCommonFormView::eventFilter(QObject *watched, QEvent *event)
{
    // A view at least as large as the pane in both directions keeps its size; a smaller one is
    // stretched to the pane.
    if (watched == watchedPane_ && event->type() == QEvent::Resize && isVisible()) {
        const QSize pane = watchedPane_->size();
        // Example: in an 800x600 pane, a 900x700 view is only moved to the corner, while a 900x500
        // view is set to 800x600.
        if (width() >= pane.width() && height() >= pane.height())
            move(0, 0);
        else
            setGeometry(watchedPane_->rect());
    }
    // The event is never consumed, so the pane still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

} // namespace qvr::pages
