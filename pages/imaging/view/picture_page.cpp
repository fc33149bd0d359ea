/*
 * Lists one kind of picture on a page, showing each with a preview and keeping it within the
 * display's limits. CPictureListView ties a tree list, a preview and buttons to an
 * imaging::PictureList. Adding a picture from the dialog or by drop starts a work copy, runs the
 * edit dialog and checks memory. Only then does it append both the entry and a row, so that list
 * row i always mirrors entry i. bindControls must run before anything else, since every handler
 * reads controls_. CPictureViewCtrl answers the host's queries using the model and engine it
 * caches on the first CreatePage.
 */
#include "pages/imaging/view/picture_page.h"

#include "app/engine/batch_step.h"
#include "app/engine/iqvr_engine.h"
#include "app/engine/iqvr_manager.h"
#include "app/engine/result_codes.h"
#include "app/shell/app_info.h"
#include "app/shell/app_services.h"
#include "app/shell/command_line.h"
#include "app/shell/host_window.h"
#include "app/shell/model_info.h"
#include "lang/lang_binding.h"
#include "lang/localize_manager.h"
#include "pages/common/ex_list_ctrl.h"
#include "pages/common/ex_picture.h"
#include "pages/common/file_util.h"
#include "pages/imaging/model_limits.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QLabel>

#include <algorithm>
#include <chrono>
#include <limits>

namespace qvr::pages {

namespace {

/* The file dialog's filter: every picture the preparation reads, then JPEG and PNG alone. File
 * names on this system are case-sensitive, so both spellings of each extension are offered. */
constexpr char kPictureFilter[] = "All Images (*.jpg *.jpeg *.jpe *.jfif *.png *.JPG *.JPEG *.JPE *.JFIF *.PNG);;"
                                  "JPEG (*.jpg *.jpeg *.jpe *.JPG *.JPEG *.JPE);;PNG (*.png *.PNG)";

// Only the last path component is shown, in the first column of each row.
QString fileNameOf(const std::u16string &path)
{
    return QFileInfo(QString::fromStdU16String(path)).fileName();
}

} // namespace

CPictureListView::CPictureListView(imaging::PictureList &pictures, const PicturePageTraits &traits)
    : pictures_(pictures), traits_(traits)
{
}

CPictureListView::~CPictureListView()
{
    // pictures_ is a reference, so the owner's list is emptied when the view goes.
    pictures_.clear();
}

void CPictureListView::bindControls(const PictureControls &controls)
{
    // Selection changes refresh the buttons and preview together; a double-click edits just as the
    // Edit button does. The closing updateButtons makes the buttons match the starting selection.
    controls_ = controls;
    CExListCtrl *list = controls_.list;
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setDropHandler([this](const QString &path, int) { return OnDroppedFile(path); });
    connect(list, &QTreeWidget::itemSelectionChanged, this, [this] {
        updateButtons();
        showSelectedPreview();
    });
    connect(list, &QTreeWidget::itemDoubleClicked, this, [this] { EditSelected(); });
    controls_.preview->setDrawMode(CExPicture::kFit);
    connect(controls_.add, &QAbstractButton::clicked, this, [this] { AddFromDialog(); });
    connect(controls_.edit, &QAbstractButton::clicked, this, [this] { EditSelected(); });
    connect(controls_.remove, &QAbstractButton::clicked, this, [this] { DeleteSelected(); });
    updateButtons();
}

void CPictureListView::OnInitialUpdate()
{
    CCommonFormView::OnInitialUpdate();
    // Both the page's texts and the edit dialog's are loaded, because editTexts_ is handed to
    // every edit request later.
    if (localizer()) {
        localizer()->LoadTexts(traits_.section, texts());
        localizer()->LoadTexts(imaging::kImageEditTextSection, editTexts_);
    }
    lang::ApplyCaptions(texts(), this);
    lang::ApplyListColumns(texts(), this);
    controls_.list->setAccessibleName(lang::findQText(texts(), lang::TextTable::Strings, kTitleString));

    if (shell::IModelInfo *model = modelInfo()) {
        pictures_.setMemoryLimit(imaging::readMemoryLimit(*model));
        if (traits_.countLimit)
            pictures_.setCountLimit(std::max(traits_.countLimit(*model), 0));
    } else {
        // Without a model the memory limit is 0, and the count limit is left as it was.
        pictures_.setMemoryLimit(0);
    }
    const char16_t *temp = appInfo() ? appInfo()->GetFolder(2) : nullptr;
    // The work folder lies under the folder the app reports when that path is non-empty, else in
    // the default work folder. openFolder must follow, since it needs the path.
    pictures_.setFolderPath(temp && *temp ? toPath(temp) / traits_.folderName
                                          : imaging::defaultWorkFolder(traits_.folderName));
    pictures_.openFolder();
    updateButtons();
    updateLabels();
}

void CPictureListView::RefreshPage()
{
    CCommonFormView::RefreshPage();
    std::int32_t sum = 0;
    shell::SendHostMessage(mainFrame(), shell::kHostFooter, shell::kFooterImageMemory, reinterpret_cast<std::intptr_t>(&sum));
    // The host fills sum with all pages' picture memory; taking away this page's bytes leaves the
    // bytes of the other pages, e.g. 300000 total with 120000 here gives 180000.
    pictures_.setOtherBytes(sum - pictures_.pageBytes());
    updateLabels();
}

void CPictureListView::AddFromDialog()
{
    QStringList files;
    if (!chooseFiles(files))
        return;
    // Clearing first means that, as appendRow selects each new row, only the added rows end up
    // selected; the preview then shows the lowest of them.
    controls_.list->clearSelection();
    AddFiles(files);
    showSelectedPreview();
    updateButtons();
}

void CPictureListView::AddFiles(const QStringList &files)
{
    // Files go in order, and the loop stops at the first one not added. For example, if the second
    // of three is cancelled, the third is never tried.
    for (const QString &file : files) {
        if (pictures_.full()) {
            warn(kListFullMessage);
            break;
        }
        if (AddFile(file) != kAdded)
            break;
    }
}

// Returns kAdded, kNotAdded or kWorkCopyFailed. The work copy is discarded on every path that does
// not append it.
int CPictureListView::AddFile(const QString &path)
{
    imaging::ImageEntry entry;
    if (pictures_.startEntry(path.toStdU16String(), std::chrono::system_clock::now(), entry) != imaging::PrepareResult::Ok)
        return kWorkCopyFailed;
    imaging::ImageEditRequest request;
    request.entry = &entry;
    request.folder = &pictures_.folder();
    request.mode = imaging::kEditNewEntry;
    request.autoAccept = imaging::kAutoAccept;
    request.memoryLimit = pictures_.memoryLimit();
    // Bytes of all current entries, since the new one will sit past the end.
    request.bytesElsewhere = pictures_.bytesBeside(pictures_.size());
    request.texts = &editTexts_;
    request.model = modelInfo();
    request.messageBox = messageBox();
    if (runEditDialog(request) != QDialog::Accepted) {
        pictures_.discard(entry);
        return kNotAdded;
    }
    // An accepted dialog can still leave a file too large for what remains, so memory is checked
    // only after it.
    if (!pictures_.fits(entry.fileSize)) {
        warn(kMemoryFullMessage);
        pictures_.discard(entry);
        return kNotAdded;
    }
    pictures_.append(entry);
    // The entry is appended first, so that the row is built from the stored copy.
    appendRow(pictures_.entries().back());
    listEdited();
    return kAdded;
}

int CPictureListView::OnDroppedFile(const QString &path)
{
    const QFileInfo file(path);
    // Hidden entries and anything that is not a file are skipped with 0, and no warning is shown.
    if (file.isHidden() || !file.isFile())
        return 0;
    if (pictures_.full()) {
        warn(kListFullMessage);
        return -1;
    }
    const int result = AddFile(path);
    showSelectedPreview();
    updateButtons();
    return result == kAdded ? 0 : -1;
}

void CPictureListView::EditSelected()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    // Narrows the selection to the row being edited, so that the preview and the list agree with
    // the entry the dialog changes.
    selectOnly(row);
    const auto index = static_cast<std::size_t>(row);
    imaging::ImageEditRequest request;
    // The dialog edits the stored entry in place through this pointer.
    request.entry = &pictures_.entries()[index];
    request.folder = &pictures_.folder();
    request.mode = imaging::kEditExistingEntry;
    request.memoryLimit = pictures_.memoryLimit();
    // Excludes the edited entry's own bytes from what counts as used elsewhere.
    request.bytesElsewhere = pictures_.bytesBeside(index);
    request.texts = &editTexts_;
    request.model = modelInfo();
    request.messageBox = messageBox();
    if (runEditDialog(request) != QDialog::Accepted)
        return;
    refreshRow(row);
    showSelectedPreview();
    listEdited();
}

void CPictureListView::DeleteSelected()
{
    CExListCtrl *list = controls_.list;
    bool removed = false;
    // The selection is asked for again on each pass, because indices shift after each removal.
    // Taking the lowest row and removing the entry at the same index keeps the rows and entries
    // aligned.
    for (int row = selectedRow(); row >= 0; row = selectedRow()) {
        delete list->takeTopLevelItem(row);
        pictures_.remove(static_cast<std::size_t>(row));
        removed = true;
    }
    // An empty path clears the preview, since no selection remains.
    controls_.preview->setImagePath({});
    updateButtons();
    if (removed)
        listEdited();
}

int CPictureListView::runEditDialog(const imaging::ImageEditRequest &request)
{
    imaging::CImageEditDlg dialog(request, this);
    return dialog.exec();
}

QStringList CPictureListView::rowTexts(const imaging::ImageEntry &entry) const
{
    return {fileNameOf(entry.sourcePath), QStringLiteral("%1 x %2").arg(entry.width).arg(entry.height),
            QString::number(entry.fileSize)};
}

bool CPictureListView::chooseFiles(QStringList &files)
{
    return fileChooser()->ChooseFiles(this, QString(), QString::fromLatin1(kPictureFilter), files);
}

void CPictureListView::updateButtons()
{
    // Edit and Remove need a selection; Add turns off once the list is full.
    const bool selected = selectedRow() >= 0;
    controls_.edit->setEnabled(selected);
    controls_.remove->setEnabled(selected);
    controls_.add->setEnabled(!pictures_.full());
}

int CPictureListView::selectedRow() const
{
    // The order of selectedItems need not be row order, so the lowest index is searched for. The
    // result is -1 when nothing is selected.
    const QList<QTreeWidgetItem *> selected = controls_.list->selectedItems();
    int first = -1;
    for (QTreeWidgetItem *item : selected) {
        const int row = controls_.list->indexOfTopLevelItem(item);
        if (row >= 0 && (first < 0 || row < first))
            first = row;
    }
    return first;
}

void CPictureListView::selectOnly(int row)
{
    CExListCtrl *list = controls_.list;
    list->clearSelection();
    if (QTreeWidgetItem *item = list->topLevelItem(row)) {
        item->setSelected(true);
        // NoUpdate moves the current item without altering the selection just set.
        list->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    }
}

void CPictureListView::showSelectedPreview()
{
    const int row = selectedRow();
    // Shows the registered file of the lowest selected row; an empty path clears the preview.
    controls_.preview->setImagePath(
        row >= 0 ? QString::fromStdU16String(pictures_.entries()[static_cast<std::size_t>(row)].registeredPath)
                 : QString());
}

void CPictureListView::updateLabels()
{
    // Example: 180000 bytes elsewhere plus 120000 here makes 300000, shown as 292.97 KByte.
    const double kilobytes = static_cast<double>(pictures_.otherBytes() + pictures_.pageBytes()) / 1024.0;
    controls_.memoryLabel->setText(QStringLiteral("%1:%2 KByte")
                                       .arg(lang::findQText(texts(), lang::TextTable::Captions, kMemoryCaption))
                                       .arg(kilobytes, 0, 'f', 2));
    // The count label is optional; a negative limit shows as 0.
    if (controls_.countLabel)
        controls_.countLabel->setText(QStringLiteral("%1/%2").arg(pictures_.size()).arg(std::max(pictures_.countLimit(), 0)));
}

void CPictureListView::refreshRow(int row)
{
    QTreeWidgetItem *item = controls_.list->topLevelItem(row);
    // A row out of range gives no item and changes nothing.
    if (!item)
        return;
    const QStringList texts = rowTexts(pictures_.entries()[static_cast<std::size_t>(row)]);
    for (int column = 0; column < texts.size(); ++column)
        item->setText(column, texts[column]);
}

void CPictureListView::listEdited()
{
    // Labels are refreshed before the host is told that the page changed.
    updateLabels();
    NotifyPageChanged();
}

void CPictureListView::appendRow(const imaging::ImageEntry &entry)
{
    // Each new row is selected without clearing others, so a batch of additions stays selected
    // together.
    auto *item = new QTreeWidgetItem(rowTexts(entry));
    // Sizes read best right-aligned, as the columns' headers are.
    for (int column = 0; column < item->columnCount(); ++column)
        item->setTextAlignment(column, Qt::Alignment::fromInt(controls_.list->headerItem()->textAlignment(column)));
    controls_.list->addTopLevelItem(item);
    item->setSelected(true);
    controls_.list->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    controls_.list->scrollToItem(item);
}

void CPictureListView::warn(std::int32_t message)
{
    std::u16string text;
    texts().GetMessageLines(message, text);
    // With no message box the warning is dropped.
    if (messageBox())
        messageBox()->ShowMessage(this, shell::kMsgWarning, text);
}

bool CPictureListView::askYesNo(const std::u16string &question)
{
    // False without a message box, so nothing runs unasked.
    return messageBox() && messageBox()->ShowMessage(this, shell::kMsgQuestionYesNo, question) == shell::kAnswerYes;
}

int CPictureListView::onDisplay(const std::function<void(app::IQVREngine &engine)> &work)
{
    app::IQVRManager *manager = displayManager();
    app::IQVREngine *engine = manager ? manager->GetDisplayEngine() : nullptr;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The result is kResultInvalid when there is no manager or engine. work runs only when the
    // device opened, and output is routed to the display only around it.
    const int opened = engine ? manager->OpenDevice() : app::kResultInvalid;
    if (opened == app::kResultOk) {
        manager->RouteToDisplay(true);
        work(*engine);
        manager->RouteToDisplay(false);
    }
    QApplication::restoreOverrideCursor();
    // The warning comes after the wait cursor is restored.
    if (opened != app::kResultOk)
        warn(kOpenFailedMessage);
    return opened;
}

void CPictureListView::askThenOnDisplay(const std::u16string &question,
                                        const std::function<void(app::IQVREngine &engine)> &work)
{
    if (askYesNo(question))
        onDisplay(work);
}

void CPictureListView::restartDisplay(app::IQVREngine &engine, int timeoutMs)
{
    // The timeout applies to InitializeDisplay only and is then set back to -1.
    engine.SetTimeout(timeoutMs);
    engine.InitializeDisplay();
    engine.SetTimeout(-1);
}

bool CPictureListView::inFileMode() const
{
    // False when there is no command line.
    return commandLine() && commandLine()->GetLaunchMode() == shell::CExtCommandLineInfo::kLaunchFile;
}

CPictureViewCtrl::CPictureViewCtrl(const char *supportKey, std::uint32_t changeBits) : supportKey_(supportKey)
{
    SetChangeBits(changeBits);
}

int CPictureViewCtrl::CreatePage(shell::IHostWindow *mainFrame, QWidget *pane)
{
    // Read before the base call, so the model and engine are cached only on the first creation and
    // never replaced later.
    const bool first = !created();
    const int result = CFormViewCtrl::CreatePage(mainFrame, pane);
    if (first && view()) {
        model_ = view()->modelInfo();
        if (app::IQVRManager *manager = view()->displayManager())
            engine_ = manager->GetDisplayEngine();
    }
    return result;
}

int CPictureViewCtrl::QueryInfo(unsigned what, void *out)
{
    switch (what) {
    case kQuerySupported: {
        char val[256];
        // Supported when the model has a value for supportKey_; the text itself is discarded.
        return model_ && model_->GetValueText(supportKey_, val, sizeof val, nullptr, 0) ? kPageAnswered
                                                                                         : kPageNotAnswered;
    }
    case kQueryTakesPartInSave:
        return kPageAnswered;
    case kQueryHasDataToSave:
        return hasDataToSave() ? kPageAnswered : kPageNotAnswered;
    case kQueryStepPrepare:
    case kQueryStepWrite:
    case kQueryStepWriteSettings:
        // Without an engine, WriteSettings goes unanswered and the other steps report
        // kResultInvalid.
        if (!engine_)
            return what == kQueryStepWriteSettings ? kPageNotAnswered : app::kResultInvalid;
        return makeSteps(*engine_)->AnswerBatchStep(static_cast<int>(what), kPageNotAnswered);
    case kQueryImageMemory:
        // The host reads the bytes through out, which is capped at the int32 maximum: 3000000000
        // bytes report 2147483647.
        if (!out)
            return kPageNotAnswered;
        *static_cast<std::int32_t *>(out) = static_cast<std::int32_t>(
            std::min<std::int64_t>(pictures_.pageBytes(), std::numeric_limits<std::int32_t>::max()));
        return kPageAnswered;
    default:
        return CFormViewCtrl::QueryInfo(what, out);
    }
}

} // namespace qvr::pages
