// The memory switch page (libDipConfigPage.so): the list of the connected model's memory switches,
// its part in the batch save and the switch values it gives the backup. The rows are built when the
// page is created, so a backup or a save made before the operator ever opens the page has them.
#pragma once

#include "pages/common/common_form_view.h"
#include "pages/common/form_view_ctrl.h"
#include "pages/common/page_change_bits.h"
#include "pages/dipconfig/memory_switch_rows.h"

#include <memory>

namespace Ui {
class CMemorySwitchView;
}
namespace qvr::app {
class IQVREngine;
}

namespace qvr::pages {

class CSettingListCtrl;


class CMemorySwitchView : public CCommonFormView {
    Q_OBJECT
public:
    /* rows must outlive the view. */
    explicit CMemorySwitchView(CMemorySwitchRows &rows);
    ~CMemorySwitchView() override;

    /* Loads the page's texts and builds the rows from the connected model and the list from them. */
    void OnInitialUpdate() override;

    CSettingListCtrl *list() const;

private:
    void fillList();
    void onItemChanged(int row, int option);

    std::unique_ptr<Ui::CMemorySwitchView> ui_;
    CMemorySwitchRows &rows_;
};

class CMemorySwitchViewCtrl : public CFormViewCtrl {
public:
    CMemorySwitchViewCtrl() { SetChangeBits(kMemorySwitchChangeBit); }

    int CreatePage(shell::IHostWindow *mainFrame, QWidget *pane) override;
    void CreatePageView() override { SetView(new CMemorySwitchView(rows_)); }
    int GetMenuTitle(char16_t *buffer) override { return GetMenuTitleFromQuery(buffer); }
    /* 1 title; 6 the model's support key; 16, 17 and 21 taking part and holding data; 23 the
     * write; 32 and 33 the backup data. Called from the save's or the backup's worker too: these
     * read the rows, never the list. */
    int QueryInfo(unsigned what, void *out) override;

    const CMemorySwitchRows &rows() const { return rows_; }

private:
    CMemorySwitchRows rows_;
    shell::IModelInfo *model_ = nullptr;
    app::IQVREngine *engine_ = nullptr;
};

} // namespace qvr::pages
