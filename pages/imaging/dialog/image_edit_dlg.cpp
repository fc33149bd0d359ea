/*
 * Runs the image edit dialog for one image entry. exec shows a wait cursor while startUp loads and
 * normalizes the picture through a PictureEditor, makes its edit copy and sets up the layout and
 * size fields; only then does the dialog open. Size changes pass through onWidthChanged and
 * onHeightChanged, which may keep the aspect ratio, and then requestRender, which hands the size
 * to a Renderer that makes a PNG on a worker thread. onRendered writes that PNG as the edit copy
 * and shows it. OK is enabled only when the written size matches the fields and the bytes fit the
 * memory limit. settling_, cleared in exec, stops control signals from acting during startUp.
 */
#include "pages/imaging/dialog/image_edit_dlg.h"

#include "ui_image_edit_dlg.h"

#include <QApplication>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPushButton>
#include <QScrollBar>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>

#include "app/shell/app_services.h"
#include "lang/lang_binding.h"
#include "lang/lang_res_mgr.h"
#include "pages/common/ex_edit.h"
#include "pages/common/ex_spin_button.h"
#include "pages/common/file_util.h"
#include "pages/imaging/image_prepare.h"
#include "pages/imaging/model_limits.h"

namespace qvr::imaging {

namespace {

// Texts of the dialog's section.
constexpr std::int32_t kLayoutSizeText = 10003;    // "%s%d x %d": this text, width, height
constexpr std::int32_t kLayoutMissingText = 10015; // "%1": the model key without a size
constexpr std::int32_t kCopyFailedMessage = 100;
constexpr std::int32_t kDecodeFailedMessage = 110;
constexpr std::int32_t kResizeMessage = 130;
constexpr std::int32_t kForcedMessage = 150;
constexpr std::int32_t kConfirmMessage = 155;

// Preview scrolling: an arrow click and a page click.
constexpr int kScrollLine = 4;
constexpr int kScrollPage = 50;

// Without a text resource every text is empty.
QString text(const lang::CLangResMgr *texts, lang::TextTable table, std::int32_t id)
{
    return texts ? lang::findQText(*texts, table, id) : QString();
}

int fieldValue(const QLineEdit *edit)
{
    // toInt gives 0 for an empty or non-numeric field.
    return edit->text().toInt();
}

/* Whether a size field holds a number within its spin's range. */
bool inRange(const QLineEdit *edit, const pages::CExSpinButton *spin)
{
    bool ok = false;
    const int value = edit->text().toInt(&ok);
    // An empty field fails through ok, so it never counts as in range.
    return ok && value >= spin->minimum() && value <= spin->maximum();
}

} // namespace

/* Renders sizes on a worker thread, one at a time: a size asked for while another renders
 * replaces any size still waiting, and a result whose size was replaced is dropped. */
class CImageEditDlg::Renderer : public QObject {
public:
    using Done = std::function<void(PixelSize, const std::vector<std::uint8_t> &, bool)>;

    // The editor must outlive the renderer, since every worker job reads it by reference.
    Renderer(const PictureEditor &editor, Done done) : editor_(editor), done_(std::move(done))
    {
        connect(&watcher_, &QFutureWatcher<Result>::finished, this, &Renderer::finished);
    }
    // Waiting here keeps a running job from outliving the editor and the watcher.
    ~Renderer() override { watcher_.waitForFinished(); }

    void request(PixelSize size)
    {
        // Each request overwrites wanted_. While a job runs nothing new starts, and finished picks
        // up the latest size.
        wanted_ = size;
        if (!busy_)
            start();
    }
    // busy_ stays true from start until a result for the latest wanted size has been delivered.
    bool pending() const { return busy_; }

private:
    struct Result {
        PixelSize size;
        std::vector<std::uint8_t> png;
        bool ok = false;
    };

    void start()
    {
        busy_ = true;
        const PixelSize size = wanted_;
        const PictureEditor &editor = editor_;
        // The editor is captured by reference and the size by value, and the job runs on Qt's
        // global thread pool.
        watcher_.setFuture(QtConcurrent::run([&editor, size] {
            Result result;
            result.size = size;
            result.ok = editor.renderPng(size, result.png) == PrepareResult::Ok;
            return result;
        }));
    }

    void finished()
    {
        Result result = watcher_.result();
        // A result for a replaced size is dropped and the newest size is rendered. With 100x80
        // rendering while 120x96 and then 140x112 are asked for, only 140x112 renders next.
        if (result.size != wanted_) {
            start();
            return;
        }
        // busy_ is cleared before the callback, so okAllowed sees no pending render.
        busy_ = false;
        done_(result.size, result.png, result.ok);
    }

    const PictureEditor &editor_;
    Done done_;
    QFutureWatcher<Result> watcher_;
    PixelSize wanted_;
    bool busy_ = false;
};

CImageEditDlg::CImageEditDlg(const ImageEditRequest &request, QWidget *parent)
    : QDialog(parent), ui_(std::make_unique<Ui::ImageEditDlg>()), request_(request)
{
    ui_->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    ui_->keyGroup->hide();
    // The preview is kept at least 390 pixels high.
    ui_->preview->setMinimumHeight(390);
    ui_->layoutMissing->hide();
    for (pages::CExEdit *edit : {ui_->targetWidth, ui_->targetHeight}) {
        // The size fields take digits only, up to 5 characters.
        edit->setFlags(pages::kEditDigitsOnly);
        edit->setLengthRange(-1, 5);
    }
    ui_->widthSpin->setBuddy(ui_->targetWidth);
    ui_->heightSpin->setBuddy(ui_->targetHeight);
    // Every spin button sits at its field's right edge at the field's height.
    for (pages::CExSpinButton *spin : {ui_->widthSpin, ui_->heightSpin, ui_->keyFirstSpin, ui_->keySecondSpin})
        spin->setFixedHeight(ui_->targetWidth->sizeHint().height());
    connect(ui_->targetWidth, &QLineEdit::textChanged, this, [this] { onWidthChanged(); });
    connect(ui_->targetHeight, &QLineEdit::textChanged, this, [this] { onHeightChanged(); });
    // While settling_ is set, startUp sets these controls itself and calls applyLayout directly.
    connect(ui_->layoutList, &QComboBox::currentIndexChanged, this, [this] {
        if (!settling_)
            applyLayout();
    });
    connect(ui_->editImage, &QCheckBox::toggled, this, [this] {
        if (!settling_)
            applyEditOption();
    });
    // Turning aspect keeping on recomputes the height from the width; turning it off changes
    // nothing.
    connect(ui_->keepAspect, &QCheckBox::toggled, this, [this](bool on) {
        if (on && !settling_)
            onWidthChanged();
    });
    connect(ui_->okButton, &QPushButton::clicked, this, [this] { acceptEntry(); });
    connect(ui_->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // Arrow and page clicks move by fixed steps whatever the preview's size (the preview keeps
    // the page step for the thumb's length); the thumb moves to where it is dragged.
    for (QScrollBar *bar : {ui_->previewHorizontal, ui_->previewVertical})
        connect(bar, &QAbstractSlider::actionTriggered, bar, [bar](int action) {
            // Arrow clicks move 4 and page clicks move 50. When actionTriggered fires, value()
            // still holds the position before the action, so the step starts from there and
            // replaces the bar's own step. Drags and other actions give step 0 and keep their
            // normal behaviour. With value 98 and maximum 100, an arrow click moves to 100.
            const int step = action == QAbstractSlider::SliderSingleStepAdd   ? kScrollLine
                             : action == QAbstractSlider::SliderSingleStepSub ? -kScrollLine
                             : action == QAbstractSlider::SliderPageStepAdd   ? kScrollPage
                             : action == QAbstractSlider::SliderPageStepSub   ? -kScrollPage
                                                                              : 0;
            if (step != 0)
                bar->setSliderPosition(std::clamp(bar->value() + step, bar->minimum(), bar->maximum()));
        });
}

CImageEditDlg::~CImageEditDlg()
{
    // The renderer reads the editor's picture: it ends first.
    renderer_.reset();
}

bool CImageEditDlg::renderPending() const
{
    // Before startUp creates the renderer, nothing counts as pending.
    return renderer_ && renderer_->pending();
}

PixelSize CImageEditDlg::targetSize() const
{
    // Empty fields give 0.
    return {fieldValue(ui_->targetWidth), fieldValue(ui_->targetHeight)};
}

int CImageEditDlg::exec()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool shown = startUp();
    QApplication::restoreOverrideCursor();
    // When startUp ends early, exec returns the result it set without showing the dialog: Rejected
    // after a warning or a refusal, Accepted after an auto-accept.
    if (!shown)
        return result();
    // settling_ is cleared only after setup, so the first render is requested here once.
    settling_ = false;
    requestRender();
    return QDialog::exec();
}

bool CImageEditDlg::startUp()
{
    // request_.entry must be set; it is dereferenced without a check.
    ImageEntry &entry = *request_.entry;
    if (request_.texts) {
        lang::ApplyCaptions(*request_.texts, this);
        lang::ApplyComboItems(*request_.texts, this);
    }
    initExtra();
    // Rejected is the default, so any early return reports a rejection.
    setResult(Rejected);

    editor_ = std::make_unique<PictureEditor>(*request_.folder, entry);
    PrepareResult step = editor_->load();
    natural_ = editor_->natural();
    const MaxResolution limit = request_.model ? readMaxResolution(*request_.model) : MaxResolution{};
    // Only a new entry whose picture loaded and exceeds the model's maximum resolution is forced
    // into editing.
    forced_ = request_.mode == kEditNewEntry && step == PrepareResult::Ok && exceedsMaxResolution(natural_, limit);
    const bool resizedAnyway = forced_ || entry.editLocked;
    if (step == PrepareResult::Ok)
        step = editor_->normalize(resizedAnyway ? WorkCopyUse::ResizedAnyway : WorkCopyUse::MaySend);
    // A failure in loading or in normalizing gives the decode warning.
    if (step != PrepareResult::Ok) {
        warn(kDecodeFailedMessage);
        return false;
    }
    setWindowTitle(QFileInfo(QString::fromStdU16String(entry.sourcePath)).fileName());
    if (editor_->makeEditCopy() != PrepareResult::Ok) {
        warn(kCopyFailedMessage);
        return false;
    }
    // The renderer exists only once the edit copy does. Its results reach onRendered through the
    // watcher on the dialog's thread.
    renderer_ = std::make_unique<Renderer>(*editor_, [this](PixelSize size, const std::vector<std::uint8_t> &png,
                                                            bool ok) { onRendered(size, png, ok); });

    ui_->preview->setDrawMode(pages::CExPicture::kActualSize);
    ui_->preview->attachScrollBars(ui_->previewHorizontal, ui_->previewVertical);
    // The preview shows the edit copy once the first size is rendered: a photograph's edit copy
    // is not decoded a second time before that.
    if (forced_) {
        // A forced entry is locked for editing, loses auto-accept and has editing checked and
        // disabled. The toggle is ignored while settling_ is set, and applyLayout below asks the
        // question.
        entry.editLocked = 1;
        request_.autoAccept = 0;
        ui_->editImage->setChecked(true);
        ui_->editImage->setEnabled(false);
    }
    // The size fields start at the natural size, with the range pinned to it.
    setSizeRange(natural_, natural_);

    ui_->layoutList->setCurrentIndex(ui_->layoutList->count() > 0 ? 0 : -1);
    ui_->keepAspect->setChecked(true);
    // applyLayout runs applyEditOption, which asks the edit question when editing is checked and
    // not yet confirmed.
    applyLayout();

    // A picture whose registered file cannot be written is shown instead.
    if (request_.autoAccept == kAutoAccept) {
        acceptEntry();
        // A failed auto-accept leaves the result Rejected and falls through to show the dialog.
        if (result() == Accepted)
            return false;
    }
    // A forced edit the operator refused discards the edit copy and ends with Rejected.
    if (forced_ && !ui_->editImage->isChecked()) {
        editor_->discard();
        return false;
    }
    // An existing entry restores its layout, falling back to 0 when the stored index is outside
    // the list. It also restores its edit state, aspect setting and size.
    if (request_.mode == kEditExistingEntry) {
        ui_->layoutList->setCurrentIndex(entry.layoutIndex >= 0 && entry.layoutIndex < ui_->layoutList->count()
                                             ? entry.layoutIndex
                                             : 0);
        if (entry.edited) {
            // confirmed_ stops the question from being asked again for an entry that was already
            // edited.
            confirmed_ = true;
            ui_->editImage->setChecked(true);
            ui_->editImage->setEnabled(!entry.editLocked);
        }
        applyLayout();
        ui_->keepAspect->setChecked(entry.keepAspect != 0);
        // The recorded size as it stands: neither value is recomputed from the other.
        skipWidth_ = 1;
        ui_->widthSpin->setPosition(entry.width);
        skipWidth_ = 0;
        skipHeight_ = 1;
        ui_->heightSpin->setPosition(entry.height);
        skipHeight_ = 0;
    }
    return true;
}

void CImageEditDlg::warn(int firstMessage)
{
    std::u16string message;
    if (request_.texts)
        request_.texts->GetMessageLines(firstMessage, message);
    // Without a message box nothing is shown, but the result still becomes Rejected.
    if (request_.messageBox)
        request_.messageBox->ShowMessage(this, shell::kMsgWarning, message);
    setResult(Rejected);
}

void CImageEditDlg::applyLayout()
{
    // An index of -1 counts as 0, and an empty list uses layout number 0.
    const int index = std::max(0, ui_->layoutList->currentIndex());
    const int number = ui_->layoutList->count() > 0 ? ui_->layoutList->itemData(index).toInt() : 0;
    // Without a model the layout size is zero, which marks the layout as missing.
    layout_ = request_.model ? readLayout(*request_.model, number) : PixelSize{};
    ui_->layoutSize->setText(text(request_.texts, lang::TextTable::Strings, kLayoutSizeText) +
                             QStringLiteral("%1 x %2").arg(layout_.width).arg(layout_.height));
    // A layout with either dimension below 1 counts as missing. Its message names the settings
    // key, for example "ImageRegistration/edit/layout3" for layout number 3.
    layoutMissing_ = layout_.width < 1 || layout_.height < 1;
    if (layoutMissing_) {
        const QString key = QStringLiteral("ImageRegistration/edit/layout%1").arg(number);
        ui_->layoutMissing->setText(text(request_.texts, lang::TextTable::Strings, kLayoutMissingText).arg(key));
    }
    applyEditOption();
}

bool CImageEditDlg::askEditQuestion()
{
    std::u16string question;
    if (request_.texts) {
        std::u16string lines;
        if (forced_) {
            request_.texts->GetMessageLines(kForcedMessage, lines);
            // For a forced edit, its message comes before the resize message.
            question += lines + u"\r\n";
        }
        request_.texts->GetMessageLines(kResizeMessage, lines);
        question += lines + u"\r\n";
        std::u16string confirm;
        request_.texts->FindText(lang::TextTable::Messages, kConfirmMessage, confirm);
        question += confirm;
    }
    // Only an explicit Yes counts; with no message box the answer is no.
    return request_.messageBox &&
           request_.messageBox->ShowMessage(this, shell::kMsgQuestionYesNo, question) == shell::kAnswerYes;
}

void CImageEditDlg::applyEditOption()
{
    bool on = ui_->editImage->isChecked();
    // The question is asked until the operator confirms once. A refusal unchecks the box with its
    // signals blocked, so the toggle handler is not entered again.
    if (on && !confirmed_) {
        if (askEditQuestion()) {
            confirmed_ = true;
        } else {
            const QSignalBlocker block(ui_->editImage);
            ui_->editImage->setChecked(false);
            on = false;
        }
    }
    // A forced option the operator refused stays disabled: the dialog is cancelled.
    for (QWidget *field : {static_cast<QWidget *>(ui_->targetWidth), static_cast<QWidget *>(ui_->targetHeight),
                           static_cast<QWidget *>(ui_->widthSpin), static_cast<QWidget *>(ui_->heightSpin),
                           static_cast<QWidget *>(ui_->keepAspect)})
        field->setEnabled(on && !layoutMissing_);
    ui_->layoutMissing->setVisible(on && layoutMissing_);
    if (on && !layoutMissing_) {
        // The range becomes the layout size and both values are cut to it. With a 320x240 layout
        // and fields at 400x300 this gives 320x240, after which aspect keeping recomputes the
        // height from the width.
        setSizeRange(layout_, {std::min(layout_.width, fieldValue(ui_->targetWidth)),
                               std::min(layout_.height, fieldValue(ui_->targetHeight))});
        if (ui_->keepAspect->isChecked())
            onWidthChanged();
    } else if (!on) {
        // With editing off the fields return to the natural size. With editing on and the layout
        // missing, the values stay as they are.
        setSizeRange(natural_, natural_);
    }
    updateOkButton();
}

void CImageEditDlg::setSizeRange(PixelSize limits, PixelSize value)
{
    // Ranges are at least 1, so a zero size still gives a valid range.
    ui_->widthSpin->setRange(1, std::max(1, limits.width));
    ui_->heightSpin->setRange(1, std::max(1, limits.height));
    ui_->targetWidth->setValueRange(1, std::max(1, limits.width));
    ui_->targetHeight->setValueRange(1, std::max(1, limits.height));
    // Both values are set as they are: the ranges decide, not the aspect ratio.
    skipHeight_ = 1;
    ui_->widthSpin->setPosition(value.width);
    skipHeight_ = 0;
    skipWidth_ = 1;
    ui_->heightSpin->setPosition(value.height);
    skipWidth_ = 0;
}

void CImageEditDlg::onWidthChanged()
{
    // A change the dialog made itself uses up one skip and only asks for a render. For example,
    // onHeightChanged sets skipWidth_ before moving the width, so the resulting width change does
    // not recompute the height.
    if (skipWidth_ > 0) {
        --skipWidth_;
        requestRender();
        return;
    }
    // A field being typed in (empty, or beyond its range until it is left) is not followed.
    if (ui_->keepAspect->isChecked() && ui_->editImage->isChecked() && !layoutMissing_ &&
        inRange(ui_->targetWidth, ui_->widthSpin)) {
        // The limits are the current spin maxima: the layout size while editing, otherwise the
        // natural size.
        const PixelSize limits{ui_->widthSpin->maximum(), ui_->heightSpin->maximum()};
        const PixelSize size = sizeForWidth(natural_, limits, fieldValue(ui_->targetWidth));
        // The height is corrected first. The width field is rewritten as well when sizeForWidth
        // returns a different width from the one typed.
        if (size.height != fieldValue(ui_->targetHeight)) {
            skipHeight_ = 1;
            ui_->heightSpin->setPosition(size.height);
            skipHeight_ = 0;
        }
        if (size.width != fieldValue(ui_->targetWidth)) {
            skipWidth_ = 1;
            ui_->widthSpin->setPosition(size.width);
            skipWidth_ = 0;
        }
    }
    // A render is asked for whether or not the other field changed.
    requestRender();
}

void CImageEditDlg::onHeightChanged()
{
    if (skipHeight_ > 0) {
        --skipHeight_;
        requestRender();
        return;
    }
    // A field being typed in (empty, or beyond its range until it is left) is not followed.
    if (ui_->keepAspect->isChecked() && ui_->editImage->isChecked() && !layoutMissing_ &&
        inRange(ui_->targetHeight, ui_->heightSpin)) {
        const PixelSize limits{ui_->widthSpin->maximum(), ui_->heightSpin->maximum()};
        // This mirrors onWidthChanged, with the width derived from the height.
        const PixelSize size = sizeForHeight(natural_, limits, fieldValue(ui_->targetHeight));
        if (size.width != fieldValue(ui_->targetWidth)) {
            skipWidth_ = 1;
            ui_->widthSpin->setPosition(size.width);
            skipWidth_ = 0;
        }
        if (size.height != fieldValue(ui_->targetHeight)) {
            skipHeight_ = 1;
            ui_->heightSpin->setPosition(size.height);
            skipHeight_ = 0;
        }
    }
    requestRender();
}

void CImageEditDlg::requestRender()
{
    // Nothing renders before exec clears settling_ or while there is no renderer.
    if (settling_ || !renderer_)
        return;
    const PixelSize size = targetSize();
    // When this size is already written and nothing is rendering, the existing edit copy stands
    // and only OK is refreshed.
    if (size == written_ && !renderer_->pending()) {
        updateOkButton();
        return;
    }
    // editBytes_ at -1 marks that there is no current copy, which keeps OK off until onRendered.
    editBytes_ = -1;
    updateOkButton();
    // Out-of-range fields, or editing with a missing layout, request no render, so OK stays off.
    if (inRange(ui_->targetWidth, ui_->widthSpin) && inRange(ui_->targetHeight, ui_->heightSpin) &&
        !(ui_->editImage->isChecked() && layoutMissing_))
        renderer_->request(size);
}

void CImageEditDlg::onRendered(PixelSize size, const std::vector<std::uint8_t> &png, bool ok)
{
    // written_ and editBytes_ change only when the PNG was written; after a failure editBytes_
    // stays -1.
    if (ok && editor_->writeEditCopy(png) == PrepareResult::Ok) {
        written_ = size;
        editBytes_ = static_cast<std::int64_t>(png.size());
        ui_->preview->setImagePath(QString::fromStdString(pages::toUtf8(editCopyPath(*request_.entry))));
    }
    // With a limit of 1,000,000 and 700,000 bytes elsewhere, a copy of 300,000 bytes fits, while
    // 300,001 bytes is over.
    overLimit_ = editBytes_ >= 0 && request_.memoryLimit < editBytes_ + request_.bytesElsewhere;
    updateOkButton();
}

bool CImageEditDlg::okAllowed() const
{
    // OK needs every one of these: a known layout when editing, no render pending, a written copy
    // of the fields' size, and a copy within the limit.
    return !(ui_->editImage->isChecked() && layoutMissing_) && !renderPending() && editBytes_ >= 0 &&
           written_ == targetSize() && !overLimit_;
}

void CImageEditDlg::updateOkButton()
{
    ui_->okButton->setEnabled(okAllowed());
}

void CImageEditDlg::acceptEntry()
{
    // The entry is restored from this copy when accept fails, undoing any change made to it along
    // the way.
    const ImageEntry before = *request_.entry;
    beforeAccept();
    // A layout index of -1 counts as 0.
    const AcceptChoice choice{ui_->editImage->isChecked(), std::max(0, ui_->layoutList->currentIndex()),
                              ui_->keepAspect->isChecked()};
    if (editor_->accept(choice) != PrepareResult::Ok) {
        *request_.entry = before;
        return;
    }
    setResult(Accepted);
    // During startUp's auto-accept the dialog is not visible yet, so only the result is set and
    // exec returns it.
    if (isVisible())
        accept();
}

void CImageEditDlg::done(int result)
{
    // Every close other than Accepted discards the edit copy. editor_ is null only before startUp
    // creates it.
    if (result != Accepted && editor_)
        editor_->discard();
    QDialog::done(result);
}

} // namespace qvr::imaging
