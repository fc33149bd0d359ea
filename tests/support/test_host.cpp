/*
 * TestApp answers service requests by kind from its own message box, its language service, itself
 * or the `others` map that a test fills, and always returns 0. TestHostWindow::OnHostMessage
 * dispatches each host message: it forwards object requests to the application object, keeps save
 * and unsaved-change state in public fields, sums the image memory of the pages in entries_,
 * answers cross-page queries by entry key, builds the visible entry list on demand, and creates
 * and runs the communication-wait window through waitHost_. Every message is recorded in
 * `handled`, and calls from another thread are counted in offThread.
 */
#include "tests/support/test_host.h"

#include "app/shell/wait_job.h"
#include "lang/lang_binding.h"

#include <QApplication>
#include <QThread>

#include <algorithm>

namespace qvr::test {

// The message box gets the same language service that kObjLocalize hands out, so both read their
// texts from one place.
TestApp::TestApp() { messageBox.SetLocalizer(&localizer); }

int TestApp::GetAppObject(unsigned kind, void **out)
{
    // This is counted before the null check, so a stop request with no out pointer still
    // registers; for kinds that nothing answers, *out is left as it was.
    if (kind == shell::kObjStopService)
        ++stopRequests;
    if (!out)
        return 0;
    switch (kind) {
    case shell::kObjMessageBox:
        *out = static_cast<shell::IMessageBox *>(&messageBox);
        break;
    case shell::kObjLocalize:
        *out = static_cast<lang::ILocalizeManager *>(&localizer);
        break;
    case shell::kObjRequestApp:
        *out = static_cast<shell::IRequestApp *>(this);
        break;
    case shell::kObjNone:
    case shell::kObjStopService:
        break;
    default:
        // A kObjModelInfo request is answered by whatever the test stored under
        // kObjModelInfoManager.
        if (auto it = others.find(kind == shell::kObjModelInfo ? shell::kObjModelInfoManager : kind); it != others.end())
            *out = it->second;
        break;
    }
    return 0;
}

TestHostWindow::TestHostWindow(shell::IRequestApp *app, QWidget *parent)
    : QMainWindow(parent), app_(app), pane_(new QWidget(this))
{
    setCentralWidget(pane_);
    resize(640, 480);
}

TestHostWindow::~TestHostWindow() = default;

std::intptr_t TestHostWindow::OnHostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
{
    // A call from another thread is still handled; it is only counted.
    if (QThread::currentThread() != thread())
        ++offThread;
    handled.push_back(message);
    switch (message) {
    case shell::kHostObjectRequest:
        if (app_)
            app_->QueryAppObject(static_cast<unsigned>(wParam), reinterpret_cast<void **>(lParam));
        return 0;
    case shell::kHostFooter:
        if (wParam == shell::kFooterEnableSave) {
            saveEnabled = lParam != 0;
            ++saveRequests;
        } else if (wParam == shell::kFooterImageMemory && lParam) {
            // Only pages that answer the image-memory query add to the sum; for two pages
            // reporting 1000 and 2500 bytes the footer gets 3500.
            std::int32_t sum = 0;
            for (const TestHostEntry &entry : entries_) {
                std::int32_t bytes = 0;
                if (entry.page && entry.page->QueryInfo(pages::kQueryImageMemory, &bytes) == pages::kPageAnswered)
                    sum += bytes;
            }
            *reinterpret_cast<std::int32_t *>(lParam) = sum;
        }
        return 1;
    case shell::kHostCrossPageQuery: {
        // wParam packs the entry key in bits 8 to 15 and the query code in bits 0 to 7, so 0x0305
        // asks entry 3 for code 5.
        const int key = static_cast<int>((wParam >> 8) & 0xFF);
        const unsigned code = wParam & 0xFF;
        auto it = std::find_if(entries_.begin(), entries_.end(), [key](const TestHostEntry &e) { return e.key == key; });
        if (it == entries_.end())
            return pages::kPageNotAnswered;
        if (code == pages::kQueryTitle) {
            // A title query without a buffer cannot be answered and gets kPageJobNotStarted.
            if (!lParam)
                return pages::kPageJobNotStarted;
            // The title is cut to kTitleBufferUnits - 1 units so the terminator still fits in the
            // caller's buffer.
            const std::u16string title = it->title.left(pages::kTitleBufferUnits - 1).toStdU16String();
            auto *buffer = reinterpret_cast<char16_t *>(lParam);
            std::copy(title.begin(), title.end(), buffer);
            buffer[title.size()] = u'\0';
            return 1;
        }
        return it->page ? it->page->QueryInfo(code, reinterpret_cast<void *>(lParam)) : pages::kPageNotAnswered;
    }
    case shell::kHostVisibleEntries:
        // The list is rebuilt on every request, so items handed out earlier are destroyed,
        // although the list address given to callers stays the same.
        items_.clear();
        itemList_.clear();
        for (const TestHostEntry &entry : entries_) {
            items_.push_back(std::make_unique<TestMenuItem>(entry.page));
            itemList_.push_back(items_.back().get());
        }
        if (lParam)
            *reinterpret_cast<pages::MenuEntryList **>(lParam) = &itemList_;
        return 0;
    case shell::kHostSetChanged:
        changedFlag = 1;
        // Change bits accumulate from each set message until a clear message resets them.
        changeMask |= static_cast<std::uint32_t>(lParam);
        return 0;
    case shell::kHostClearChanged:
        changedFlag = 0;
        changeMask = 0;
        return 0;
    case shell::kHostIsChanged:
        return changedFlag;
    case shell::kHostCreateWaitWindow: {
        lang::CLangResMgr texts;
        void *service = nullptr;
        // Without a language service, texts stays empty when the wait window's text is looked up.
        if (app_)
            app_->QueryAppObject(shell::kObjLocalize, &service);
        if (service)
            static_cast<lang::ILocalizeManager *>(service)->LoadTexts("MAIN_WINDOW", texts);
        QWidget *owner = wParam ? reinterpret_cast<QWidget *>(wParam) : this;
        const std::intptr_t created = waitHost_.create(owner, lang::findQText(texts, lang::TextTable::Strings, 0));
        // Progress is recorded only for a window that was actually created.
        if (created)
            connect(waitHost_.window(), &app::CCommStateDlg::progressReported, this,
                    [this](int percent, bool) { waitProgress.push_back(percent); });
        return created;
    }
    case shell::kHostRunWaitWindow:
        // wParam is the job descriptor; lParam optionally names the owner widget, and this window
        // is used otherwise.
        return waitHost_.run(reinterpret_cast<const shell::WaitJobDescriptor *>(wParam),
                             lParam ? reinterpret_cast<QWidget *>(lParam) : this);
    default:
        return 0;
    }
}

} // namespace qvr::test
