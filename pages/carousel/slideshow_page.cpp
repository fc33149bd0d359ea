/*
 * Builds the slideshow page's view and its controller. The view's edit handlers write into the
 * SlideshowSettingsState the controller owns and call NotifyPageChanged, so the save's
 * SlideshowSteps read plain data, not widgets. The controller creates the view over its pictures
 * and settings, counts switched-on settings as data to save, and passes the settings to the steps
 * only while enabled, through toWrite().
 */
#include "pages/carousel/slideshow_page.h"

#include "app/engine/iqvr_engine.h"
#include "lang/lang_binding.h"
#include "pages/common/ex_edit.h"
#include "pages/common/ex_list_ctrl.h"
#include "ui_slide_show_view.h"

#include <QStyle>

#include <algorithm>

namespace qvr::pages {

namespace {

// Section, name and limit function for the shared picture list base; the limit caps the list at
// what the model allows, at most kMaxSlideshowPictures.
constexpr PicturePageTraits kTraits = {kSlideShowSection, "Slideshow", &carousel::slideshowPictureLimit};

} // namespace

CSlideShowView::CSlideShowView(imaging::PictureList &pictures, SlideshowSettingsState &settings)
    : CPictureListView(pictures, kTraits), ui_(std::make_unique<Ui::CSlideShowView>()), settings_(settings)
{
    ui_->setupUi(this);
    // The base class gets the shared list, labels, preview and buttons from the generated form.
    bindControls({ui_->pictureList, ui_->memoryLabel, ui_->countLabel, ui_->preview, ui_->addButton, ui_->editButton,
                  ui_->deleteButton});
    ui_->upButton->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
    ui_->downButton->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    connect(ui_->upButton, &QPushButton::clicked, this, [this] { MoveSelectedUp(); });
    connect(ui_->downButton, &QPushButton::clicked, this, [this] { MoveSelectedDown(); });

    ui_->intervalEdit->setFlags(kEditDigitsOnly);
    // Edit and spin box share the 1..51 range; the edit then holds at most two digits, the length
    // of 51, and clamps to the range when it loses focus.
    ui_->intervalEdit->setValueRange(carousel::kMinInterval, carousel::kMaxInterval);
    ui_->intervalSpin->setRange(carousel::kMinInterval, carousel::kMaxInterval);
    ui_->intervalSpin->setBuddy(ui_->intervalEdit);
    ui_->intervalSpin->setFixedHeight(ui_->intervalEdit->sizeHint().height());
    connect(ui_->settingsCheck, &QAbstractButton::toggled, this, [this](bool on) { settingsSwitched(on); });
    connect(ui_->autoplayOn, &QAbstractButton::toggled, this, [this](bool on) {
        settings_.values.autoplay = on;
        NotifyPageChanged();
    });
    connect(ui_->intervalEdit, &QLineEdit::textChanged, this, [this] { intervalTyped(); });
    connect(ui_->eraseOnDisplayButton, &QPushButton::clicked, this, [this] {
        std::u16string question;
        texts().GetMessageLines(kEraseQuestionMessage, question);
        // On the display, every slideshow picture is deleted and the display restarted, with a
        // 60-second timeout.
        askThenOnDisplay(question, [](app::IQVREngine &engine) {
            engine.DeleteAllSlideshowImages();
            restartDisplay(engine, kEraseTimeoutMs);
        });
    });
}

CSlideShowView::~CSlideShowView() = default;

void CSlideShowView::OnInitialUpdate()
{
    CPictureListView::OnInitialUpdate();
    // The arrow buttons show only icons, so their tool tips and accessible names come from strings
    // 1004 and 1005 of the page's texts.
    for (QPushButton *button : {ui_->upButton, ui_->downButton}) {
        const QString name =
            lang::findQText(texts(), lang::TextTable::Strings, button == ui_->upButton ? kMoveUpString : kMoveDownString);
        button->setToolTip(name);
        button->setAccessibleName(name);
    }
    // The settings as a new page starts: written only once switched on. The page's own setting up
    // is no edit of the operator's.
    const QSignalBlocker blockCheck(ui_->settingsCheck);
    const QSignalBlocker blockAutoplay(ui_->autoplayOn);
    ui_->settingsCheck->setChecked(false);
    ui_->autoplayOn->setChecked(true);
    // The whole state is replaced: enabled false, autoplay true, interval 3, matching the widgets
    // set just above.
    settings_ = SlideshowSettingsState{};
    ui_->intervalSpin->setPosition(settings_.values.interval);
    // Called directly because the blocked check box emits nothing; it disables the setting
    // controls, and with enabled already false sends no change notice.
    settingsSwitched(false);
    if (inFileMode())
        ui_->eraseOnDisplayButton->hide();
}

void CSlideShowView::MoveSelectedUp()
{
    // Row 0, or no selection (negative), leaves the list as it is.
    const int row = selectedRow();
    if (row > 0)
        moveUp(row);
}

void CSlideShowView::MoveSelectedDown()
{
    // The picture below moves up: the selected one goes one place down.
    const int row = selectedRow();
    if (row >= 0 && row + 1 < list()->topLevelItemCount()) {
        // Moving row+1 up swaps it with row, and moveUp selects row; selecting row+1 again follows
        // the picture. Example: with row 2 of 5 selected, rows 2 and 3 swap and row 3 ends
        // selected.
        moveUp(row + 1);
        selectOnly(row + 1);
        updateButtons();
    }
}

void CSlideShowView::updateButtons()
{
    CPictureListView::updateButtons();
    const int row = selectedRow();
    ui_->upButton->setEnabled(row > 0);
    ui_->downButton->setEnabled(row >= 0 && row + 1 < list()->topLevelItemCount());
}

void CSlideShowView::moveUp(int row)
{
    // The picture list moves first; when it refuses, the widget rows stay untouched, so both keep
    // the same order.
    if (!pictures().moveUp(static_cast<std::size_t>(row)))
        return;
    CExListCtrl *rows = list();
    QTreeWidgetItem *item = rows->takeTopLevelItem(row);
    rows->insertTopLevelItem(row - 1, item);
    selectOnly(row - 1);
    updateButtons();
    showSelectedPreview();
    NotifyPageChanged();
}

void CSlideShowView::settingsSwitched(bool on)
{
    for (QWidget *control : {static_cast<QWidget *>(ui_->autoplayCaption), static_cast<QWidget *>(ui_->autoplayOn),
                             static_cast<QWidget *>(ui_->autoplayOff), static_cast<QWidget *>(ui_->intervalCaption),
                             static_cast<QWidget *>(ui_->intervalEdit), static_cast<QWidget *>(ui_->intervalSpin),
                             static_cast<QWidget *>(ui_->intervalUnit)})
        control->setEnabled(on);
    // Only a real change marks the page edited.
    if (settings_.enabled != on) {
        settings_.enabled = on;
        NotifyPageChanged();
    }
}

void CSlideShowView::intervalTyped()
{
    // What the save writes follows the field as typed; an empty or too small value counts as the
    // smallest interval, as the field shows once it loses the focus.
    const int typed = ui_->intervalEdit->text().toInt();
    // Example: an empty field or 0 gives 1, and 75 gives 51.
    const auto interval = static_cast<std::uint8_t>(std::clamp<int>(typed, carousel::kMinInterval, carousel::kMaxInterval));
    if (interval != settings_.values.interval) {
        settings_.values.interval = interval;
        NotifyPageChanged();
    }
}

CSlideShowViewCtrl::CSlideShowViewCtrl() : CPictureViewCtrl(kSlideShowSupportKey, kSlideShowChangeBit) {}

void CSlideShowViewCtrl::CreatePageView()
{
    SetView(new CSlideShowView(pictures(), settings_));
}

bool CSlideShowViewCtrl::hasDataToSave() const
{
    return CPictureViewCtrl::hasDataToSave() || settings_.enabled;
}

std::unique_ptr<app::IBatchStepHandler> CSlideShowViewCtrl::makeSteps(app::IQVREngine &engine)
{
    return std::make_unique<carousel::SlideshowSteps>(engine, pictures().folder(), pictures().entries(),
                                                      settings_.toWrite());
}

} // namespace qvr::pages
