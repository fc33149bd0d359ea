// CFooterView: the bottom band of the main window. Save writes what the pages hold to the display
// (or, in file mode, to the settings file) through the batch save and reports the result; Current
// settings lets the operator step through the display's own settings pages. It also keeps the
// unsaved-changes flag that closing the program asks about.
#pragma once

#include "app/mainframe/menu_item.h"
#include "lang/lang_res_mgr.h"
#include "pages/common/engine_comm_ctrl.h"

#include <QPushButton>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

namespace Ui {
class CFooterView;
}

namespace qvr::shell {
class ICommandLineInfo;
class IMessageBox;
}
namespace qvr::app {
class IQVRManager;
}

namespace qvr::mainframe {

class CMainFrame;

class CFooterView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSaveButton = 3301;
    static constexpr int kCurrentSettingsButton = 3302;

    explicit CFooterView(CMainFrame *frame, QWidget *parent = nullptr);
    ~CFooterView() override;

    /* Texts, services and which buttons show. */
    void Start();
    void SetVisibleEntries(MenuEntryList *entries) { entries_ = entries; }

    /* The Save command; the batch save's result, or 0 when it did not run. */
    int Save();
    void ShowCurrentSettings();

    void SetChanged(std::uint32_t bits)
    {
        changed_ = true;
        changeMask_ |= bits;
    }
    void ClearChanged()
    {
        changed_ = false;
        changeMask_ = 0;
    }
    bool changed() const { return changed_; }
    std::uint32_t changeMask() const { return changeMask_; }

    QPushButton *saveButton() const;
    QPushButton *currentSettingsButton() const;
    const lang::CLangResMgr &texts() const { return texts_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    /* Whether some usable, loaded entry answers the query with 1. */
    bool someEntryAnswers(unsigned what) const;
    void showResult(int result);
    int runBatchSave();
    static int batchSaveJob(void *param);

    CMainFrame *frame_;
    std::unique_ptr<Ui::CFooterView> ui_;
    lang::CLangResMgr texts_;
    MenuEntryList *entries_ = nullptr;
    bool changed_ = false;
    std::uint32_t changeMask_ = 0;
    shell::ICommandLineInfo *commandLine_ = nullptr;
    shell::IMessageBox *messageBox_ = nullptr;
    app::IQVRManager *manager_ = nullptr;
    pages::CEngineCommCtrl saveJob_;
    /* The menu text of the page whose step failed in the last save; empty when none did. */
    std::u16string failedPage_;
};

} // namespace qvr::mainframe
