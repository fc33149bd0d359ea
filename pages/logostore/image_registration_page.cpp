/*
 * Builds the registered-images page on the shared picture list view: a key-code column before the
 * shared columns, an extended edit dialog that is given every entry, and two display buttons that
 * preview the stored images or erase them all, both hidden in file mode. The control creates the
 * view on its own picture list, answers the save-notice query from that list and builds the
 * registration batch steps from the list's folder and entries.
 */
#include "pages/logostore/image_registration_page.h"

#include "app/engine/iqvr_engine.h"
#include "app/engine/iqvr_manager.h"
#include "lang/lang_binding.h"
#include "pages/imaging/dialog/image_edit_ex_dlg.h"
#include "pages/logostore/image_registration_steps.h"
#include "pages/logostore/nv_image_preview_dlg.h"
#include "ui_image_registration_view.h"

namespace qvr::pages {

namespace {

// The key codes bound the number of pictures (the edit dialog finds no free code past them).
constexpr PicturePageTraits kTraits = {kImageRegistrationSection, "ImageReg", nullptr};

} // namespace

CImageRegistrationView::CImageRegistrationView(imaging::PictureList &pictures)
    : CPictureListView(pictures, kTraits), ui_(std::make_unique<Ui::CImageRegistrationView>())
{
    // setupUi must run before bindControls, which takes the form's widgets; this page has no count
    // label, so that slot stays null.
    ui_->setupUi(this);
    bindControls({ui_->pictureList, ui_->memoryLabel, nullptr, ui_->preview, ui_->addButton, ui_->editButton,
                  ui_->deleteButton});
    connect(ui_->previewOnDisplayButton, &QPushButton::clicked, this, [this] { PreviewOnDisplay(); });
    connect(ui_->eraseOnDisplayButton, &QPushButton::clicked, this, [this] {
        const QString question = QStringLiteral("%1\r\n%2").arg(
            lang::findQText(texts(), lang::TextTable::Strings, kEraseQuestionString),
            lang::findQText(texts(), lang::TextTable::Strings, kEraseQuestionEndString));
        // The erase runs on the display only after the operator answers Yes; once every stored
        // image is deleted, the display is restarted and given up to kEraseTimeoutMs to answer.
        askThenOnDisplay(question.toStdU16String(), [](app::IQVREngine &engine) {
            engine.DeleteAllNvImages();
            restartDisplay(engine, kEraseTimeoutMs);
        });
    });
}

CImageRegistrationView::~CImageRegistrationView() = default;

void CImageRegistrationView::OnInitialUpdate()
{
    CPictureListView::OnInitialUpdate();
    // In file mode no display is opened, so the two display buttons are hidden.
    if (inFileMode()) {
        ui_->previewOnDisplayButton->hide();
        ui_->eraseOnDisplayButton->hide();
    }
}

void CImageRegistrationView::PreviewOnDisplay()
{
    app::IQVRManager *manager = displayManager();
    app::IQVREngine *engine = manager ? manager->GetDisplayEngine() : nullptr;
    // A missing manager or engine shows message 1 and opens no dialog.
    if (!engine) {
        warn(kOpenFailedMessage);
        return;
    }
    CNVImagePreviewDlg dialog(*manager, *engine, texts(), messageBox(), this);
    dialog.exec();
}

int CImageRegistrationView::runEditDialog(const imaging::ImageEditRequest &request)
{
    // The dialog receives every entry, which lets it look for a key code that is still free.
    imaging::CImageEditExDlg dialog(request, pictures().entries(), this);
    return dialog.exec();
}

QStringList CImageRegistrationView::rowTexts(const imaging::ImageEntry &entry) const
{
    // The explicit length means the key code need not end in a NUL byte.
    return QStringList{QString::fromLatin1(entry.keyCode.data(), static_cast<qsizetype>(entry.keyCode.size()))} +
           CPictureListView::rowTexts(entry);
}

CImageRegistrationViewCtrl::CImageRegistrationViewCtrl()
    : CPictureViewCtrl(kImageRegistrationSupportKey, kImageRegistrationChangeBit)
{
}

void CImageRegistrationViewCtrl::CreatePageView()
{
    SetView(new CImageRegistrationView(pictures()));
}

int CImageRegistrationViewCtrl::QueryInfo(unsigned what, void *out)
{
    // The save notice is answered only while the list holds pictures.
    if (what == kQuerySaveNotice)
        return pictures().empty() ? kPageNotAnswered : kPageAnswered;
    return CPictureViewCtrl::QueryInfo(what, out);
}

std::unique_ptr<app::IBatchStepHandler> CImageRegistrationViewCtrl::makeSteps(app::IQVREngine &engine)
{
    return std::make_unique<logostore::ImageRegistrationSteps>(engine, pictures().folder(), pictures().entries());
}

} // namespace qvr::pages
