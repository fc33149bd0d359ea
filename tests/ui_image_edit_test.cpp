// The image edit dialog on real files: pictures made with QImage in a fresh folder, a real model
// file and the shipped language files; the dialog driven through its controls while it is modal,
// and its sizes rendered on the worker thread it uses in the program.
#include "pages/imaging/dialog/image_edit_dlg.h"
#include "pages/imaging/dialog/image_edit_ex_dlg.h"
#include "pages/imaging/dialog/key_code_spin.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "app/shell/app_services.h"
#include "app/shell/model_info.h"
#include "lang/lang_binding.h"
#include "lang/lang_res_mgr.h"
#include "lang/localize_manager.h"
#include "pages/common/ex_combo_box.h"
#include "pages/common/file_util.h"
#include "pages/imaging/image_prepare.h"
#include "pages/imaging/key_code.h"
#include "pages/imaging/work_folder.h"
#include "platform/folders.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using qvr::pages::fromPath;

namespace qvr::imaging {
namespace {

// Stamp handed to makeWorkCopy; it reappears inside every work file name, so the file names
// expected below are spelled out in full with it.
const char16_t kStamp[] = u"20261213120405678";

// Model information for QV-T1: a maximum of 800 x 480 and two layouts, 800 x 480 at index 0 and
// 400 x 240 at index 1, the sizes the dialog fits pictures into in the cases below.
const char kModel[] = R"({
  "QV": {"ImageFile": {"MaxResolution": {"val": "800", "opt": "480"}}},
  "ImageRegistration": {"edit": {"layout0": {"val": "800", "opt": "480"},
                                 "layout1": {"val": "400", "opt": "240"}}}
})";
// The first layout has no size in the model information.
const char kNoLayoutModel[] = R"({
  "QV": {"ImageFile": {"MaxResolution": {"val": "800", "opt": "480"}}},
  "ImageRegistration": {"edit": {"layout1": {"val": "400", "opt": "240"}}}
})";

// 64 << 20 is 67,108,864 bytes, far above what any picture here encodes to, so the limit never
// disables OK unless a case lowers it.
constexpr std::int64_t kLargeMemory = 64 << 20;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector, so a
// comparison against it fails rather than throws.
std::vector<std::uint8_t> readBytes(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// directory_iterator gives no fixed order, so the names are sorted before cases compare them with
// a sorted list.
std::vector<std::string> namesIn(const fs::path &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

/* A photograph-like picture: colour gradients, so sizes give different byte counts. */
QImage gradient(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    // Red runs from 0 up to at most 254 across the width and green likewise down the height, while
    // blue wraps every 256 steps of x + y, so no two neighbouring rows or columns are alike.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, (x + y) % 256));
    return picture;
}

/* Records every message and answers questions with the next scripted answer (No when none). */
class RecordingMessageBox final : public shell::IMessageBox {
public:
    // Kinds other than kMsgQuestionYesNo are answered kAnswerOk; questions take answers from the
    // front, so {No, Yes} answers the first question No and the second Yes.
    int ShowMessage(QWidget *, unsigned kind, const std::u16string &text, const std::u16string *) override
    {
        shown.push_back({kind, QString::fromStdU16String(text)});
        if (kind != shell::kMsgQuestionYesNo)
            return shell::kAnswerOk;
        if (answers.empty())
            return shell::kAnswerNo;
        const int answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    struct Shown {
        unsigned kind;
        QString text;
    };
    // Every call in order, questions and warnings alike; cases assert on its size to prove a
    // question was or was not asked again.
    std::vector<Shown> shown;
    std::vector<int> answers;
};

template <class T>
T *control(QWidget *dialog, int id)
{
    // Looks the control up by its language-text id; qobject_cast gives nullptr when the control is
    // of another class.
    return qobject_cast<T *>(lang::findControl(dialog, id));
}

/* Waits until the dialog's edit copy holds the size in its fields. */
bool settled(CImageEditDlg *dialog)
{
    // Polls for up to 20 seconds until no render is queued and editBytes is no longer negative,
    // that is until the edit copy's byte count is known; false on timeout.
    return QTest::qWaitFor([dialog] { return !dialog->renderPending() && dialog->editBytes() >= 0; }, 20000);
}

void typeInto(QLineEdit *field, const QString &text)
{
    // Select all plus Delete empties the field through key events, then keyClicks types one
    // character at a time, so the dialog reacts once per keystroke as it would to a user.
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

class ImageEditTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Each case gets a folder named after it, so work files left by one case never meet
        // another's.
        dir_ = test::freshDir(testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_ / "in");
        fs::create_directories(dir_ / "models");
        std::ofstream(dir_ / "models/ModelInfo_QV-T1.json") << kModel;
        std::ofstream(dir_ / "models/ModelInfo_QV-T2.json") << kNoLayoutModel;
        // QV-T1 is loaded for every case; a case wanting QV-T2 loads it again on top.
        model_.SetModelFolder(fromPath(dir_ / "models"));
        ASSERT_TRUE(model_.LoadModel("QV-T1"));
        ASSERT_EQ(folder_.open(dir_ / "work"), PrepareResult::Ok);
        // Texts come from the LANG folder beside the program, so the message texts asserted below
        // are those of the shipped files.
        localizer_.SetFolder(platform::programDir() / "LANG");
        ASSERT_TRUE(localizer_.LoadTexts(kImageEditTextSection, texts_));
    }

    /* The chosen file in the input folder, and the new entry's work copy. */
    ImageEntry newEntry(const std::string &name, const QImage &picture, const char *format)
    {
        const fs::path file = dir_ / "in" / name;
        // EXPECT rather than ASSERT because the function returns a value; after a failed save an
        // entry is still returned and later checks fail on it.
        EXPECT_TRUE(picture.save(QString::fromStdString(file.string()), format));
        ImageEntry entry;
        EXPECT_EQ(makeWorkCopy(folder_, fromPath(file), kStamp, entry), PrepareResult::Ok);
        return entry;
    }

    ImageEditRequest request(ImageEntry &entry, int mode)
    {
        ImageEditRequest r;
        r.entry = &entry;
        r.folder = &folder_;
        r.mode = mode;
        // autoAccept is set only for new entries; the cases that fail when the dialog is shown
        // rely on a new entry within the maximum being taken without showing it.
        r.autoAccept = mode == kEditNewEntry ? kAutoAccept : 0;
        r.memoryLimit = kLargeMemory;
        r.texts = &texts_;
        r.model = &model_;
        r.messageBox = &messages_;
        return r;
    }

    /* Runs the dialog; act gets it once it is shown (never, when it is not shown), then it is
     * closed as cancelled unless act closed it. */
    int run(CImageEditDlg &dialog, std::function<void(CImageEditDlg *)> act)
    {
        shownLast_ = false;
        // A 10 ms timer runs inside exec's event loop and waits until this dialog is the active
        // modal widget and visible; stopping it before calling act makes act run at most once.
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (QApplication::activeModalWidget() != &dialog || !dialog.isVisible())
                return;
            poll.stop();
            shownLast_ = true;
            act(&dialog);
            // If act left the dialog open, it is rejected so exec returns and the case cannot
            // hang.
            if (dialog.isVisible())
                dialog.reject();
        });
        poll.start();
        // exec blocks here; when it returns, shownLast_ tells whether act ran.
        return dialog.exec();
    }

    fs::path work(const std::string &name) const { return dir_ / "work" / name; }

    fs::path dir_;
    shell::CModelInfoManager model_;
    WorkFolder folder_;
    lang::CLocalizeManager localizer_;
    lang::CLangResMgr texts_;
    RecordingMessageBox messages_;
    bool shownLast_ = false;
};

TEST_F(ImageEditTest, APictureOverTheMaximumIsForcedAndOfferedAtTheLayoutWithItsAspect)
{
    // 1280 x 720 is wider than the 800 allowed, so the new entry asks the forced resize question,
    // answered Yes by the scripted answer.
    ImageEntry entry = newEntry("photo.jpg", gradient(1280, 720), "JPG");
    messages_.answers = {shell::kAnswerYes};
    CImageEditDlg dialog(request(entry, kEditNewEntry));
    const int result = run(dialog, [&](CImageEditDlg *modal) {
        auto *edit = control<QCheckBox>(modal, 10007);
        EXPECT_TRUE(edit->isChecked());
        // Checked and disabled: the resize was forced, so the user cannot switch it off.
        EXPECT_FALSE(edit->isEnabled());
        // Aspect kept inside 800 x 480: the width is capped at 800 and the height becomes 720 *
        // 800 / 1280 = 450, which fits under 480.
        EXPECT_EQ(modal->targetSize(), (PixelSize{800, 450}));
        // The label shows the layout size, 800 x 480, not the target size 800 x 450.
        EXPECT_EQ(control<QLabel>(modal, 10003)->text(), "Size: 800 x 480");
        EXPECT_EQ(modal->windowTitle(), "photo.jpg");
        // While the dialog is open the edit copy exists beside the work copy; after acceptance
        // only the work copy and the registered file remain.
        EXPECT_TRUE(fs::exists(work("edit_photo_20261213120405678.PNG"))) << "the edit copy while the dialog is open";
        auto *ok = control<QPushButton>(modal, 1);
        // OK is checked only after the size has settled, since the dialog renders the size on its
        // worker thread.
        ASSERT_TRUE(settled(modal));
        EXPECT_TRUE(ok->isEnabled());
        // The preview scrolls 4 pixels an arrow click and 50 a page click.
        for (int id : {10005, 10006}) {
            auto *bar = control<QScrollBar>(modal, id);
            // The maximum must exceed 54 so that the steps below are not clamped at the far end.
            ASSERT_GT(bar->maximum(), 54) << id;
            // From 0: page add gives 50 and single add 54; page sub then gives 4 and single sub 0,
            // so both bars return to the start.
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
            EXPECT_EQ(bar->value(), 50) << id;
            bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            EXPECT_EQ(bar->value(), 54) << id;
            bar->triggerAction(QAbstractSlider::SliderPageStepSub);
            bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
            EXPECT_EQ(bar->value(), 0) << id << ": positions stay within the range";
        }
        ok->click();
    });
    ASSERT_EQ(result, QDialog::Accepted);
    EXPECT_TRUE(shownLast_);
    ASSERT_EQ(messages_.shown.size(), 1u);
    // The only message is the forced resize question; its text comes from the shipped language
    // file, lines joined with CR LF.
    EXPECT_EQ(messages_.shown[0].kind, shell::kMsgQuestionYesNo);
    EXPECT_TRUE(messages_.shown[0].text.startsWith("This image is larger than the display allows.\r\n"))
        << messages_.shown[0].text.toStdString();
    EXPECT_TRUE(messages_.shown[0].text.endsWith("Its proportions may change.\r\n\r\nResize the image?"));

    EXPECT_EQ(entry.workPath, fromPath(work("photo_20261213120405678.PNG")));
    // The registered name is the edit copy's name with the regist_ prefix.
    EXPECT_EQ(entry.registeredPath, fromPath(work("regist_edit_photo_20261213120405678.PNG")));
    EXPECT_EQ((PixelSize{entry.width, entry.height}), (PixelSize{800, 450}));
    EXPECT_EQ(entry.fileSize, static_cast<std::int32_t>(fs::file_size(pages::toPath(entry.registeredPath))));
    // Both flags are 1 because the resize was forced; in the case where the user switches the
    // resize on, editLocked stays 0.
    EXPECT_EQ(entry.edited, 1);
    EXPECT_EQ(entry.editLocked, 1);
    EXPECT_EQ(namesIn(dir_ / "work"), (std::vector<std::string>{"photo_20261213120405678.PNG",
                                                                "regist_edit_photo_20261213120405678.PNG"}));

    // The command-line tool's preparation of the same picture gives the same bytes.
    WorkFolder cliFolder;
    ASSERT_EQ(cliFolder.open(dir_ / "cli"), PrepareResult::Ok);
    ImageEntry cliEntry;
    // preparePicture is given the current time, so only the registered bytes are compared, not the
    // file names.
    ASSERT_EQ(preparePicture(cliFolder, model_, fromPath(dir_ / "in/photo.jpg"), std::chrono::system_clock::now(),
                             cliEntry),
              PrepareResult::Ok);
    // Identical bytes show that the dialog and preparePicture encode the picture the same way at
    // the same size.
    EXPECT_EQ(readBytes(pages::toPath(cliEntry.registeredPath)), readBytes(pages::toPath(entry.registeredPath)));
}

TEST_F(ImageEditTest, APictureWithinTheMaximumIsAcceptedWithoutTheDialog)
{
    struct Case {
        const char *name;
        const char *format;
        const char *work;
    };
    // A PNG named .jpg is told by its signature and rewritten in place.
    const Case cases[] = {{"tall.png", "PNG", "tall_20261213120405678.png"},
                          {"really_png.jpg", "PNG", "really_png_20261213120405678.jpg"}};
    // 480 x 800 is taken as within the maximum: no question, no dialog, no edit.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ImageEntry entry = newEntry(c.name, gradient(480, 800), c.format);
        CImageEditDlg dialog(request(entry, kEditNewEntry));
        // Accepted without act ever running means the entry was taken as it is without showing the
        // dialog.
        EXPECT_EQ(run(dialog, [](CImageEditDlg *) { ADD_FAILURE() << "the dialog was shown"; }), QDialog::Accepted);
        EXPECT_TRUE(messages_.shown.empty());
        EXPECT_EQ(entry.workPath, fromPath(work(c.work)));
        EXPECT_EQ(entry.registeredPath, fromPath(work(std::string("regist_") + c.work)));
        EXPECT_EQ((PixelSize{entry.width, entry.height}), (PixelSize{480, 800}));
        EXPECT_EQ(entry.edited, 0);
        EXPECT_EQ(entry.editLocked, 0);
        // No edit copy is left for a picture taken unchanged.
        EXPECT_FALSE(fs::exists(work(std::string("edit_") + c.work)));
    }
}

TEST_F(ImageEditTest, AForcedPictureAnsweredNoIsCancelledWithoutFilesOfTheDialog)
{
    ImageEntry entry = newEntry("photo.jpg", gradient(1280, 720), "JPG");
    // The single question is answered No.
    messages_.answers = {shell::kAnswerNo};
    CImageEditDlg dialog(request(entry, kEditNewEntry));
    // Answering No rejects without showing the dialog.
    EXPECT_EQ(run(dialog, [](CImageEditDlg *) { ADD_FAILURE() << "the dialog was shown"; }), QDialog::Rejected);
    EXPECT_TRUE(entry.registeredPath.empty());
    // Only the work copy is left, which the page removes with the entry.
    EXPECT_EQ(namesIn(dir_ / "work"), (std::vector<std::string>{"photo_20261213120405678.PNG"}));
}

TEST_F(ImageEditTest, AWorkCopyThatCannotBePreparedIsReportedAndCancelled)
{
    // Not a picture: message 110. An edit copy's name already taken: message 100, and the file
    // holding the name is left alone.
    ImageEntry notPicture;
    // Text saved under a .jpg name; makeWorkCopy still succeeds, so the content is judged only
    // when the dialog opens.
    std::ofstream(dir_ / "in/notes.jpg") << "no picture at all";
    ASSERT_EQ(makeWorkCopy(folder_, fromPath(dir_ / "in/notes.jpg"), kStamp, notPicture), PrepareResult::Ok);
    ImageEntry taken = newEntry("photo.jpg", gradient(64, 48), "JPG");
    // Created after newEntry so the edit copy's name is already taken when the dialog wants it;
    // its 1, 2, 3 bytes are checked at the end.
    ASSERT_EQ(folder_.create("edit_photo_20261213120405678.PNG", std::vector<std::uint8_t>{1, 2, 3}),
              PrepareResult::Ok);
    const std::pair<ImageEntry *, const char *> cases[] = {{&notPicture, "The image could not be read.\r\n"},
                                                           {&taken, "The image could not be copied for editing.\r\n"}};
    for (auto [entry, message] : cases) {
        SCOPED_TRACE(message);
        // Cleared for each case so the count below belongs to this dialog alone.
        messages_.shown.clear();
        CImageEditDlg dialog(request(*entry, kEditNewEntry));
        EXPECT_EQ(run(dialog, [](CImageEditDlg *) { ADD_FAILURE() << "the dialog was shown"; }), QDialog::Rejected);
        ASSERT_EQ(messages_.shown.size(), 1u);
        EXPECT_EQ(messages_.shown[0].kind, shell::kMsgWarning);
        EXPECT_TRUE(messages_.shown[0].text.startsWith(message)) << messages_.shown[0].text.toStdString();
        EXPECT_TRUE(entry->registeredPath.empty());
    }
    // The dialog did not overwrite the file that held the edit copy's name.
    EXPECT_EQ(readBytes(work("edit_photo_20261213120405678.PNG")), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(ImageEditTest, AnExistingEntryReopensAsAcceptedAndCancelLeavesItAsItWas)
{
    // Accepted with the aspect kept, and with it given up and the height typed on its own.
    struct Case {
        bool keepAspect;
        const char *height; // typed after the width; nullptr types none
        PixelSize size;
    };
    // Aspect kept: 300 wide gives 720 * 300 / 1280 = 168.75, rounded to 169. Aspect given up
    // through check box 10013: the typed 100 stands on its own, giving 300 x 100.
    for (const Case &c : {Case{true, nullptr, {300, 169}}, Case{false, "100", {300, 100}}}) {
        SCOPED_TRACE(c.keepAspect ? "aspect kept" : "aspect given up");
        messages_.shown.clear();
        // Different names so the two cases' work files do not collide in the folder they share.
        ImageEntry entry = newEntry(c.keepAspect ? "photo.jpg" : "free.jpg", gradient(1280, 720), "JPG");
        messages_.answers = {shell::kAnswerYes};
        {
            // The scope destroys the first dialog before the entry is reopened.
            CImageEditDlg dialog(request(entry, kEditNewEntry));
            ASSERT_EQ(run(dialog,
                          [&](CImageEditDlg *modal) {
                              // Layout index 1 is 400 x 240, into which 1280 x 720 with its aspect
                              // fits as 400 x 225.
                              control<pages::CExComboBox>(modal, 10002)->setCurrentIndex(1);
                              EXPECT_EQ(modal->targetSize(), (PixelSize{400, 225}));
                              if (!c.keepAspect)
                                  control<QCheckBox>(modal, 10013)->click();
                              typeInto(control<QLineEdit>(modal, 10009), "300");
                              if (c.height)
                                  typeInto(control<QLineEdit>(modal, 10011), c.height);
                              EXPECT_EQ(modal->targetSize(), c.size);
                              ASSERT_TRUE(settled(modal));
                              control<QPushButton>(modal, 1)->click();
                          }),
                      QDialog::Accepted);
        }
        ASSERT_EQ((PixelSize{entry.width, entry.height}), c.size);
        ASSERT_EQ(entry.layoutIndex, 1);
        // Snapshot of the accepted entry and its registered bytes, to prove that Cancel leaves
        // both as they were.
        const ImageEntry accepted = entry;
        const std::vector<std::uint8_t> registered = readBytes(pages::toPath(entry.registeredPath));

        // Reopened as an existing entry, so autoAccept is 0 and the dialog is always shown.
        CImageEditDlg dialog(request(entry, kEditExistingEntry));
        EXPECT_EQ(run(dialog,
                      [&](CImageEditDlg *modal) {
                          EXPECT_EQ(control<pages::CExComboBox>(modal, 10002)->currentIndex(), 1);
                          EXPECT_TRUE(control<QCheckBox>(modal, 10007)->isChecked());
                          // editLocked from the forced first acceptance keeps the check box
                          // disabled on reopening.
                          EXPECT_FALSE(control<QCheckBox>(modal, 10007)->isEnabled()) << "the resize was forced";
                          EXPECT_EQ(control<QCheckBox>(modal, 10013)->isChecked(), c.keepAspect);
                          EXPECT_EQ(modal->targetSize(), c.size);
                          // A change is made and settled before Cancel, so Cancel must discard a
                          // finished render, not only a pending one.
                          typeInto(control<QLineEdit>(modal, 10011), "100");
                          ASSERT_TRUE(settled(modal));
                          control<QPushButton>(modal, 2)->click();
                      }),
                  QDialog::Rejected);
        EXPECT_EQ(messages_.shown.size(), 1u) << "no second question for an entry already resized";
        EXPECT_EQ(entry.registeredPath, accepted.registeredPath);
        EXPECT_EQ((PixelSize{entry.width, entry.height}), c.size);
        EXPECT_EQ(entry.fileSize, accepted.fileSize);
        EXPECT_EQ(readBytes(pages::toPath(entry.registeredPath)), registered);
        // Cancel removes the edit copy made for this opening.
        EXPECT_FALSE(fs::exists(pages::toPath(editCopyPath(entry))));
    }
}

TEST_F(ImageEditTest, SwitchingTheResizeOnAsksFirstAndAppliesTheLayout)
{
    // 480 x 800 is accepted without the dialog, so the reopened entry starts unedited.
    ImageEntry entry = newEntry("tall.png", gradient(480, 800), "PNG");
    CImageEditDlg accepted(request(entry, kEditNewEntry));
    ASSERT_EQ(run(accepted, [](CImageEditDlg *) {}), QDialog::Accepted);

    // The first switch-on is answered No, the second Yes.
    messages_.answers = {shell::kAnswerNo, shell::kAnswerYes};
    CImageEditDlg dialog(request(entry, kEditExistingEntry));
    EXPECT_EQ(run(dialog,
                  [&](CImageEditDlg *modal) {
                      auto *edit = control<QCheckBox>(modal, 10007);
                      EXPECT_FALSE(edit->isChecked());
                      EXPECT_FALSE(control<QLineEdit>(modal, 10009)->isEnabled());
                      EXPECT_EQ(modal->targetSize(), (PixelSize{480, 800}));
                      // The click asks the question first; answered No, the box stays unchecked.
                      edit->click();
                      EXPECT_FALSE(edit->isChecked()) << "answered No";
                      edit->click();
                      EXPECT_TRUE(edit->isChecked()) << "answered Yes";
                      EXPECT_TRUE(control<QLineEdit>(modal, 10009)->isEnabled());
                      // Within 800 x 480 with the aspect of 480 x 800.
                      EXPECT_EQ(modal->targetSize(), (PixelSize{288, 480}));
                      // Switching off and on again asks no further question, so only two messages
                      // are recorded.
                      edit->click();
                      edit->click();
                      EXPECT_TRUE(edit->isChecked()) << "asked once only";
                      ASSERT_TRUE(settled(modal));
                      control<QPushButton>(modal, 1)->click();
                  }),
              QDialog::Accepted);
    ASSERT_EQ(messages_.shown.size(), 2u);
    EXPECT_TRUE(messages_.shown[0].text.startsWith("The image will be resized to fit the display."));
    EXPECT_EQ((PixelSize{entry.width, entry.height}), (PixelSize{288, 480}));
    EXPECT_EQ(entry.edited, 1);
    // editLocked stays 0 because the user chose the resize rather than having it forced, unlike
    // the first case.
    EXPECT_EQ(entry.editLocked, 0);
    // The first acceptance named the registered file after the work copy; the name stays.
    EXPECT_EQ(entry.registeredPath, fromPath(work("regist_tall_20261213120405678.png")));
}

TEST_F(ImageEditTest, OverTheMemoryLimitOkStaysDisabledUntilASmallerSizeFits)
{
    ImageEntry entry = newEntry("photo.jpg", gradient(1280, 720), "JPG");
    messages_.answers = {shell::kAnswerYes};
    ImageEditRequest r = request(entry, kEditNewEntry);
    // A 20,000 byte limit with 15,000 already used elsewhere leaves 5,000 bytes for this picture.
    r.memoryLimit = 20000;
    r.bytesElsewhere = 15000;
    CImageEditDlg dialog(r);
    run(dialog, [&](CImageEditDlg *modal) {
        auto *ok = control<QPushButton>(modal, 1);
        EXPECT_FALSE(ok->isEnabled()) << "disabled while the size is unknown";
        ASSERT_TRUE(settled(modal));
        EXPECT_TRUE(modal->overLimit());
        EXPECT_FALSE(ok->isEnabled());
        // 16 wide with the aspect kept: 720 * 16 / 1280 = 9, so the target becomes 16 x 9.
        typeInto(control<QLineEdit>(modal, 10009), "16");
        EXPECT_FALSE(ok->isEnabled()) << "disabled while the new size renders";
        ASSERT_TRUE(settled(modal));
        EXPECT_EQ(modal->targetSize(), (PixelSize{16, 9}));
        EXPECT_LT(modal->editBytes(), 5000);
        EXPECT_FALSE(modal->overLimit());
        EXPECT_TRUE(ok->isEnabled());
    });
}

TEST_F(ImageEditTest, KeepingTheAspectNeverGivesAHeightOfZero)
{
    // 1600 x 10 with the aspect kept within 800 wide: 10 * 800 / 1600 = 5.
    ImageEntry entry = newEntry("strip.png", gradient(1600, 10), "PNG");
    messages_.answers = {shell::kAnswerYes};
    CImageEditDlg dialog(request(entry, kEditNewEntry));
    run(dialog, [&](CImageEditDlg *modal) {
        EXPECT_EQ(modal->targetSize(), (PixelSize{800, 5}));
        typeInto(control<QLineEdit>(modal, 10009), "10");
        // 10 / 1600 * 10 rounds to 0: the height becomes 1 and the width follows from it.
        EXPECT_EQ(modal->targetSize(), (PixelSize{160, 1}));
    });
}

TEST_F(ImageEditTest, AMissingLayoutSizeDisablesOkAndNamesTheModelValue)
{
    // Replaces QV-T1 with QV-T2, whose layout 0 has no size.
    ASSERT_TRUE(model_.LoadModel("QV-T2"));
    ImageEntry entry = newEntry("photo.jpg", gradient(1280, 720), "JPG");
    messages_.answers = {shell::kAnswerYes};
    CImageEditDlg dialog(request(entry, kEditNewEntry));
    run(dialog, [&](CImageEditDlg *modal) {
        auto *missing = control<QLabel>(modal, 10015);
        EXPECT_TRUE(missing->isVisible());
        // The label names the path of the missing model value.
        EXPECT_TRUE(missing->text().contains("ImageRegistration/edit/layout0")) << missing->text().toStdString();
        EXPECT_FALSE(control<QPushButton>(modal, 1)->isEnabled());
        EXPECT_FALSE(control<QLineEdit>(modal, 10009)->isEnabled());
        // With no size for the layout, no render is queued at all.
        EXPECT_FALSE(modal->renderPending()) << "nothing is rendered at 0 x 0";
        // The second layout has a size: the picture can be resized to it.
        control<pages::CExComboBox>(modal, 10002)->setCurrentIndex(1);
        // Choosing layout 1, which has a size, hides the label and starts a render at 400 x 225.
        EXPECT_FALSE(missing->isVisible());
        ASSERT_TRUE(settled(modal));
        EXPECT_EQ(modal->targetSize(), (PixelSize{400, 225}));
        EXPECT_TRUE(control<QPushButton>(modal, 1)->isEnabled());
    });
}

TEST(KeyCharacterSteps, SkipTheGapBetweenCapitalsAndSmallLetters)
{
    struct Case {
        std::optional<int> from;
        int change;
        int to;
    };
    // In ASCII, 'A' to 'Z' are 65 to 90 and 'a' to 'z' are 97 to 122. Up from 90, or from the gap
    // 91 to 96, lands on 97; down from 97 or the gap lands on 90. Ends hold at 65 and 122, nullopt
    // starts at 65 going up and 122 going down, and out-of-range values are pulled back in.
    const Case cases[] = {
        {65, 1, 66},  {89, 1, 90},  {90, 1, 97},  {93, 1, 97},  {95, 1, 97},  {96, 1, 97},   {122, 1, 122},
        {std::nullopt, 1, 65},      {66, -1, 65}, {65, -1, 65}, {12, -1, 65}, {97, -1, 90},  {92, -1, 90},
        {91, -1, 90}, {98, -1, 97}, {std::nullopt, -1, 122},    {130, -1, 122},
    };
    for (const Case &c : cases)
        EXPECT_EQ(keyCharacterStep(c.from, c.change), c.to) << c.from.value_or(-1) << " " << c.change;
    // Leaving a field: gap values fall back to 90, values below or above the range clamp to 65 or
    // 122, and valid letters stay.
    const std::pair<int, int> leaving[] = {{93, 90}, {91, 90}, {96, 90}, {97, 97}, {64, 65}, {123, 122}, {70, 70}};
    for (auto [value, kept] : leaving)
        EXPECT_EQ(keyCharacterOnLeave(value), kept) << value;
}

class KeyCodeDialogTest : public ImageEditTest {
protected:
    /* Entries holding the codes. */
    static std::vector<ImageEntry> holding(const std::vector<std::string> &codes)
    {
        // Only keyCode is set; the other fields keep their defaults.
        std::vector<ImageEntry> entries(codes.size());
        for (std::size_t i = 0; i < codes.size(); ++i)
            entries[i].keyCode = codes[i];
        return entries;
    }
};

TEST_F(KeyCodeDialogTest, ANewEntryGetsTheFirstFreeCode)
{
    std::vector<std::string> firstRow;
    for (char c = 'A'; c <= 'Z'; ++c)
        firstRow.push_back(std::string("A") + c);
    // With AA and AB in use the next free code is AC; with all 26 codes AA to AZ in use it is Aa,
    // small letters coming after capitals.
    const std::pair<std::vector<std::string>, std::string> cases[] = {{{"AA", "AB"}, "AC"}, {firstRow, "Aa"}};
    for (const auto &[held, expected] : cases) {
        SCOPED_TRACE(expected);
        // 40 x 30 is within the maximum, so the dialog is not shown, yet the entry still receives
        // its code.
        ImageEntry entry = newEntry("small" + expected + ".png", gradient(40, 30), "PNG");
        const std::vector<ImageEntry> entries = holding(held);
        CImageEditExDlg dialog(request(entry, kEditNewEntry), entries);
        EXPECT_EQ(run(dialog, [](CImageEditDlg *) { ADD_FAILURE() << "the dialog was shown"; }), QDialog::Accepted);
        EXPECT_EQ(entry.keyCode, expected);
    }
}

TEST_F(KeyCodeDialogTest, ACodeInUseIsShownAndBlocksOk)
{
    ImageEntry entry = newEntry("photo.jpg", gradient(1280, 720), "JPG");
    messages_.answers = {shell::kAnswerYes};
    const std::vector<ImageEntry> entries = holding({"AA", "AB"});
    CImageEditExDlg dialog(request(entry, kEditNewEntry), entries);
    run(dialog, [&](CImageEditDlg *modal) {
        auto *first = control<QLineEdit>(modal, 10101);
        auto *second = control<QLineEdit>(modal, 10102);
        auto *ok = control<QPushButton>(modal, 1);
        auto *warning = control<QLabel>(modal, 10108);
        // The first character field shows 65 ('A') and the second 67 ('C'), since AA and AB are in
        // use.
        EXPECT_EQ(first->text(), "65");
        EXPECT_EQ(second->text(), "67");
        EXPECT_EQ(control<pages::CExComboBox>(modal, 10104)->currentText(), "C");
        ASSERT_TRUE(settled(modal));
        EXPECT_TRUE(ok->isEnabled());
        EXPECT_FALSE(warning->isVisible());

        // Choosing B in the letter list writes 66 and finds AB in use.
        auto *letters = control<pages::CExComboBox>(modal, 10104);
        // setCurrentIndex alone does not emit activated, which Qt sends only for user choices, so
        // the signal is emitted by hand to run the dialog's handler.
        letters->setCurrentIndex(1);
        emit letters->activated(1);
        EXPECT_EQ(second->text(), "66");
        EXPECT_TRUE(warning->isVisible());
        EXPECT_FALSE(ok->isEnabled());

        // 93 typed and left becomes 90 (Z), which is free.
        typeInto(second, "93");
        // Moving the focus away is what applies the leave rule: 93 lies in the gap and becomes 90.
        first->setFocus();
        // processEvents delivers the focus change before the checks.
        QApplication::processEvents();
        EXPECT_EQ(second->text(), "90");
        EXPECT_EQ(letters->currentText(), "Z");
        EXPECT_FALSE(warning->isVisible());
        EXPECT_TRUE(ok->isEnabled());
        ok->click();
    });
    EXPECT_EQ(entry.keyCode, "AZ");
}

TEST_F(KeyCodeDialogTest, WhenEveryCodeIsTakenTheDialogIsNotOpened)
{
    std::vector<std::string> all;
    // 52 letters for each character give 52 * 52 = 2,704 codes, all of them held.
    for (char a : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"))
        for (char b : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"))
            all.push_back({a, b});
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kKeyCodeCount));
    ImageEntry entry = newEntry("photo.png", gradient(40, 30), "PNG");
    const std::vector<ImageEntry> entries = holding(all);
    CImageEditExDlg dialog(request(entry, kEditNewEntry), entries);
    // With no free code the entry is rejected after a single warning, left without a code or a
    // registered file.
    EXPECT_EQ(run(dialog, [](CImageEditDlg *) { ADD_FAILURE() << "the dialog was shown"; }), QDialog::Rejected);
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_EQ(messages_.shown[0].kind, shell::kMsgWarning);
    EXPECT_TRUE(messages_.shown[0].text.startsWith("All 2,704 key codes are in use."));
    EXPECT_TRUE(entry.keyCode.empty());
    EXPECT_TRUE(entry.registeredPath.empty());
}

TEST(ImageEditTexts, EveryLanguageHasTheDialogsTexts)
{
    lang::CLocalizeManager localizer;
    localizer.SetFolder(platform::programDir() / "LANG");
    // The two shipped languages; every one of them must carry each text below.
    for (std::uint32_t language : {0x0409u, 0x0407u}) {
        SCOPED_TRACE(language);
        localizer.SetLanguage(language);
        lang::CLangResMgr texts;
        ASSERT_TRUE(localizer.LoadTexts(kImageEditTextSection, texts));
        for (int id : {10001, 10007, 10008, 10013, 10014, 10100, 10105, 10106, 10107, 10108})
            EXPECT_FALSE(lang::findQText(texts, lang::TextTable::Captions, id).isEmpty()) << id;
        for (int id : {10003, 10015})
            EXPECT_FALSE(lang::findQText(texts, lang::TextTable::Strings, id).isEmpty()) << id;
        // String 10015 must keep its %1 placeholder.
        EXPECT_TRUE(lang::findQText(texts, lang::TextTable::Strings, 10015).contains("%1"));
        for (int id : {100, 110, 130, 150, 155, 10016}) {
            std::u16string lines;
            texts.GetMessageLines(id, lines);
            EXPECT_FALSE(lines.empty()) << id;
        }
        std::u16string layout;
        // Layout combo 10002 must have an item with data 0.
        EXPECT_TRUE(texts.GetComboText(10002, 0, layout));
    }
}

} // namespace
} // namespace qvr::imaging
