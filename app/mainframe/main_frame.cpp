/*
 * Builds the main window from three bands: a fixed-height header, a middle of menu plus page pane
 * that takes the remaining height, and a fixed-height footer. The window is sized to fit the
 * screen. Pages and views reach it only through OnHostMessage. That handler hands out app
 * services, runs wait windows, routes queries to other pages and relays the save hooks to the
 * current page. It also keeps the changed flag in the footer and refreshes the header. Initialize
 * must follow construction; SetVisibleEntries, called by the menu, starts the connection. Closing
 * asks the current page, then the operator when there are unsaved changes.
 */
#include "app/mainframe/main_frame.h"

#include "app/mainframe/expand_menu_view.h"
#include "app/mainframe/footer_view.h"
#include "app/mainframe/header_view.h"
#include "app/shell/app_info.h"
#include "app/shell/command_line.h"
#include "app/shell/wait_job.h"
#include "lang/lang_binding.h"
#include "lang/localize_manager.h"
#include "lang/text_format.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace qvr::mainframe {

namespace {

constexpr char kTexts[] = "MAIN_WINDOW";
// String id of the wait window's caption.
constexpr int kWaitCaption = 0;
// Message id of the question asked before closing with unsaved changes; its text takes the utility
// name.
constexpr int kCloseQuestion = 100;
/* Space around the page pane, in device-independent pixels. */
constexpr int kPageMargin = 8;

/* The page pane: the parent of every page's view, which it keeps filling as its size changes. */
class CUtilDummyView : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // Each direct child is set to the whole pane, so any page view parented here keeps filling
        // it.
        for (QWidget *view : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            view->setGeometry(rect());
    }
};

} // namespace

CMainFrame::CMainFrame(shell::IRequestApp *app, QWidget *parent) : QMainWindow(parent), app_(app)
{
    if (auto *localizer = shell::AppService<lang::ILocalizeManager>(app_, shell::kObjLocalize))
        localizer->LoadTexts(kTexts, texts_);
    if (auto *info = shell::AppService<shell::IAppInfo>(app_, shell::kObjAppInfo)) {
        // The title reads the utility name, " Ver.", then its version.
        setWindowTitle(QString::fromStdU16String(
            lang::formatText(u"%s Ver.%s", {info->GetUtilityName(), info->GetUtilityVersion()})));
    }
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);

    auto *central = new QWidget(this);
    auto *bands = new QVBoxLayout(central);
    bands->setContentsMargins(0, 0, 0, 0);
    bands->setSpacing(0);
    header_ = new CHeaderView(this, central);
    header_->setFixedHeight(kHeaderHeight);
    // The middle band: the menu at its own fixed width, the page pane in the rest with an even
    // margin to the menu and to the window's edge; nothing between them can be dragged.
    auto *middle = new QHBoxLayout;
    middle->setSpacing(0);
    menu_ = new CExpandMenuView(this, central);
    pagePane_ = new CUtilDummyView(central);
    pagePane_->setObjectName(QStringLiteral("pagePane"));
    auto *pageMargins = new QVBoxLayout;
    pageMargins->setContentsMargins(kPageMargin, kPageMargin, kPageMargin, kPageMargin);
    pageMargins->addWidget(pagePane_);
    middle->addWidget(menu_);
    middle->addLayout(pageMargins, 1);
    footer_ = new CFooterView(this, central);
    footer_->setFixedHeight(kFooterHeight);
    bands->addWidget(header_);
    // Stretch 1 gives the middle band whatever the two fixed bands leave: 650 - 55 - 85 = 510 at
    // full size.
    bands->addLayout(middle, 1);
    bands->addWidget(footer_);
    setCentralWidget(central);
    fitToScreen();
}

CMainFrame::~CMainFrame()
{
    // Pages go before the panes that hold their views.
    delete menu_;
    // Nulled so the menu_ checks in OnHostMessage and closeEvent treat the menu as gone.
    menu_ = nullptr;
}

void CMainFrame::fitToScreen()
{
    // Qt sizes in device-independent pixels, so the window keeps its proportions at any scale; it
    // shrinks only where the screen is smaller than the window.
    QSize size(kWidth, kHeight);
    if (QScreen *screen = QApplication::primaryScreen())
        size = size.boundedTo(screen->availableSize());
    resize(size);
    setMinimumSize(std::min(kWidth, size.width()), std::min(kHeight, size.height()));
}

void CMainFrame::Initialize()
{
    // The header starts first so the printer settings page exists before the menu starts, loads
    // the pages and calls SetVisibleEntries, which runs the connection.
    header_->Start();
    menu_->Start();
    footer_->Start();
}

void CMainFrame::SetVisibleEntries(MenuEntryList *entries)
{
    entries_ = entries;
    header_->SetVisibleEntries(entries);
    footer_->SetVisibleEntries(entries);
    auto *commandLine = shell::AppService<shell::ICommandLineInfo>(app_, shell::kObjCommandLine);
    // File mode connects to no device, so only the header is refreshed.
    if (commandLine && commandLine->GetLaunchMode() == 2)
        header_->RefreshHeader();
    else
        header_->RunConnection();
}

void CMainFrame::SetMenuSize(int width, int contentHeight)
{
    menuWidth_ = width;
    menuContentHeight_ = contentHeight;
    layoutPanes();
}

void CMainFrame::layoutPanes()
{
    // Nothing is applied until both sizes are positive; only the width is used here.
    if (menuWidth_ <= 0 || menuContentHeight_ <= 0)
        return;
    menu_->setFixedWidth(menuWidth_);
}

std::intptr_t CMainFrame::OnHostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
{
    switch (message) {
    case shell::kHostObjectRequest:
        if (app_)
            app_->QueryAppObject(static_cast<unsigned>(wParam), reinterpret_cast<void **>(lParam));
        return 0;
    case shell::kHostCreateWaitWindow: {
        // The wait window's parent is the widget in wParam, or the frame when wParam is 0.
        // waitWindowCreated is emitted only when creation succeeded.
        const std::intptr_t created = waitHost_.create(wParam ? reinterpret_cast<QWidget *>(wParam) : this,
                                                       lang::findQText(texts_, lang::TextTable::Strings, kWaitCaption));
        if (created)
            emit waitWindowCreated(waitHost_.window());
        return created;
    }
    // lParam names the widget to disable during the job, and the frame is used when it is 0.
    case shell::kHostRunWaitWindow:
        return runWaitWindow(reinterpret_cast<const shell::WaitJobDescriptor *>(wParam),
                             lParam ? reinterpret_cast<QWidget *>(lParam) : this);
    case shell::kHostRerunConnection:
        header_->RunConnection();
        return 0;
    case shell::kHostCrossPageQuery:
        return crossPageQuery(wParam, lParam);
    case shell::kHostAfterBatchSave:
        if (CMenuItem *entry = menu_ ? menu_->currentEntry() : nullptr)
            entry->QueryPage(pages::kQueryAfterSave, nullptr);
        return 0;
    case shell::kHostBeforeBatchSave: {
        CMenuItem *entry = menu_ ? menu_->currentEntry() : nullptr;
        // With no current entry the answer is 1.
        return entry ? entry->QueryPage(pages::kQueryBeforeSave, nullptr) : 1;
    }
    case shell::kHostVisibleEntries:
        if (lParam)
            *reinterpret_cast<MenuEntryList **>(lParam) = entries_;
        return 0;
    case shell::kHostSetChanged:
        // The lParam bits are ORed into the footer's change mask, which only ClearChanged resets.
        footer_->SetChanged(static_cast<std::uint32_t>(lParam));
        return 0;
    case shell::kHostClearChanged:
        footer_->ClearChanged();
        return 0;
    case shell::kHostIsChanged:
        return footer_->changed() ? 1 : 0;
    case shell::kHostRefreshHeader:
        // Other wParam values return 1 without touching the header.
        return wParam == 1 ? header_->RefreshHeader() : 1;
    case shell::kHostFooter:
        return footerRequest(wParam, lParam);
    default:
        return 0;
    }
}

std::intptr_t CMainFrame::runWaitWindow(const shell::WaitJobDescriptor *job, QWidget *disable)
{
    // -1 when no wait window was created. Otherwise the menu is busy and the cursor waits until
    // the job returns.
    if (!waitHost_.window())
        return -1;
    if (menu_)
        menu_->setBusy(true);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const std::intptr_t result = waitHost_.run(job, disable);
    QApplication::restoreOverrideCursor();
    if (menu_)
        menu_->setBusy(false);
    return result;
}

std::intptr_t CMainFrame::crossPageQuery(std::uintptr_t wParam, std::intptr_t lParam)
{
    // wParam packs the entry id in bits 8 to 15 and the query code in bits 0 to 7; 0x0305 means
    // entry 3, code 5.
    const int key = static_cast<int>((wParam >> 8) & 0xFF);
    const int code = static_cast<int>(wParam & 0xFF);
    if (!menu_)
        return pages::kPageNotAnswered;
    for (CMenuItem *entry : menu_->visibleEntries()) {
        // A null entry ends the search as if the entry list ended there.
        if (!entry)
            break;
        if (entry->id() != key)
            continue;
        if (code != pages::kQueryTitle)
            return entry->QueryPage(code, reinterpret_cast<void *>(lParam));
        if (!lParam)
            return pages::kPageJobNotStarted;
        // The title is cut to kTitleBufferUnits - 1 units plus a terminator, so lParam must hold
        // kTitleBufferUnits char16_t.
        const std::u16string text = entry->displayText().substr(0, pages::kTitleBufferUnits - 1);
        auto *out = reinterpret_cast<char16_t *>(lParam);
        std::copy(text.begin(), text.end(), out);
        out[text.size()] = u'\0';
        return 1;
    }
    return pages::kPageNotAnswered;
}

std::intptr_t CMainFrame::footerRequest(std::uintptr_t wParam, std::intptr_t lParam)
{
    if (wParam == shell::kFooterEnableSave) {
        footer_->saveButton()->setEnabled(lParam != 0);
    } else if (wParam == shell::kFooterImageMemory && lParam) {
        std::int32_t sum = 0;
        if (entries_)
            for (IMenuItem *entry : *entries_) {
                std::int32_t bytes = 0;
                if (entry->IsUsable() && entry->IsPageLoaded() &&
                    entry->QueryPage(pages::kQueryImageMemory, &bytes) == pages::kPageAnswered)
                    sum += bytes;
            }
        *reinterpret_cast<std::int32_t *>(lParam) = sum;
    }
    // Every footer request answers 1, known or not.
    return 1;
}

void CMainFrame::closeEvent(QCloseEvent *event)
{
    // Without a menu the window closes without asking the page or the operator.
    if (menu_ && !mayClose()) {
        event->ignore();
        return;
    }
    // Only now is the close certain: the stopper program is told to finish.
    if (app_)
        app_->GetAppObject(shell::kObjStopService, nullptr);
    event->accept();
}

bool CMainFrame::mayClose()
{
    // A page that refuses to leave keeps the window open before any question is asked.
    if (menu_->LeaveCurrentPage() == pages::kPageRefused)
        return false;
    auto *commandLine = shell::AppService<shell::ICommandLineInfo>(app_, shell::kObjCommandLine);
    const bool fileMode = commandLine && commandLine->GetLaunchMode() == 2;
    auto *messageBox = shell::AppService<shell::IMessageBox>(app_, shell::kObjMessageBox);
    // No question is asked in file mode, without unsaved changes, or without a message box
    // service.
    if (fileMode || !footer_->changed() || !messageBox)
        return true;
    auto *info = shell::AppService<shell::IAppInfo>(app_, shell::kObjAppInfo);
    std::u16string format;
    texts_.GetMessageLines(kCloseQuestion, format);
    const std::u16string text = lang::formatText(format, {info ? info->GetUtilityName() : std::u16string()});
    if (messageBox->ShowMessage(this, shell::kMsgQuestionYesNo, text) == shell::kAnswerNo) {
        // Answering No shows the current page again and keeps the window open.
        menu_->ShowCurrentPage();
        return false;
    }
    return true;
}

} // namespace qvr::mainframe
