// The shared page controls on real widgets: edit filters, clipboard keys and clamping, the picture's
// geometry and drawing, dropped files and folders, the folder walk, the combo box, the spin button
// and the file dialog answered by the test.
#include "pages/common/ex_combo_box.h"
#include "pages/common/ex_edit.h"
#include "pages/common/ex_list_ctrl.h"
#include "pages/common/ex_picture.h"
#include "pages/common/ex_spin_button.h"
#include "pages/common/file_dialog_ex.h"
#include "pages/common/find_file.h"
#include "tests/support/modal_answer.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QFileDialog>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QUrl>

#include <fstream>

namespace qvr::pages {
namespace {

// Each case types a string and keeps what the flags let through; for example "-1-2" keeps "-12"
// because a second minus is not at the start, kEditDigitsOnly with kEditCapitals keeps only the
// digits of "A1b2", and flags 0 keep nothing.
TEST(ExEdit, TypedCharactersPassOnlyWhatTheFlagsAllow)
{
    struct Case {
        std::uint32_t flags;
        const char *typed;
        const char *kept;
    };
    const Case cases[] = {
        {kEditDigits, "a1B2-", "12"},
        {kEditDigits | kEditSigned, "-1-2", "-12"},
        {kEditCapitals, "aB1-Z", "BZ"},
        {kEditSmallLetters | kEditDigits, "aB1z", "a1z"},
        {kEditPrintable | kEditDigits, "a B!", "a B!"},
        {kEditDigitsOnly | kEditCapitals, "A1b2", "12"},
        {kEditNoFilter, "a -1!", "a -1!"},
        {0, "a1-", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        CExEdit edit;
        edit.setFlags(c.flags);
        // keyClicks sends one key event per character, so the filter is run on each character in
        // turn.
        QTest::keyClicks(&edit, c.typed);
        EXPECT_EQ(edit.text(), c.kept);
    }
}

// With the caret after the first digit the minus is refused; at the start it is taken, and
// backspace then removes it.
TEST(ExEdit, TheMinusSignOnlyAtTheStart)
{
    CExEdit edit;
    edit.setFlags(kEditDigits | kEditSigned);
    QTest::keyClicks(&edit, "12");
    QTest::keyClick(&edit, Qt::Key_Home);
    QTest::keyClick(&edit, Qt::Key_Right);
    QTest::keyClicks(&edit, "-");
    EXPECT_EQ(edit.text(), "12");
    QTest::keyClick(&edit, Qt::Key_Home);
    QTest::keyClicks(&edit, "-");
    EXPECT_EQ(edit.text(), "-12");
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.text(), "12") << "backspace always passes";
}

TEST(ExEdit, CharactersAboveLatin1AreRefusedEvenWithoutFilter)
{
    CExEdit edit;
    // allows is called directly on an edit whose flags were never set: a character above Latin-1
    // is refused while 0xE4, inside Latin-1, passes.
    EXPECT_FALSE(edit.allows(QChar(0x4E2D), 0, {}));
    EXPECT_TRUE(edit.allows(QChar(0xE4), 0, {}));
}

// A paste is all or nothing: "12a" holds a letter, so none of it is inserted, while "123" passes
// as a whole.
TEST(ExEdit, PasteInsertsOnlyWhenEveryCharacterPasses)
{
    CExEdit edit;
    edit.setFlags(kEditDigits | kEditPasteKey);
    QApplication::clipboard()->setText("12a");
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit.text(), "");
    QApplication::clipboard()->setText("123");
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit.text(), "123");
}

// Without their bits Ctrl+V, Ctrl+A and Ctrl+X do nothing, so the clipboard's "9" is never pasted
// and "12" survives the cut; once the bits are set, select all then cut empties the edit and puts
// "12" on the clipboard.
TEST(ExEdit, ClipboardKeysWorkOnlyWithTheirBits)
{
    CExEdit edit;
    edit.setFlags(kEditDigits);
    QApplication::clipboard()->setText("9");
    QTest::keyClicks(&edit, "12");
    QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(&edit, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(edit.text(), "12");
    EXPECT_FALSE(edit.hasSelectedText());
    QTest::keyClick(&edit, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(edit.text(), "12");

    edit.setFlags(kEditDigits | kEditSelectAllKey | kEditCutKey | kEditCopyKey);
    QTest::keyClick(&edit, Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(edit.hasSelectedText());
    QTest::keyClick(&edit, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(edit.text(), "");
    EXPECT_EQ(QApplication::clipboard()->text(), "12");
}

TEST(ExEdit, LeavingANumberFieldClampsItIntoItsRange)
{
    struct Case {
        const char *typed;
        const char *after;
    };
    // Range 1..51: "75" becomes the upper bound "51", empty and "0" become the lower bound "1",
    // and "7" stays; the twenty-digit number uses range 1..5 and becomes "5".
    const Case cases[] = {{"75", "51"}, {"", "1"}, {"0", "1"}, {"7", "7"}, {"99999999999999999999", "5"}};
    QWidget window;
    auto *edit = new CExEdit(&window);
    auto *other = new QLineEdit(&window);
    edit->setFlags(kEditDigits);
    window.show();
    // The window must be active, or setFocus would not move the focus and the focus-out that
    // clamps would never come.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        edit->setValueRange(1, std::string(c.typed).size() > 10 ? 5 : 51);
        // setValueRange also sets the maximum length (the signed test shows it), so the length is
        // widened again after each range.
        edit->setMaxLength(32767); // so the overlong number reaches the field
        edit->setFocus();
        edit->setText(c.typed);
        // Moving the focus to the other edit is what makes the number field clamp.
        other->setFocus();
        EXPECT_EQ(edit->text(), c.after);
    }
    // Without a range nothing is clamped.
    edit->setValueRange(0, 0);
    // A range of 0..0 counts as no range, so "75" is left as typed.
    edit->setMaxLength(32767);
    edit->setFocus();
    edit->setText("75");
    other->setFocus();
    EXPECT_EQ(edit->text(), "75");
}

TEST(ExEdit, ASignedRangeKeepsNegativeValuesAndTypingIsLimitedToTheLongerBound)
{
    CExEdit edit;
    edit.setFlags(kEditDigits | kEditSigned);
    edit.setValueRange(-20, 5);
    // The bounds -20 and 5 are 3 and 1 characters long, so typing is limited to 3, the length of
    // "-20".
    EXPECT_EQ(edit.maxLength(), 3);
    edit.setText("-7");
    edit.clampToRange();
    EXPECT_EQ(edit.text(), "-7");
    edit.setText("-70");
    edit.clampToRange();
    // "-70" lies below -20 and is clamped to the lower bound; "-7" lies inside and stays.
    EXPECT_EQ(edit.text(), "-20");
    edit.setLengthRange(2, 4);
    edit.setText("1");
    // With a length range of 2..4 one character is too short and two are enough.
    EXPECT_FALSE(edit.isLengthValid());
    edit.setText("12");
    EXPECT_TRUE(edit.isLengthValid());
}

// Writes a solid red PNG of the given size and returns its path; a failed save is reported but the
// path is still returned.
QString writePicture(const std::filesystem::path &dir, const char *name, int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString path = QString::fromStdString((dir / name).string());
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

TEST(ExPicture, FitKeepsTheAspectRatioInsideTheArea)
{
    // The wide picture is limited by the area's width, the tall one by its height; each result
    // starts at (1,1), and a picture smaller than the area is not enlarged.
    EXPECT_EQ(CExPicture::fitRect({399, 299}, {2000, 1000}), QRect(1, 1, 398, 200));
    EXPECT_EQ(CExPicture::fitRect({399, 299}, {1000, 2000}), QRect(1, 1, 150, 298));
    EXPECT_EQ(CExPicture::fitRect({399, 299}, {100, 50}), QRect(1, 1, 100, 50)) << "a small picture keeps its size";
    // A zero or negative area, or a picture of zero width, gives an empty rectangle.
    EXPECT_TRUE(CExPicture::fitRect({0, 299}, {100, 50}).isEmpty());
    EXPECT_TRUE(CExPicture::fitRect({-7, -8}, {100, 50}).isEmpty());
    EXPECT_TRUE(CExPicture::fitRect({399, 299}, {0, 50}).isEmpty());
}

TEST(ExPicture, DrawsTheFittedPictureWhereItsGeometrySays)
{
    const auto dir = test::freshDir("picture");
    CExPicture picture;
    picture.resize(400, 300);
    picture.setDrawMode(CExPicture::kFit);
    picture.setImagePath(writePicture(dir, "wide.png", 2000, 1000));
    // A 400 by 300 control leaves a 399 by 299 drawable area, the same area fitRect was given
    // above.
    EXPECT_EQ(picture.drawableArea(picture.size()), QSize(399, 299));
    EXPECT_EQ(picture.drawnRect(), QRect(1, 1, 398, 200));
    const QImage drawn = picture.grab().toImage();
    // (1,1) and (398,200) are the opposite corners of the fitted rectangle, so both are red;
    // (200,250) lies below it.
    EXPECT_EQ(drawn.pixelColor(1, 1), QColor(Qt::red));
    EXPECT_EQ(drawn.pixelColor(398, 200), QColor(Qt::red));
    EXPECT_NE(drawn.pixelColor(200, 250), QColor(Qt::red)) << "nothing below the picture";

    picture.setImagePath(writePicture(dir, "tall.png", 1000, 2000));
    EXPECT_EQ(picture.drawnRect(), QRect(1, 1, 150, 298));

    // The picture is decoded once: it still paints after its file is gone.
    std::filesystem::remove(dir / "tall.png");
    // The file is gone, yet the control still paints red, so the picture was decoded when it was
    // set.
    EXPECT_EQ(picture.grab().toImage().pixelColor(100, 100), QColor(Qt::red));

    picture.setDrawMode(CExPicture::kStretch);
    // Stretching fills the whole 399 by 299 area from (1,1).
    EXPECT_EQ(picture.drawnRect(), QRect(1, 1, 399, 299));
    picture.setEtchedFrame(true);
    // The etched frame shrinks the area from 399 by 299 to 392 by 291.
    EXPECT_EQ(picture.drawableArea(picture.size()), QSize(392, 291));
    picture.resize(5, 5);
    EXPECT_TRUE(picture.drawnRect().isEmpty()) << "a control smaller than its frame draws nothing";
    picture.grab();
    // An empty path clears the picture, leaving nothing to draw.
    picture.setImagePath({});
    EXPECT_TRUE(picture.drawnRect().isEmpty());
}

TEST(ExPicture, ActualSizeShowsOnlyTheScrollBarsItNeeds)
{
    const auto dir = test::freshDir("picture-actual");
    QWidget window;
    auto *picture = new CExPicture(&window);
    auto *horizontal = new QScrollBar(Qt::Horizontal, &window);
    auto *vertical = new QScrollBar(Qt::Vertical, &window);
    picture->resize(400, 300);
    picture->attachScrollBars(horizontal, vertical);
    picture->setDrawMode(CExPicture::kActualSize);
    window.show();

    // A 1000 by 100 picture is wider than the area but not taller, so only the horizontal bar
    // shows, moved into the picture control.
    picture->setImagePath(writePicture(dir, "wide.png", 1000, 100));
    EXPECT_TRUE(horizontal->isVisible());
    EXPECT_FALSE(vertical->isVisible());
    EXPECT_EQ(horizontal->parentWidget(), picture);
    // The bar ends 4 pixels above the bottom edge of the 300-high control, and it starts at x 3.
    EXPECT_EQ(horizontal->geometry().bottom(), 300 - 4 - 1);
    EXPECT_EQ(horizontal->x(), 3);
    // The scroll range is the picture width minus the visible width: 1000 - 399 = 601.
    EXPECT_EQ(horizontal->maximum(), 1000 - 399 + 0);

    // A 100 by 100 picture fits, so both bars hide and it is drawn at its own size from (1,1).
    picture->setImagePath(writePicture(dir, "small.png", 100, 100));
    EXPECT_FALSE(horizontal->isVisible());
    EXPECT_FALSE(vertical->isVisible());
    EXPECT_EQ(picture->drawnRect(), QRect(1, 1, 100, 100));

    picture->setImagePath(writePicture(dir, "big.png", 1000, 1000));
    EXPECT_TRUE(horizontal->isVisible());
    EXPECT_TRUE(vertical->isVisible());
}

// Each test gets a folder with three files and a subfolder holding a.png and an empty folder sub.
class DropTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = test::freshDir("drop");
        for (const char *name : {"one.png", "two.png", "three.png"})
            std::ofstream(dir_ / name) << "x";
        std::filesystem::create_directories(dir_ / "folder" / "sub");
        std::ofstream(dir_ / "folder" / "a.png") << "x";
        list_.setDropHandler([this](const QString &path, int count) {
            offered_ << path;
            counts_ << count;
            // The handler records each path with the count it was given and refuses with -1 a path
            // ending in refuse_; the isEmpty check is needed because QString::endsWith of an empty
            // string is true for every path.
            return path.endsWith(refuse_) && !refuse_.isEmpty() ? -1 : 0;
        });
    }

    QString path(const char *name) const { return QString::fromStdString((dir_ / name).string()); }

    // Builds URL mime data for the paths and sends a drag enter, which must be accepted, then the
    // drop, both to the viewport.
    void drop(const QStringList &paths)
    {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString &p : paths)
            urls << QUrl::fromLocalFile(p);
        data.setUrls(urls);
        list_.show();
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list_.viewport(), &enter);
        ASSERT_TRUE(enter.isAccepted()) << "files are welcome";
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list_.viewport(), &event);
    }

    std::filesystem::path dir_;
    CExListCtrl list_;
    QStringList offered_;
    QList<int> counts_;
    QString refuse_;
};

TEST_F(DropTest, ARefusedFileEndsTheDrop)
{
    refuse_ = "two.png";
    list_.addTopLevelItem(new QTreeWidgetItem(QStringList{"row"}));
    list_.topLevelItem(0)->setSelected(true);
    drop({path("one.png"), path("two.png"), path("three.png")});
    // The handler sees one.png and two.png but never three.png, and every call gets 3, the number
    // of dropped paths.
    EXPECT_EQ(offered_, (QStringList{path("one.png"), path("two.png")}));
    EXPECT_EQ(counts_, (QList<int>{3, 3}));
    EXPECT_TRUE(list_.selectedItems().isEmpty()) << "rows are deselected first";
}

TEST_F(DropTest, AFolderOffersItsEntriesWithoutDescending)
{
    drop({path("folder"), path("one.png")});
    // The folder offers its own entries a.png and sub but nothing from inside sub, and the file
    // dropped after it still follows.
    EXPECT_EQ(offered_, (QStringList{path("folder") + "/a.png", path("folder") + "/sub", path("one.png")}));
}

TEST(FindFile, WalksFoldersEnteringAndLeavingSubfolders)
{
    const auto dir = test::freshDir("find");
    std::filesystem::create_directories(dir / "b" / "c");
    std::ofstream(dir / "a.txt") << "x";
    std::ofstream(dir / "b" / "d.txt") << "x";
    // The symlink points back to the top folder, so a walk that followed it would never end.
    std::filesystem::create_directory_symlink(dir, dir / "b" / "loop");

    CFindFile find;
    ASSERT_TRUE(find.Start(dir, true));
    // A call without an output returns kNoOutput and does not use up an entry: the walk below
    // still starts at a.txt.
    EXPECT_EQ(find.Next(nullptr), CFindFile::kNoOutput);
    std::vector<std::pair<int, std::string>> steps;
    FoundEntry entry;
    for (int step; (step = find.Next(&entry)) != CFindFile::kNoMore;)
        steps.emplace_back(step, entry.path.lexically_relative(dir).string());
    const std::vector<std::pair<int, std::string>> expected = {
        {0, "a.txt"}, {1, "b"}, {1, "b/c"}, {2, "b/c"}, {0, "b/d.txt"}, {0, "b/loop"}, {2, "b"}};
    EXPECT_EQ(steps, expected);

    ASSERT_TRUE(find.Start(dir, false));
    int entries = 0;
    while (find.Next(&entry) == CFindFile::kEntry)
        ++entries;
    // Without recursion only the two top entries, a.txt and b, are returned.
    EXPECT_EQ(entries, 2);
    // A folder that does not exist makes Start fail.
    EXPECT_FALSE(find.Start(dir / "missing", false));
}

TEST(ExComboBox, SelectsByItemData)
{
    CExComboBox combo;
    combo.addItem("a", 5);
    combo.addItem("b", 9);
    EXPECT_TRUE(combo.selectByData(9));
    EXPECT_EQ(combo.selectedText(), "b");
    // A value no item carries returns false, and the current index is then 0.
    EXPECT_FALSE(combo.selectByData(3));
    EXPECT_EQ(combo.currentIndex(), 0);
    combo.setCurrentIndex(-1);
    // With no current item selectedText gives the first item's text.
    EXPECT_EQ(combo.selectedText(), "a");
}

// Counts every call through userData and returns true, which cancels the change, for any position
// above 3.
bool cancelAboveThree(int position, int, void *userData)
{
    ++*static_cast<int *>(userData);
    return position > 3;
}

TEST(ExSpinButton, TheCallbackCanCancelAChange)
{
    QLineEdit buddy;
    CExSpinButton spin;
    spin.setRange(0, 10);
    spin.setBuddy(&buddy);
    spin.setPosition(2);
    int calls = 0;
    spin.setCallback(&cancelAboveThree, &calls);
    QTest::keyClick(&buddy, Qt::Key_Up);
    // From 2 the Up key moves to 3, which the callback lets through, and the buddy shows the new
    // position.
    EXPECT_EQ(spin.position(), 3);
    EXPECT_EQ(buddy.text(), "3");
    QTest::keyClick(&buddy, Qt::Key_Up);
    EXPECT_EQ(spin.position(), 3) << "cancelled";
    EXPECT_EQ(calls, 2);
    spin.setPosition(0);
    spin.step(-1);
    // At the lower bound a step down changes nothing, so the callback is not called.
    EXPECT_EQ(calls, 2) << "no change at the bound, no call";
}

TEST(FileDialogEx, ReturnsTheChosenFilesAndRemembersTheFolder)
{
    const auto dir = test::freshDir("choose");
    std::ofstream(dir / "a.png") << "x";
    std::ofstream(dir / "b.png") << "x";
    CFileDialogEx chooser;
    chooser.setFolder(QString::fromStdString(dir.string()));
    // The next QFileDialog is answered from inside, as it runs modally; it must allow choosing
    // several existing files.
    test::answerNextModal<QFileDialog>([](QFileDialog *dialog) {
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
        // As an operator does: both names typed into the file name box, then Return.
        auto *names = dialog->findChild<QLineEdit *>("fileNameEdit");
        ASSERT_NE(names, nullptr);
        names->setText("\"a.png\" \"b.png\"");
        QTest::keyClick(names, Qt::Key_Return);
    });
    QStringList files;
    ASSERT_TRUE(chooser.ChooseFiles(nullptr, "Pictures", "Pictures (*.png)", files));
    const QString folder = QString::fromStdString(dir.string());
    // Both names come back as full paths in the chosen folder, and that folder is remembered.
    EXPECT_EQ(files, (QStringList{folder + "/a.png", folder + "/b.png"}));
    EXPECT_EQ(chooser.folder(), folder);

    // A rejected dialog returns false and empties files, though it held two paths from the first
    // choice.
    test::answerNextModal<QFileDialog>([](QFileDialog *dialog) { dialog->reject(); });
    EXPECT_FALSE(chooser.ChooseFiles(nullptr, "Pictures", "Pictures (*.png)", files));
    EXPECT_TRUE(files.isEmpty());
}

} // namespace
} // namespace qvr::pages
