/*
 * Shows the memory switch rows as an editable list and answers the page queries from the same
 * rows. The view builds the rows from the connected model on its initial update and fills the list
 * from a copy of them. An edit in the list selects that option in the shared rows and reports the
 * page as changed. The controller keeps the model and display engine it takes on its first
 * CreatePage, so the support, save-step and backup queries work from the rows and the engine
 * without touching the list.
 */
#include "pages/dipconfig/memory_switch_page.h"

#include "app/engine/iqvr_manager.h"
#include "app/engine/result_codes.h"
#include "app/shell/model_info.h"
#include "lang/lang_binding.h"
#include "lang/localize_manager.h"
#include "pages/common/ex_combo_box.h"
#include "pages/dipconfig/memory_switch_step_handler.h"
#include "pages/dipconfig/setting_list_ctrl.h"
#include "ui_memory_switch_view.h"

#include <QHeaderView>

#include <algorithm>

namespace qvr::pages {

namespace {

/* Room between a column's longest text and the next column. */
constexpr int kColumnPadding = 16;

} // namespace

CMemorySwitchView::CMemorySwitchView(CMemorySwitchRows &rows)
    : ui_(std::make_unique<Ui::CMemorySwitchView>()), rows_(rows)
{
    ui_->setupUi(this);
    connect(ui_->settingList, &CSettingListCtrl::itemChanged, this, &CMemorySwitchView::onItemChanged);
}

CMemorySwitchView::~CMemorySwitchView() = default;

CSettingListCtrl *CMemorySwitchView::list() const { return ui_->settingList; }

void CMemorySwitchView::OnInitialUpdate()
{
    CCommonFormView::OnInitialUpdate();
    if (localizer())
        localizer()->LoadTexts(kMemorySwitchSection, texts());
    lang::ApplyListColumns(texts(), this);
    ui_->settingList->setAccessibleName(lang::findQText(texts(), lang::TextTable::Strings, kMemorySwitchTitleText));
    // Without model information the rows stay as they were, and the list is still filled from
    // them.
    if (modelInfo())
        rows_.Build(*modelInfo(), texts());
    fillList();
}

void CMemorySwitchView::fillList()
{
    std::vector<SettingListRow> lines;
    for (const SwitchRow &row : rows_.Rows()) {
        SettingListRow line;
        line.label = QString::fromStdU16String(row.label());
        for (const SwitchOption &option : row.options())
            line.options.push_back(QString::fromStdU16String(option.text));
        line.current = static_cast<int>(row.currentIndex());
        lines.push_back(std::move(line));
    }
    CSettingListCtrl *list = ui_->settingList;
    list->PopulateList(lines);
    // The setting names are shown whole, whatever their language; the value column keeps the
    // width its texts give it unless its longest option needs more.
    QHeaderView *header = list->header();
    // Each width only grows: it starts from the section's current size and takes the widest label
    // plus 16. For example, a 120-pixel section and a 150-pixel label give 166.
    int labelWidth = header->sectionSize(CSettingListCtrl::kLabelColumn);
    for (const SettingListRow &line : lines)
        labelWidth = std::max(labelWidth, list->fontMetrics().horizontalAdvance(line.label) + kColumnPadding);
    header->resizeSection(CSettingListCtrl::kLabelColumn, labelWidth);
    int valueWidth = header->sectionSize(CSettingListCtrl::kValueColumn);
    // The value column is sized from the editor of each top-level item the list holds after
    // PopulateList.
    for (int row = 0; row < list->topLevelItemCount(); ++row)
        valueWidth = std::max(valueWidth, list->editor(row)->sizeHint().width() + kColumnPadding);
    header->resizeSection(CSettingListCtrl::kValueColumn, valueWidth);
}

void CMemorySwitchView::onItemChanged(int row, int option)
{
    // Negative indices from the list are ignored.
    if (row < 0 || option < 0)
        return;
    // The current choice is compared on a copy, so picking the option already selected sends no
    // change notice; a row index past the rows is ignored too.
    const std::vector<SwitchRow> before = rows_.Rows();
    const std::size_t index = static_cast<std::size_t>(row);
    if (index >= before.size() || before[index].currentIndex() == static_cast<std::size_t>(option))
        return;
    rows_.SelectOptionIndex(index, static_cast<std::size_t>(option));
    NotifyPageChanged();
}

int CMemorySwitchViewCtrl::CreatePage(shell::IHostWindow *mainFrame, QWidget *pane)
{
    // Only the first create takes the model and the engine; a repeated call returns the base
    // result without replacing them.
    const bool first = !created();
    const int result = CFormViewCtrl::CreatePage(mainFrame, pane);
    if (first && view()) {
        model_ = view()->modelInfo();
        if (app::IQVRManager *manager = view()->displayManager())
            engine_ = manager->GetDisplayEngine();
    }
    return result;
}

int CMemorySwitchViewCtrl::QueryInfo(unsigned what, void *out)
{
    switch (what) {
    case kQuerySupported:
        // The page is unsupported until a model was taken at creation.
        return model_ && modelSupportsMemorySwitches(*model_) ? kPageAnswered : kPageNotAnswered;
    case kQueryTakesPartInSave:
    case kQueryHasDataToSave:
    case kQueryStepHasUserSettings:
    case kQueryStepWriteUserSettings: {
        // Without an engine, the write step answers invalid and the other three steps give no
        // answer.
        if (!engine_)
            return what == kQueryStepWriteUserSettings ? app::kResultInvalid : kPageNotAnswered;
        // A short-lived handler over the shared rows and the engine answers each of these four
        // steps.
        MemorySwitchStepHandler steps(rows_, *engine_);
        return steps.AnswerBatchStep(static_cast<int>(what), kPageNotAnswered);
    }
    case kQueryBackupSize: {
        if (!engine_ || !out)
            return app::kResultInvalid;
        std::uint32_t size = 0;
        // The size is written to out even when the read fails; it is then 0, because
        // ReadBackupData zeroes it first.
        const int result = rows_.ReadBackupData(*engine_, size);
        *static_cast<std::uint32_t *>(out) = size;
        return result;
    }
    case kQueryBackupData: {
        const auto *target = static_cast<const BackupDataBuffer *>(out);
        if (!target)
            return app::kResultInvalid;
        // A capacity smaller than the kept bytes leaves them kept, so a later query with a larger
        // buffer can still copy them.
        return rows_.CopyBackupData(target->buffer, target->capacity);
    }
    default:
        // The title and every other code fall to the base.
        return CFormViewCtrl::QueryInfo(what, out);
    }
}

} // namespace qvr::pages
