// The picture pages in the test host, with qvrsim as the display: pictures added through the file
// dialog and by dropping, edited and deleted; the save's steps run on a worker as the batch save
// runs them, and what the display then holds compared with the registered files.
#include "app/engine/batch_step.h"
#include "app/engine/iqvr_engine.h"
#include "app/engine/result_codes.h"
#include "app/shell/app_info.h"
#include "app/shell/command_line.h"
#include "lang/lang_binding.h"
#include "pages/common/ex_list_ctrl.h"
#include "pages/common/ex_picture.h"
#include "pages/common/file_util.h"
#include "pages/borderart/background_frame_page.h"
#include "pages/carousel/slideshow_page.h"
#include "pages/common/page_library.h"
#include "pages/imaging/dialog/image_edit_ex_dlg.h"
#include "pages/logostore/image_registration_page.h"
#include "pages/logostore/nv_image_preview_dlg.h"
#include "tests/device_page_env.h"
#include "tests/support/modal_answer.h"
#include "platform/folders.h"
#include "tests/support/sim_files.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QTest>

#include <fstream>
#include <iterator>
#include <set>
#include <thread>

namespace qvr::pages {
namespace {

namespace fs = std::filesystem;
using test::DevicePageTest;

// The model the fixture loads: 10,485,760 bytes of picture memory, up to 20 slideshow pictures and
// support for all three picture pages.
constexpr const char *kModel = R"({
  "QV": {"ImageFile": {"MaxResolution": {"val": "800", "opt": "480"}, "MaxTotalFileSize": {"val": "10485760"}}},
  "ImageRegistration": {"support": {"val": "1"}, "edit": {"layout0": {"val": "800", "opt": "480"}}},
  "Slideshow": {"support": {"val": "1"}, "Max": {"val": "20"}},
  "BackgroundFrame": {"support": {"val": "1"}}
})";
// The warning shown when the display cannot be opened.
constexpr const char *kOpenFailedText = "Could not communicate with the customer display.";

/* Answers the page's file dialog with the files a test sets. */
class ScriptedChooser final : public IFileChooser {
public:
    // Hands back the files a test set and records the filter; no files counts as a cancelled
    // dialog.
    bool ChooseFiles(QWidget *, const QString &, const QString &filter, QStringList &chosen) override
    {
        ++calls;
        lastFilter = filter;
        chosen = files;
        return !files.isEmpty();
    }
    // Single-file dialogs go through ChooseFiles too, so calls and lastFilter count them as well;
    // singleCalls tells them apart, and only the first file is taken.
    bool ChooseFile(QWidget *owner, const QString &title, const QString &filter, QString &file) override
    {
        QStringList chosen;
        ++singleCalls;
        const bool ok = ChooseFiles(owner, title, filter, chosen);
        file = ok ? chosen.front() : QString();
        return ok;
    }
    int singleCalls = 0;
    QStringList files;
    QString lastFilter;
    int calls = 0;
};

/* The temporary folder the pages put their work folders in. */
class TempFolderAppInfo final : public shell::IAppInfo {
public:
    // The folder the pages ask for with kind 2.
    std::u16string temp;
    std::u16string GetUtilityName() override { return u"QV-R Utility"; }
    std::u16string GetUtilityVersion() override { return u"1.0"; }
    std::u16string GetModelName() override { return u"QV-R70"; }
    std::u16string GetAutoSaveTLGFile() override { return {}; }
    // Only kind 2 has a folder; any other kind gets null.
    const char16_t *GetFolder(unsigned kind) override { return kind == 2 ? temp.c_str() : nullptr; }
    bool ReadAppInfo(const char16_t *, const char16_t *, char16_t *, std::size_t) override { return false; }
    std::u16string GetDriverName() override { return {}; }
};

// Reports the file launch mode, in which the pages hide their device buttons.
class FileModeCommandLine final : public shell::ICommandLineInfo {
public:
    bool GetArgument(int, char16_t *, std::size_t *) override { return false; }
    int GetLaunchMode() override { return shell::CExtCommandLineInfo::kLaunchFile; }
};

/* Another picture page, as far as the memory count goes: it holds a fixed number of bytes. */
class OtherPicturePage final : public CFormViewCtrl {
public:
    // Sits in the host's menu beside the tested page, so its bytes count against the same picture
    // memory.
    explicit OtherPicturePage(std::int32_t bytes) : bytes_(bytes) {}
    int QueryInfo(unsigned what, void *out) override
    {
        // Every query but image memory goes to the base page.
        if (what != kQueryImageMemory)
            return CFormViewCtrl::QueryInfo(what, out);
        *static_cast<std::int32_t *>(out) = bytes_;
        return kPageAnswered;
    }

private:
    std::int32_t bytes_;
};

// The whole file as bytes, or none if it cannot be opened.
std::vector<std::uint8_t> readBytes(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lowercase hex of the file's SHA-256, in the form the simulator's snapshot stores.
std::string sha256Of(const std::u16string &path)
{
    const std::vector<std::uint8_t> bytes = readBytes(fs::path(path));
    return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

class PicturePageTest : public DevicePageTest {
protected:
    // English texts, the QV-R70 model above, and a temporary folder under the test folder, handed
    // to the pages through the host's kObjAppInfo object.
    void SetUp() override
    {
        DevicePageTest::SetUp();
        useLanguage(0x0409);
        useModel("QV-R70", kModel);
        appInfo_.temp = (dir_ / "TMP").u16string();
        fs::create_directories(dir_ / "TMP");
        app_.others[shell::kObjAppInfo] = static_cast<shell::IAppInfo *>(&appInfo_);
    }

    /* A picture file: a solid colour (a few hundred bytes as PNG), or noise (about 4 bytes a pixel). */
    QString picture(const std::string &name, int width, int height, bool noise = false, const char *format = "PNG")
    {
        // The hue comes from the name's length: "a.png" has 5 characters, so 5 * 37 % 360 = 185.
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(static_cast<int>(name.size() * 37 % 360), 200, 200));
        // Random pixels do not compress, so a 64 x 64 noise PNG takes about 16 KB where a solid
        // one takes a few hundred bytes.
        if (noise)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    image.setPixel(x, y, QRandomGenerator::global()->generate());
        // Every picture goes into the one "pictures" folder, so a folder drop sees all of them.
        const fs::path file = dir_ / "pictures" / name;
        fs::create_directories(file.parent_path());
        EXPECT_TRUE(image.save(QString::fromStdString(file.string()), format));
        return QString::fromStdString(file.string());
    }

    /* Shows the page in the host, as entry `key` of the host's menu. */
    void show(CPictureViewCtrl &page, int key)
    {
        // The entry is added after CreatePage and before the page is shown, so the host counts the
        // page when it is shown.
        page.CreatePage(&host_, host_.pane());
        host_.entries().push_back({key, QString(), &page});
        ASSERT_EQ(page.ChangePageState(kPageShow), 1);
    }

    /* Adds the files through the page's Add button (its control number) and its file dialog. */
    void addThroughDialog(CPictureListView *view, const QStringList &files, int addButton = 1004)
    {
        // The page is given the scripted chooser before the click, in place of a real file dialog.
        // The Add button differs by page: the slideshow passes 1007.
        chooser_.files = files;
        view->setFileChooser(&chooser_);
        QTest::mouseClick(button(view, addButton), Qt::LeftButton);
    }

    // Null if the control with that number is no push button.
    static QPushButton *button(QWidget *view, int id) { return qobject_cast<QPushButton *>(lang::findControl(view, id)); }

    // An empty list if the row does not exist.
    static QStringList row(CPictureListView *view, int index)
    {
        QStringList texts;
        QTreeWidgetItem *item = view->list()->topLevelItem(index);
        for (int column = 0; item && column < item->columnCount(); ++column)
            texts << item->text(column);
        return texts;
    }

    /* Runs the save's steps on a worker, the device opened around them as the batch save does. */
    std::vector<int> saveSteps(IPluginMenu &page, std::initializer_list<unsigned> steps)
    {
        std::vector<int> results;
        std::thread worker([&] {
            if (manager_.OpenDevice() != app::kResultOk)
                return;
            manager_.RouteToDisplay(true);
            for (unsigned step : steps)
                results.push_back(page.QueryInfo(step, nullptr));
            // A last command, so the snapshot is current once the display has taken it.
            manager_.GetDisplayEngine()->ClearScreen();
            manager_.RouteToDisplay(false);
            manager_.CloseDevice();
        });
        worker.join();
        return results;
    }

    /* The snapshot once the condition holds for it (the last one otherwise). */
    test::SimState stateOnce(const std::function<bool(const test::SimState &)> &condition)
    {
        // Fails the test, and returns the last snapshot read, if state.json never meets the
        // condition.
        test::SimState state;
        EXPECT_TRUE(test::waitForState(dir_ / "state.json", condition, &state));
        return state;
    }

    /* The names of the log's lines from `from` on, once there are `count` of them. */
    std::vector<std::string> commandsAfter(std::size_t from, std::size_t count)
    {
        // Waits until the log holds `count` lines from `from` on, and keeps each line's text up to
        // its first ':' or ','. For example, "register image: ..." becomes "register image".
        std::vector<std::string> names;
        for (const std::string &line : logLines(from, [&](const std::vector<std::string> &lines) {
                 return lines.size() >= count;
             }))
            names.push_back(line.substr(0, line.find_first_of(":,")));
        return names;
    }

    /* Clicks the button and answers the message box it shows with `answer`; the box's text. */
    QString clickAnswering(QWidget *view, int id, QMessageBox::StandardButton answer)
    {
        // The handler is set before the click, which opens the box; Windows line breaks are turned
        // into "\n" so the text compares with the expected one.
        QString shown;
        test::answerNextModal<QMessageBox>([&](QMessageBox *box) {
            shown = box->text();
            box->button(answer)->click();
        }, 300);
        QTest::mouseClick(button(view, id), Qt::LeftButton);
        return shown.replace("\r\n", "\n");
    }

    TempFolderAppInfo appInfo_;
    ScriptedChooser chooser_;
};

/* One page of the kind, shown as the host's menu entry of that key. */
template <class Page, int MenuKey>
class OnePageTest : public PicturePageTest {
protected:
    // The page is destroyed before the base fixture tears the device and host down.
    void TearDown() override
    {
        page_.DestroyPage();
        PicturePageTest::TearDown();
    }
    CPictureListView *show()
    {
        PicturePageTest::show(page_, MenuKey);
        // The picture pages' view is a CPictureListView.
        return static_cast<CPictureListView *>(page_.GetPageWnd());
    }

    Page page_;
};

using ImageRegistrationPageTest = OnePageTest<CImageRegistrationViewCtrl, 11>;

TEST_F(ImageRegistrationPageTest, ASaveRegistersThePicturesInListOrderUnderTheirKeys)
{
    ASSERT_NO_FATAL_FAILURE(startDevice({"--model", "QV-R70"}, comm::kDeviceTypeDisplay));
    CPictureListView *view = show();
    // With an empty list the page has nothing to save and no notice to give.
    EXPECT_EQ(page_.QueryInfo(kQueryHasDataToSave, nullptr), kPageNotAnswered);
    EXPECT_EQ(page_.QueryInfo(kQuerySaveNotice, nullptr), kPageNotAnswered);
    EXPECT_EQ(view->memoryLabel()->text(), "Memory used:0.00 KByte");

    addThroughDialog(view, {picture("harbour.png", 320, 200), picture("logo.jpg", 64, 48, false, "JPG"),
                            picture("sign.png", 480, 800)});
    ASSERT_EQ(view->list()->topLevelItemCount(), 3);
    const auto &entries = page_.pictures().entries();
    // Keys are given in add order, AA, AB, AC. The columns are key, file name, "width x height"
    // and file size.
    EXPECT_EQ(row(view, 0), QStringList({"AA", "harbour.png", "320 x 200", QString::number(entries[0].fileSize)}));
    EXPECT_EQ(row(view, 1), QStringList({"AB", "logo.jpg", "64 x 48", QString::number(entries[1].fileSize)}));
    EXPECT_EQ(row(view, 2), QStringList({"AC", "sign.png", "480 x 800", QString::number(entries[2].fileSize)}));
    // Each add selects the new row and keeps the earlier selection.
    EXPECT_EQ(view->list()->selectedItems().size(), 3) << "each added row is selected, the earlier ones stay";
    EXPECT_TRUE(chooser_.lastFilter.startsWith("All Images ("));
    EXPECT_EQ(host_.changeMask, kImageRegistrationChangeBit);

    std::int32_t bytes = 0;
    ASSERT_EQ(page_.QueryInfo(kQueryImageMemory, &bytes), kPageAnswered);
    // The memory is the sum of the three file sizes, and the label shows it in KByte with two
    // decimals (bytes / 1024).
    EXPECT_EQ(bytes, entries[0].fileSize + entries[1].fileSize + entries[2].fileSize);
    EXPECT_EQ(view->memoryLabel()->text(), QStringLiteral("Memory used:%1 KByte").arg(bytes / 1024.0, 0, 'f', 2));
    EXPECT_EQ(page_.QueryInfo(kQueryHasDataToSave, nullptr), 1);
    EXPECT_EQ(page_.QueryInfo(kQuerySaveNotice, nullptr), 1);
    EXPECT_EQ(page_.QueryInfo(kQueryTakesPartInSave, nullptr), 1);

    const std::size_t before = logLineCount();
    // Prepare and Write each do work (1); this page leaves the settings step unanswered.
    EXPECT_EQ(saveSteps(page_, {kQueryStepPrepare, kQueryStepWrite, kQueryStepWriteSettings}),
              std::vector<int>({1, 1, kPageNotAnswered}));
    // Waits until the display holds all three pictures.
    const test::SimState state = stateOnce([](const test::SimState &s) {
        return s.at("images").get<picojson::object>().size() == 3;
    });
    const auto &images = state.at("images").get<picojson::object>();
    for (const auto &entry : entries) {
        SCOPED_TRACE(entry.keyCode);
        ASSERT_EQ(images.count(entry.keyCode), 1u);
        const auto &stored = images.at(entry.keyCode).get<picojson::object>();
        EXPECT_EQ(stored.at("size").get<double>(), entry.fileSize);
        EXPECT_EQ(stored.at("width").get<double>(), entry.width);
        EXPECT_EQ(stored.at("height").get<double>(), entry.height);
        // Compared with the registered copy the page made, not with the source file.
        EXPECT_EQ(stored.at("sha256").get<std::string>(), sha256Of(entry.registeredPath));
    }
    // Erased first, then registered in list order.
    EXPECT_EQ(commandsAfter(before, 5), std::vector<std::string>({"delete all images", "register image",
                                                                 "register image", "register image", "clear screen"}));
    std::vector<std::string> keys;
    // Every line from `before` on, read right away.
    for (const std::string &line : logLines(before, [](const std::vector<std::string> &) { return true; }))
        if (line.rfind("register image", 0) == 0)
            keys.push_back(line.substr(line.find(": ") + 2 + 9 * 3, 5)); // the key follows the function byte
    EXPECT_EQ(keys, std::vector<std::string>({"41 41", "41 42", "41 43"}));
}

TEST_F(ImageRegistrationPageTest, AVanishedRegisteredFileGivesAFailureAndNothingIsSent)
{
    ASSERT_NO_FATAL_FAILURE(startDevice({"--model", "QV-R70"}, comm::kDeviceTypeDisplay));
    CPictureListView *view = show();
    addThroughDialog(view, {picture("first.png", 40, 30), picture("second.png", 50, 30)});
    ASSERT_EQ(page_.pictures().size(), 2u);
    // The registered copy of the first picture is removed before the save.
    fs::remove(fs::path(page_.pictures().entries()[0].registeredPath));

    // The Write step fails with kResultInvalid as a whole: the second picture is not sent either.
    EXPECT_EQ(saveSteps(page_, {kQueryStepWrite}), std::vector<int>({app::kResultInvalid}));
    // Waits for a snapshot whose text field is a string, then finds no pictures registered.
    const test::SimState state = stateOnce([](const test::SimState &s) { return s.at("text").is<std::string>(); });
    EXPECT_TRUE(state.at("images").get<picojson::object>().empty());
}

struct StopCase {
    // Names the case in the trace.
    const char *name;
    bool brokenSecond;          // the second file is no picture: the dialog cancels with message 110
    // The message text the case expects.
    const char *message;
};

TEST_F(ImageRegistrationPageTest, AddingStopsAtTheFirstFileNotAddedAndKeepsTheListAsItWas)
{
    // 10,000 bytes of picture memory, 6,000 of them held by another picture page.
    useModel("QV-S1", R"({"QV": {"ImageFile": {"MaxResolution": {"val": "800", "opt": "480"},
                          "MaxTotalFileSize": {"val": "10000"}}},
                          "ImageRegistration": {"support": {"val": "1"}}})");
    // 6,000 of the 10,000 bytes are held by the other page: the label shows 6000 / 1024 = 5.86
    // KByte before anything is added.
    OtherPicturePage other(6000);
    host_.entries().push_back({12, QString(), &other});
    CPictureListView *view = show();
    EXPECT_EQ(view->memoryLabel()->text(), "Memory used:5.86 KByte");

    // A 64 x 64 noise PNG of about 16 KB cannot fit the 4,000 bytes left. A text file named .png
    // cannot be read as a picture.
    const StopCase cases[] = {
        {"over the memory limit", false, "The display's image memory is full.\nRemove an image before adding another."},
        {"a file that is no picture", true, "The image could not be read.\nUse a JPEG or PNG file."},
    };
    // An 8 x 8 solid picture fits in both cases, so each round adds it first.
    const QString small = picture("small.png", 8, 8);
    for (const StopCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Rewritten each round; in the second case it is replaced by a text file.
        QString second = picture("noise.png", 64, 64, true);
        if (c.brokenSecond) {
            second = QString::fromStdString((dir_ / "pictures" / "notes.png").string());
            std::ofstream(second.toStdString()) << "not a picture";
        }
        // The rows before this round, so the check covers only what this round adds.
        const std::size_t rows = page_.pictures().size();
        QString shown;
        // Only one box is expected per round: the first refused file ends the add.
        test::answerNextModal<QMessageBox>([&](QMessageBox *box) {
            shown = box->text();
            box->accept();
        });
        // The third file comes after the refused one and is never looked at.
        addThroughDialog(view, {small, second, picture("never.png", 8, 8)});
        EXPECT_EQ(shown.trimmed().replace("\r\n", "\n"), c.message);
        // Only the small picture is added; the list keeps the rows it had.
        ASSERT_EQ(page_.pictures().size(), rows + 1) << "only the first file is added";
        EXPECT_EQ(view->list()->topLevelItemCount(), static_cast<int>(rows + 1));
        EXPECT_EQ(row(view, static_cast<int>(rows))[1], "small.png");
    }
    // Nothing is left of the files not added.
    std::size_t files = 0;
    // Counts every entry in the image registration work folder.
    for (const auto &file : fs::directory_iterator(dir_ / "TMP" / "ImageReg")) {
        (void)file;
        ++files;
    }
    // With two small pictures kept, four files are expected, so nothing of the refused files is
    // left behind.
    EXPECT_EQ(files, page_.pictures().size() * 2) << "a work copy and a registered file per picture";
}

TEST_F(ImageRegistrationPageTest, EditChangesTheKeyAndDeletingTheLastRowEmptiesThePreview)
{
    CPictureListView *view = show();
    // With no selection, Edit (1005) and Delete (1006) are disabled.
    EXPECT_FALSE(button(view, 1005)->isEnabled());
    EXPECT_FALSE(button(view, 1006)->isEnabled());
    addThroughDialog(view, {picture("one.png", 30, 20), picture("two.png", 30, 20)});
    ASSERT_EQ(page_.pictures().size(), 2u);
    view->list()->clearSelection();
    // One selected row enables Edit and shows that row's registered copy in the preview.
    view->list()->topLevelItem(1)->setSelected(true);
    EXPECT_TRUE(button(view, 1005)->isEnabled());
    EXPECT_EQ(view->preview()->imagePath().toStdU16String(), page_.pictures().entries()[1].registeredPath);
    // Cleared so that the check after the edit shows the edit set the page's bit.
    host_.changeMask = 0;

    // A double click opens the key code dialog; the code AB becomes BB.
    test::answerNextModal<imaging::CImageEditExDlg>([](imaging::CImageEditExDlg *dialog) {
        // Choosing the second entry of the first key letter's list turns the code AB into BB.
        auto *first = qobject_cast<QComboBox *>(lang::findControl(dialog, 10103));
        first->setCurrentIndex(1);
        emit first->activated(1);
        auto *ok = qobject_cast<QPushButton *>(lang::findControl(dialog, 1));
        // Waits up to 20,000 ms for OK to become enabled after the choice.
        EXPECT_TRUE(QTest::qWaitFor([ok] { return ok->isEnabled(); }, 20000));
        ok->click();
    });
    QTreeWidgetItem *item = view->list()->topLevelItem(1);
    const QPoint middle = view->list()->visualItemRect(item).center();
    // A click to select the row, then a double click on the same point to open the dialog.
    QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, middle);
    QTest::mouseDClick(view->list()->viewport(), Qt::LeftButton, {}, middle);
    EXPECT_EQ(page_.pictures().entries()[1].keyCode, "BB");
    EXPECT_EQ(row(view, 1)[0], "BB");
    EXPECT_EQ(host_.changeMask, kImageRegistrationChangeBit);

    // Deleting every row empties the list and the preview, turns both buttons off, brings the
    // memory back to 0 and empties the work folder.
    view->list()->selectAll();
    QTest::mouseClick(button(view, 1006), Qt::LeftButton);
    EXPECT_EQ(view->list()->topLevelItemCount(), 0);
    EXPECT_TRUE(page_.pictures().empty());
    EXPECT_FALSE(button(view, 1005)->isEnabled());
    EXPECT_FALSE(button(view, 1006)->isEnabled());
    EXPECT_TRUE(view->preview()->imagePath().isEmpty());
    EXPECT_EQ(view->memoryLabel()->text(), "Memory used:0.00 KByte");
    EXPECT_TRUE(fs::is_empty(dir_ / "TMP" / "ImageReg"));
}

TEST_F(ImageRegistrationPageTest, ADroppedFolderAddsItsPicturesAndSkipsHiddenFilesAndFolders)
{
    CPictureListView *view = show();
    // The folder holds a.png, .hidden.png, b.jpg and an empty sub folder.
    const fs::path folder = dir_ / "pictures";
    picture("a.png", 20, 20);
    picture(".hidden.png", 20, 20);
    picture("b.jpg", 20, 20, false, "JPG");
    fs::create_directories(folder / "sub");
    // The return value is expected to be 4, while only a.png and b.jpg become rows; the hidden
    // file and the sub folder are skipped.
    EXPECT_EQ(view->list()->offerDroppedPaths({QString::fromStdString(folder.string())}), 4);
    ASSERT_EQ(view->list()->topLevelItemCount(), 2);
    EXPECT_EQ(row(view, 0)[1], "a.png");
    EXPECT_EQ(row(view, 1)[1], "b.jpg");
    EXPECT_EQ(view->list()->selectedItems().size(), 2);
    // The preview shows the first selected picture.
    EXPECT_EQ(view->preview()->imagePath().toStdU16String(), page_.pictures().entries()[0].registeredPath);
}

TEST_F(ImageRegistrationPageTest, PreviewAndEraseSendTheirCommandsDirectlyAndThroughAPrinter)
{
    // The same clicks run twice: straight to a display, then to a display reached through a
    // printer.
    for (bool printer : {false, true}) {
        SCOPED_TRACE(printer ? "through a printer" : "direct");
        if (printer)
            ASSERT_NO_FATAL_FAILURE(startDevice({"--role", "printer", "--model", "QV-R70"}, comm::kDeviceTypePrinter, false));
        else
            ASSERT_NO_FATAL_FAILURE(startDevice({"--model", "QV-R70"}, comm::kDeviceTypeDisplay));
        // A new page each round, since each round starts its own device.
        CImageRegistrationViewCtrl page;
        PicturePageTest::show(page, 11);
        QWidget *view = page.GetPageWnd();
        std::size_t before = logLineCount();
        // Erase (1009) asks first; Yes lets it go on.
        EXPECT_EQ(clickAnswering(view, 1009, QMessageBox::Yes),
                  "All images registered in the display will be deleted.\nContinue?");
        // Through a printer the commands are wrapped in a peripheral selection before and after.
        const std::vector<std::string> erase = printer ? std::vector<std::string>{"select peripheral", "delete all images",
                                                                                  "initialize", "select peripheral"}
                                                       : std::vector<std::string>{"delete all images", "initialize"};
        EXPECT_EQ(commandsAfter(before, erase.size()), erase);

        before = logLineCount();
        // The preview dialog's four buttons are clicked in turn, then its button 1 closes it.
        test::answerNextModal<CNVImagePreviewDlg>([&](CNVImagePreviewDlg *dialog) {
            EXPECT_EQ(dialog->windowTitle(), "Preview on display");
            for (int id : {2004, 2003, 2005, 2002})
                QTest::mouseClick(button(dialog, id), Qt::LeftButton);
            button(dialog, 1)->click();
        });
        QTest::mouseClick(button(view, 1008), Qt::LeftButton);
        // Waits for five preview lines and, through a printer, for the closing selection as the
        // last line.
        const std::vector<std::string> lines = logLines(before, [&](const std::vector<std::string> &l) {
            return std::count_if(l.begin(), l.end(), [](const std::string &s) { return s.rfind("preview", 0) == 0; }) == 5 &&
                   (!printer || l.back() == "select peripheral: 1B 3D 01");
        });
        std::vector<std::string> steps;
        for (const std::string &line : lines)
            if (line.rfind("preview images: ", 0) == 0)
                steps.push_back(line.substr(line.size() - 2));
        EXPECT_EQ(steps, std::vector<std::string>({"00", "01", "FF", "80", "00"}));
        if (printer && !lines.empty()) {
            EXPECT_EQ(lines.front(), "select peripheral: 1B 3D 02");
            EXPECT_EQ(lines.back(), "select peripheral: 1B 3D 01");
        }
        // The round's page, menu entries, connection and simulator are all dropped, so the next
        // round starts clean.
        page.DestroyPage();
        host_.entries().clear();
        communicator().Close();
        sim_.reset();
    }
}

TEST_F(ImageRegistrationPageTest, WithoutADisplayTheButtonsTellSoAndFileModeHidesThem)
{
    // The simulator refuses to open, so every command a button sends fails to reach the display.
    ASSERT_NO_FATAL_FAILURE(startDevice({"--fault", "refuse-open"}, comm::kDeviceTypeDisplay, false));
    CPictureListView *view = show();
    QString shown;
    // The second handler is set inside the first, so it catches the warning that follows the Yes.
    test::answerNextModal<QMessageBox>([&](QMessageBox *box) {
        box->button(QMessageBox::Yes)->click();
        test::answerNextModal<QMessageBox>([&](QMessageBox *warning) {
            shown = warning->text();
            warning->accept();
        });
    });
    QTest::mouseClick(button(view, 1009), Qt::LeftButton);
    EXPECT_EQ(shown.trimmed(), kOpenFailedText);
    shown.clear();
    test::answerNextModal<QMessageBox>([&](QMessageBox *box) {
        shown = box->text();
        box->accept();
    });
    QTest::mouseClick(button(view, 1008), Qt::LeftButton);
    EXPECT_EQ(shown.trimmed(), kOpenFailedText);
    // A failed open keeps the preview button shown.
    EXPECT_TRUE(button(view, 1008)->isVisible());

    FileModeCommandLine fileMode;
    // In file mode a page hides Preview (1008) and Erase (1009) but keeps Add (1004).
    app_.others[shell::kObjCommandLine] = static_cast<shell::ICommandLineInfo *>(&fileMode);
    CImageRegistrationViewCtrl inFileMode;
    inFileMode.CreatePage(&host_, host_.pane());
    inFileMode.ChangePageState(kPageShow);
    EXPECT_FALSE(button(inFileMode.GetPageWnd(), 1008)->isVisible());
    EXPECT_FALSE(button(inFileMode.GetPageWnd(), 1009)->isVisible());
    EXPECT_TRUE(button(inFileMode.GetPageWnd(), 1004)->isVisible());
    inFileMode.DestroyPage();
}

TEST_F(ImageRegistrationPageTest, TheLibraryOffersThePageOnlyWhereTheModelSupportsIt)
{
    PageLibrary library;
    ASSERT_TRUE(library.Load("libLogoStorePage.so")) << library.error();
    IPluginMenu *page = library.page();
    // Created through the library's export, as the host does.
    ASSERT_EQ(page->CreatePage(&host_, host_.pane()), 0);
    char16_t title[kTitleBufferUnits] = {};
    EXPECT_EQ(page->GetMenuTitle(title), 1);
    EXPECT_EQ(std::u16string(title), u"Image Registration");
    EXPECT_EQ(page->QueryInfo(kQuerySupported, nullptr), 1);
    EXPECT_EQ(page->QueryInfo(kQueryTakesPartInSave, nullptr), 1);
    EXPECT_EQ(page->QueryInfo(kQueryHasDataToSave, nullptr), kPageNotAnswered);
    // With no pictures, both save steps have nothing to do.
    EXPECT_EQ(page->QueryInfo(kQueryStepPrepare, nullptr), app::kStepNothingToDo);
    EXPECT_EQ(page->QueryInfo(kQueryStepWrite, nullptr), app::kStepNothingToDo);
    EXPECT_EQ(page->QueryInfo(kQueryBackupSize, nullptr), kPageNotAnswered);
    // Cleared first, so showing the page is seen to enable Save.
    host_.saveEnabled = false;
    EXPECT_EQ(page->ChangePageState(kPageShow), 1);
    EXPECT_TRUE(host_.saveEnabled);
    EXPECT_EQ(button(page->GetPageWnd(), 1004)->text(), "Add...");
    page->DestroyPage();

    // QV-R30's model has no image registration, so a new page reports itself not supported.
    useModel("QV-R30", R"({"msw": {"support": {"val": "1"}}})");
    CImageRegistrationViewCtrl unsupported;
    unsupported.CreatePage(&host_, host_.pane());
    EXPECT_EQ(unsupported.QueryInfo(kQuerySupported, nullptr), kPageNotAnswered);
    unsupported.DestroyPage();
}

using BackgroundFramePageTest = OnePageTest<CBackgroundFrameViewCtrl, 13>;

TEST_F(BackgroundFramePageTest, OneFrameByDefaultAddedThroughAPngDialogAndSavedUnderTheFrameKey)
{
    ASSERT_NO_FATAL_FAILURE(startDevice({"--model", "QV-R70"}, comm::kDeviceTypeDisplay));
    CPictureListView *view = show();
    // Without a Max in the model the page allows one frame, shown as "0/1".
    EXPECT_EQ(view->countLabel()->text(), "0/1");
    EXPECT_EQ(page_.QueryInfo(kQueryHasDataToSave, nullptr), kPageNotAnswered);
    EXPECT_FALSE(qobject_cast<QLabel *>(lang::findControl(view, 1009))->text().isEmpty());

    // An empty list: the save neither erases nor registers a frame.
    std::size_t before = logLineCount();
    EXPECT_EQ(saveSteps(page_, {kQueryStepPrepare, kQueryStepWrite}),
              std::vector<int>({app::kStepNothingToDo, app::kStepNothingToDo}));
    EXPECT_EQ(commandsAfter(before, 1), std::vector<std::string>({"clear screen"}));

    addThroughDialog(view, {picture("frame.png", 400, 240)});
    // Frames are chosen one at a time, through a dialog that shows PNG files only.
    EXPECT_EQ(chooser_.singleCalls, 1) << "one file at a time";
    EXPECT_EQ(chooser_.lastFilter, "All Images (*.png *.PNG);;PNG (*.png *.PNG)");
    ASSERT_EQ(view->list()->topLevelItemCount(), 1);
    const imaging::ImageEntry &frame = page_.pictures().entries()[0];
    // A frame row has no key column: name, size and file size.
    EXPECT_EQ(row(view, 0), QStringList({"frame.png", "400 x 240", QString::number(frame.fileSize)}));
    EXPECT_EQ(view->countLabel()->text(), "1/1");
    // One frame of one fills the list, which turns Add off.
    EXPECT_FALSE(button(view, 1004)->isEnabled()) << "the list is full";
    EXPECT_EQ(host_.changeMask, kBackgroundFrameChangeBit);

    // A dropped file while the list is full: message 160, the drop ends.
    QString shown;
    test::answerNextModal<QMessageBox>([&](QMessageBox *box) {
        shown = box->text();
        box->accept();
    });
    // The full list stops the drop at its first file after one message; the second file is not
    // looked at.
    EXPECT_EQ(view->list()->offerDroppedPaths({picture("more.png", 40, 40), picture("most.png", 40, 40)}), 1);
    EXPECT_TRUE(shown.startsWith("The largest number of background frames is reached."));
    EXPECT_EQ(page_.pictures().size(), 1u);

    before = logLineCount();
    // The save deletes one image before registering the frame.
    EXPECT_EQ(saveSteps(page_, {kQueryStepPrepare, kQueryStepWrite}), std::vector<int>({1, 1}));
    EXPECT_EQ(commandsAfter(before, 3), std::vector<std::string>({"delete one image", "register image", "clear screen"}));
    const test::SimState state = stateOnce([](const test::SimState &s) { return s.at("frame").is<picojson::object>(); });
    ASSERT_TRUE(state.at("frame").is<picojson::object>());
    EXPECT_EQ(state.at("frame").get<picojson::object>().at("sha256").get<std::string>(), sha256Of(frame.registeredPath));

    view->list()->selectAll();
    QTest::mouseClick(button(view, 1006), Qt::LeftButton);
    // Deleting the only frame makes room again.
    EXPECT_TRUE(button(view, 1004)->isEnabled()) << "deleting the only frame makes room";
    EXPECT_EQ(view->countLabel()->text(), "0/1");
}

TEST_F(BackgroundFramePageTest, ADroppedJpegBecomesAPngFrameAndTheModelsNumberOfFramesCounts)
{
    useModel("QV-R70", R"({"QV": {"ImageFile": {"MaxResolution": {"val": "800", "opt": "480"},
                          "MaxTotalFileSize": {"val": "10485760"}}},
                          "BackgroundFrame": {"support": {"val": "1"}, "Max": {"val": "3"}}})");
    CPictureListView *view = show();
    EXPECT_EQ(view->countLabel()->text(), "0/3");
    EXPECT_EQ(view->list()->offerDroppedPaths({picture("photo.jpg", 64, 48, false, "JPG")}), 1);
    ASSERT_EQ(page_.pictures().size(), 1u);
    const imaging::ImageEntry &frame = page_.pictures().entries()[0];
    // A JPEG frame is registered as a PNG copy, with a ".PNG" name and PNG content.
    EXPECT_TRUE(frame.registeredPath.ends_with(u".PNG"));
    EXPECT_TRUE(isPngFile(fs::path(frame.registeredPath)));
    EXPECT_EQ(view->countLabel()->text(), "1/3");
    EXPECT_TRUE(button(view, 1004)->isEnabled());
}

TEST_F(BackgroundFramePageTest, AModelWithoutFramesDoesNotOfferThePage)
{
    // This model has no BackgroundFrame section, so the page is not offered, though it keeps its
    // title.
    useModel("QV-R30", R"({"ImageRegistration": {"support": {"val": "1"}}})");
    PageLibrary library;
    ASSERT_TRUE(library.Load("libBorderArtPage.so")) << library.error();
    IPluginMenu *page = library.page();
    ASSERT_EQ(page->CreatePage(&host_, host_.pane()), 0);
    EXPECT_EQ(page->QueryInfo(kQuerySupported, nullptr), kPageNotAnswered);
    char16_t title[kTitleBufferUnits] = {};
    EXPECT_EQ(page->GetMenuTitle(title), 1);
    EXPECT_EQ(std::u16string(title), u"Background Frame");
    page->DestroyPage();
}

class SlideShowPageTest : public OnePageTest<CSlideShowViewCtrl, 12> {
protected:
    // Leaves exactly one row selected, which the move buttons need.
    static void selectRow(CPictureListView *view, int row)
    {
        view->list()->clearSelection();
        view->list()->topLevelItem(row)->setSelected(true);
    }
    // Column 0 of each row, the file name on this page.
    QStringList names(CPictureListView *view)
    {
        QStringList shown;
        for (int i = 0; i < view->list()->topLevelItemCount(); ++i)
            shown << row(view, i)[0];
        return shown;
    }
    /* The slideshow's part of the snapshot once the condition holds for it. */
    picojson::object slideshowOnce(const std::function<bool(const picojson::object &)> &condition)
    {
        // The slideshow part of the first snapshot that meets the condition; empty if the snapshot
        // has none.
        const test::SimState state = stateOnce([&](const test::SimState &s) {
            return condition(s.at("slideshow").get<picojson::object>());
        });
        return state.count("slideshow") ? state.at("slideshow").get<picojson::object>() : picojson::object{};
    }
};

TEST_F(SlideShowPageTest, KeysFollowTheListOrderAfterMovesAndTheSettingsAreWrittenWhenSwitchedOn)
{
    ASSERT_NO_FATAL_FAILURE(startDevice({"--model", "QV-R70"}, comm::kDeviceTypeDisplay));
    CPictureListView *view = show();
    EXPECT_EQ(view->countLabel()->text(), "0/20");
    EXPECT_EQ(page_.QueryInfo(kQueryHasDataToSave, nullptr), kPageNotAnswered);
    std::size_t before = logLineCount();
    // With an empty list and automatic settings off, every step has nothing to do.
    EXPECT_EQ(saveSteps(page_, {kQueryStepPrepare, kQueryStepWrite, kQueryStepWriteSettings}),
              std::vector<int>({app::kStepNothingToDo, app::kStepNothingToDo, app::kStepNothingToDo}))
        << "an empty list and the settings off write nothing";
    EXPECT_EQ(commandsAfter(before, 1), std::vector<std::string>({"clear screen"}));

    // The slideshow's Add button is 1007.
    addThroughDialog(view, {picture("a.png", 40, 30), picture("bb.png", 50, 30), picture("ccc.png", 60, 30)}, 1007);
    ASSERT_EQ(names(view), QStringList({"a.png", "bb.png", "ccc.png"}));
    EXPECT_EQ(view->countLabel()->text(), "3/20");
    // Up (1004) is disabled unless the first selected row can move up, and all three rows are
    // selected here.
    EXPECT_FALSE(button(view, 1004)->isEnabled()) << "three rows are selected: up needs the first to be lower";

    // The last one up twice reaches the top; then one place down again.
    selectRow(view, 2);
    EXPECT_TRUE(button(view, 1004)->isEnabled());
    EXPECT_FALSE(button(view, 1005)->isEnabled());
    // Two moves up from the last row: [a, bb, ccc] becomes [a, ccc, bb] and then [ccc, a, bb]. At
    // the top, Up turns off and Down turns on.
    QTest::mouseClick(button(view, 1004), Qt::LeftButton);
    EXPECT_TRUE(button(view, 1004)->isEnabled());
    QTest::mouseClick(button(view, 1004), Qt::LeftButton);
    EXPECT_EQ(names(view), QStringList({"ccc.png", "a.png", "bb.png"}));
    EXPECT_FALSE(button(view, 1004)->isEnabled());
    EXPECT_TRUE(button(view, 1005)->isEnabled());
    // One move down gives [a, ccc, bb], and the moved row stays the only one selected.
    QTest::mouseClick(button(view, 1005), Qt::LeftButton);
    EXPECT_EQ(names(view), QStringList({"a.png", "ccc.png", "bb.png"}));
    EXPECT_EQ(view->list()->selectedItems().size(), 1);
    EXPECT_EQ(view->list()->selectedItems().front()->text(0), "ccc.png");
    const auto &entries = page_.pictures().entries();
    // The entries are reordered with the rows, so keys follow the new order.
    EXPECT_EQ(QString::fromStdU16String(entries[1].sourcePath).section('/', -1), "ccc.png") << "the entries follow";
    EXPECT_EQ(host_.changeMask, kSlideShowChangeBit);

    // The settings: automatic play off, the longest interval.
    auto *interval = qobject_cast<QLineEdit *>(lang::findControl(view, 1016));
    // The interval is off and shows 3 until the settings are switched on with 1011.
    EXPECT_FALSE(interval->isEnabled());
    EXPECT_EQ(interval->text(), "3");
    QTest::mouseClick(button(view, 1011), Qt::LeftButton);
    EXPECT_TRUE(interval->isEnabled());
    qobject_cast<QRadioButton *>(lang::findControl(view, 1014))->click();
    interval->selectAll();
    // The typed 51 is expected to reach the display as 255, five times the value; 1 later gives 5.
    QTest::keyClicks(interval, "51");

    before = logLineCount();
    EXPECT_EQ(saveSteps(page_, {kQueryStepPrepare, kQueryStepWrite, kQueryStepWriteSettings}),
              std::vector<int>({1, 1, 1}));
    // The save erases the slideshow pictures, registers three in list order, then writes play and
    // interval.
    EXPECT_EQ(commandsAfter(before, 7),
              std::vector<std::string>({"delete all slideshow images", "register image", "register image",
                                        "register image", "slideshow run/stop", "slideshow interval", "clear screen"}));
    // The snapshot may be written between the commands the log already shows: wait for all of them.
    const picojson::object shown = slideshowOnce([](const picojson::object &s) {
        return s.at("images").get<picojson::array>().size() == 3 && s.at("interval").get<double>() == 255;
    });
    ASSERT_FALSE(shown.empty()) << "three pictures and the longest interval never reached the display";
    // Keys are two-digit list positions: 00, 01, 02.
    EXPECT_EQ(shown.at("images").serialize(), R"(["00","01","02"])");
    EXPECT_FALSE(shown.at("running").get<bool>());
    EXPECT_EQ(shown.at("interval").get<double>(), 255);
    const test::SimState state = stateOnce([](const test::SimState &) { return true; });
    const auto &images = state.at("images").get<picojson::object>();
    // Each key's stored picture must match the registered copy at that list position.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string key = "0" + std::to_string(i);
        ASSERT_EQ(images.count(key), 1u) << key;
        EXPECT_EQ(images.at(key).get<picojson::object>().at("sha256").get<std::string>(), sha256Of(entries[i].registeredPath))
            << key;
    }

    // Automatic play on and the shortest interval; switched off, the settings step has nothing to do.
    qobject_cast<QRadioButton *>(lang::findControl(view, 1013))->click();
    interval->selectAll();
    QTest::keyClicks(interval, "1");
    EXPECT_EQ(saveSteps(page_, {kQueryStepWriteSettings}), std::vector<int>({1}));
    const picojson::object again = slideshowOnce([](const picojson::object &s) {
        return s.at("running").get<bool>() && s.at("interval").get<double>() == 5;
    });
    EXPECT_EQ(again.count("interval") ? again.at("interval").get<double>() : 0, 5);
    // With the settings switched off again, the settings step has nothing to do.
    QTest::mouseClick(button(view, 1011), Qt::LeftButton);
    EXPECT_EQ(saveSteps(page_, {kQueryStepWriteSettings}), std::vector<int>({app::kStepNothingToDo}));
}

TEST_F(SlideShowPageTest, AModelAllowingMoreThanAHundredStopsAtTheHundredthPicture)
{
    useModel("QV-R70", R"({"QV": {"ImageFile": {"MaxResolution": {"val": "800", "opt": "480"},
                          "MaxTotalFileSize": {"val": "10485760"}}},
                          "Slideshow": {"support": {"val": "1"}, "Max": {"val": "150"}}})");
    ASSERT_NO_FATAL_FAILURE(startDevice({"--model", "QV-R70"}, comm::kDeviceTypeDisplay));
    CPictureListView *view = show();
    // The model allows 150, but the page caps the count at 100.
    EXPECT_EQ(view->countLabel()->text(), "0/100");
    QStringList files;
    for (int i = 0; i < 101; ++i)
        files << picture("p" + std::to_string(i) + ".png", 8, 8);
    // One box for all 101 files: the add stops at the first picture over the limit.
    int warnings = 0;
    QString shown;
    test::answerNextModal<QMessageBox>([&](QMessageBox *box) {
        ++warnings;
        shown = box->text();
        box->accept();
    });
    addThroughDialog(view, files, 1007);
    EXPECT_EQ(warnings, 1);
    EXPECT_TRUE(shown.startsWith("The largest number of slideshow pictures is reached."));
    ASSERT_EQ(page_.pictures().size(), 100u);
    EXPECT_EQ(view->countLabel()->text(), "100/100");
    EXPECT_FALSE(button(view, 1007)->isEnabled());

    EXPECT_EQ(saveSteps(page_, {kQueryStepPrepare, kQueryStepWrite}), std::vector<int>({1, 1}));
    const picojson::object slideshow = slideshowOnce([](const picojson::object &s) {
        return s.at("images").get<picojson::array>().size() == 100;
    });
    ASSERT_FALSE(slideshow.empty());
    std::set<std::string> keys;
    for (const picojson::value &key : slideshow.at("images").get<picojson::array>())
        keys.insert(key.get<std::string>());
    // 100 distinct two-digit keys, from 00 to 99.
    EXPECT_EQ(keys.size(), 100u) << "no key repeats";
    EXPECT_EQ(*keys.begin(), "00");
    EXPECT_EQ(*keys.rbegin(), "99");
}

TEST_F(SlideShowPageTest, WithoutAMaximumThePageTakesOnePictureAndAModelWithoutSlideshowDoesNotOfferIt)
{
    useModel("QV-R70", R"({"QV": {"ImageFile": {"MaxResolution": {"val": "800", "opt": "480"},
                          "MaxTotalFileSize": {"val": "10485760"}}},
                          "Slideshow": {"support": {"val": "1"}}})");
    CPictureListView *view = show();
    // Without a Max the slideshow takes one picture.
    EXPECT_EQ(view->countLabel()->text(), "0/1");
    QString shown;
    test::answerNextModal<QMessageBox>([&](QMessageBox *box) {
        shown = box->text();
        box->accept();
    });
    addThroughDialog(view, {picture("one.png", 20, 20), picture("two.png", 20, 20)}, 1007);
    EXPECT_TRUE(shown.startsWith("The largest number of slideshow pictures is reached."));
    EXPECT_EQ(view->countLabel()->text(), "1/1");
    EXPECT_FALSE(button(view, 1007)->isEnabled());
    view->list()->selectAll();
    // On this page Delete is 1009; emptying the list turns Add back on, and Up and Down stay off.
    QTest::mouseClick(button(view, 1009), Qt::LeftButton);
    EXPECT_TRUE(button(view, 1007)->isEnabled());
    EXPECT_FALSE(button(view, 1004)->isEnabled());
    EXPECT_FALSE(button(view, 1005)->isEnabled());

    // A model without a Slideshow section gets a page that is not supported but keeps its title.
    useModel("QV-R30", R"({"ImageRegistration": {"support": {"val": "1"}}})");
    PageLibrary library;
    ASSERT_TRUE(library.Load("libCarouselPage.so")) << library.error();
    IPluginMenu *page = library.page();
    ASSERT_EQ(page->CreatePage(&host_, host_.pane()), 0);
    EXPECT_EQ(page->QueryInfo(kQuerySupported, nullptr), kPageNotAnswered);
    char16_t title[kTitleBufferUnits] = {};
    EXPECT_EQ(page->GetMenuTitle(title), 1);
    EXPECT_EQ(std::u16string(title), u"Slideshow");
    page->DestroyPage();
}

TEST(PicturePageTexts, EveryLanguageHasEveryTextOfThePicturePages)
{
    lang::CLocalizeManager localizer;
    // The program's own LANG folder, not a test folder.
    localizer.SetFolder(platform::programDir() / "LANG");
    for (const char *section : {"MenuImgReg", "MenuSlideShow", "MenuBackgroundFrame"}) {
        SCOPED_TRACE(section);
        // Loaded with 0x0409 and 0x0407 in turn; german.language() shows which one was read.
        lang::CLangResMgr english, german;
        localizer.SetLanguage(0x0409);
        ASSERT_TRUE(localizer.LoadTexts(section, english));
        localizer.SetLanguage(0x0407);
        ASSERT_TRUE(localizer.LoadTexts(section, german));
        ASSERT_EQ(german.language(), 0x0407u);
        EXPECT_FALSE(english.strings().empty());
        // Pointers to the three table getters, so one loop checks captions, strings and messages.
        for (auto table : {&lang::CLangResMgr::captions, &lang::CLangResMgr::strings, &lang::CLangResMgr::messages})
            for (const auto &[id, entry] : (english.*table)()) {
                (void)entry;
                // Every id the English texts have must be in the German ones too.
                EXPECT_EQ((german.*table)().count(id), 1u) << id;
            }
        EXPECT_EQ(english.listColumns().size(), german.listColumns().size());
        // Image registration has four list columns, key included; the other two pages have three.
        EXPECT_EQ(english.listColumns().size(), std::string(section) == "MenuImgReg" ? 4u : 3u);
    }
}

} // namespace
} // namespace qvr::pages
