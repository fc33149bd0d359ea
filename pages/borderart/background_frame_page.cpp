/*
 * Builds the background frame page on the shared picture list view: the view gives the base its
 * controls, chooses one file per add, shows the note, and asks before erasing the display's frame.
 * The controller creates the view over its own picture list and gives the batch save FrameSteps
 * built from that list's folder and entries.
 */
#include "pages/borderart/background_frame_page.h"

#include "app/engine/iqvr_engine.h"
#include "pages/borderart/frame_steps.h"
#include "ui_background_frame_view.h"

namespace qvr::pages {

namespace {

// The page's language section, its folder name as it stands, and the function that gives the
// model's frame limit.
constexpr PicturePageTraits kTraits = {kBackgroundFrameSection, "BGFreame", &borderart::frameCountLimit};

/* Frames are PNG files (a dropped JPEG file is taken too: the preparation reads both). */
constexpr char kFrameFilter[] = "All Images (*.png *.PNG);;PNG (*.png *.PNG)";

/* A message's lines without the line break after the last. */
QString messageText(const lang::CLangResMgr &texts, std::int32_t first)
{
    std::u16string lines;
    texts.GetMessageLines(first, lines);
    // trimmed drops the line break after the last line, and any other whitespace at either end.
    return QString::fromStdU16String(lines).trimmed();
}

} // namespace

CBackgroundFrameView::CBackgroundFrameView(imaging::PictureList &pictures)
    : CPictureListView(pictures, kTraits), ui_(std::make_unique<Ui::CBackgroundFrameView>())
{
    ui_->setupUi(this);
    // The base view works through these shared controls, so they are bound before the base's
    // initial update uses them.
    bindControls({ui_->pictureList, ui_->memoryLabel, ui_->countLabel, ui_->preview, ui_->addButton, ui_->editButton,
                  ui_->deleteButton});
    connect(ui_->eraseOnDisplayButton, &QPushButton::clicked, this, [this] {
        std::u16string question;
        texts().GetMessageLines(kEraseQuestionMessage, question);
        // The question is passed on with the action; the action erases the stored frame and then
        // initializes the display.
        askThenOnDisplay(question, [](app::IQVREngine &engine) {
            engine.DeleteBackgroundFrame();
            engine.InitializeDisplay();
        });
    });
}

CBackgroundFrameView::~CBackgroundFrameView() = default;

void CBackgroundFrameView::OnInitialUpdate()
{
    CPictureListView::OnInitialUpdate();
    ui_->note->setText(messageText(texts(), kNoteMessage));
    // In file mode there is no display to erase from, so the button is hidden.
    if (inFileMode())
        ui_->eraseOnDisplayButton->hide();
}

bool CBackgroundFrameView::chooseFiles(QStringList &files)
{
    QString file;
    files.clear();
    // A cancelled chooser leaves files empty and adds nothing.
    if (!fileChooser()->ChooseFile(this, QString(), QString::fromLatin1(kFrameFilter), file))
        return false;
    files << file;
    return true;
}

CBackgroundFrameViewCtrl::CBackgroundFrameViewCtrl()
    : CPictureViewCtrl(kBackgroundFrameSupportKey, kBackgroundFrameChangeBit)
{
}

void CBackgroundFrameViewCtrl::CreatePageView()
{
    SetView(new CBackgroundFrameView(pictures()));
}

std::unique_ptr<app::IBatchStepHandler> CBackgroundFrameViewCtrl::makeSteps(app::IQVREngine &engine)
{
    // The steps get the list's folder and entries as they are when the save starts.
    return std::make_unique<borderart::FrameSteps>(engine, pictures().folder(), pictures().entries());
}

} // namespace qvr::pages
