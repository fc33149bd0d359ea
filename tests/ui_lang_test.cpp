// Texts on widgets: a language file bound to a Designer form and to the language dialog, switching
// the language, the language list mend, the shipped files, and language texts used as formats.
#include "lang/lang_binding.h"
#include "lang/localize_manager.h"
#include "lang/select_language_dlg.h"
#include "lang/text_format.h"
#include "pages/common/ex_list_ctrl.h"
#include "platform/folders.h"
#include "tests/support/modal_answer.h"
#include "tests/support/test_env.h"
#include "tests/support/test_host.h"
#include "ui_binding_test_form.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <fstream>

namespace qvr::lang {
namespace {

void writeFile(const std::filesystem::path &file, const std::string &text)
{
    // Written in binary so each "\n" reaches the file unchanged on every platform.
    std::ofstream(file, std::ios::binary) << text;
}

class BindingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = test::freshDir("lang-binding");
        // Keys end in _ followed by the control id. Combo values are text||data; list columns are
        // text||column||width||alignment, as the checks below read them. COMMON_CMB items apply to
        // every dialog.
        writeFile(dir_ / "0409.DAT",
                  "[COMMON_CMB]\nFIRST_3004=Common||7\n"
                  "[Form_CAP]\nLABEL_3001=Label text\nBUTTON_3002=&Press\nGROUP_3003=Group\n"
                  "EDIT_3007=Edit text\n"
                  "[Form_CMB]\nB_3004=Beta||2\nA_3004=Alpha||0x10\nWRONG_3007=Not a combo||1\n"
                  "[Form_LSTCTRL]\nC0_3005=Name||0||-1||2\nC1_3005=Size||1||80||1\nC5_3005=Extra||5||60||0\n");
        localizer_.SetFolder(dir_);
    }

    std::filesystem::path dir_;
    CLocalizeManager localizer_;
};

TEST_F(BindingTest, CaptionsCombosAndColumnsReachTheirWidgets)
{
    QDialog dialog;
    Ui::BindingTestForm form;
    form.setupUi(&dialog);
    // Width recorded before binding, to show that -1 leaves it alone.
    const int widthBefore = form.list->columnWidth(0);
    CLangResMgr texts;
    ASSERT_TRUE(localizer_.LoadTexts("Form", texts));
    ApplyCaptions(texts, &dialog);
    ApplyComboItems(texts, &dialog);
    ApplyListColumns(texts, &dialog);

    EXPECT_EQ(form.label->text(), "Label text");
    EXPECT_EQ(form.button->text(), "&Press");
    EXPECT_EQ(form.group->title(), "Group");
    EXPECT_EQ(form.edit->text(), "Edit text");
    // A control with no caption entry keeps the text it has on the form.
    EXPECT_EQ(form.untranslated->text(), "3006") << "a missing text leaves the placeholder";
    // No title entry exists, so the form's own title stays.
    EXPECT_EQ(dialog.windowTitle(), "title");

    ASSERT_EQ(form.combo->count(), 3);
    EXPECT_EQ(form.combo->itemText(0), "Common");
    // COMMON_CMB items come first, then the form's in file order, so B_3004 comes before A_3004.
    EXPECT_EQ(form.combo->itemText(1), "Beta") << "file order, after COMMON_CMB";
    EXPECT_EQ(form.combo->itemText(2), "Alpha");
    EXPECT_EQ(form.combo->itemData(0).toInt(), 7);
    // The data 0x10 is read as hexadecimal, giving 16.
    EXPECT_EQ(form.combo->itemData(2).toInt(), 16);

    QTreeWidgetItem *header = form.list->headerItem();
    // Column 5 lies past the two columns of the form, so it is appended as the third.
    ASSERT_EQ(form.list->columnCount(), 3) << "a column past the last one is appended";
    EXPECT_EQ(header->text(0), "Name");
    EXPECT_EQ(form.list->columnWidth(0), widthBefore) << "width -1 keeps the width";
    EXPECT_EQ(header->textAlignment(0) & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_EQ(header->text(1), "Size");
    EXPECT_EQ(form.list->columnWidth(1), 80);
    EXPECT_EQ(header->textAlignment(1) & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(header->text(2), "Extra");
    EXPECT_EQ(form.list->columnWidth(2), 60);
}

TEST_F(BindingTest, EntriesForAControlOfAnotherClassAreSkipped)
{
    QDialog dialog;
    Ui::BindingTestForm form;
    form.setupUi(&dialog);
    CLangResMgr texts;
    ASSERT_TRUE(localizer_.LoadTexts("Form", texts));
    // Combo entry for control 3007, which is the edit that EDIT_3007 gives its caption.
    const auto wrong = texts.comboItems().find(3007);
    ASSERT_NE(wrong, texts.comboItems().end());
    // AppliesTo rejects the entry because control 3007 is not a combo box.
    EXPECT_FALSE(AppliesTo(wrong->second, &dialog));
    EXPECT_TRUE(IsControlOfClass(wrong->second, &dialog, "Edit"));
    EXPECT_FALSE(IsControlOfClass(wrong->second, &dialog, "edit")) << "the class name is compared exactly";
    // A default entry names no control, so no class check can succeed.
    CLangInfoBase none;
    EXPECT_FALSE(IsControlOfClass(none, &dialog, "Edit"));
}

TEST(WindowClass, WidgetsMapToTheWindowClassesTheTextsName)
{
    QLabel label;
    QPushButton button;
    QComboBox combo;
    QLineEdit edit;
    QProgressBar progress;
    QScrollBar bar;
    QTreeWidget tree;
    pages::CExListCtrl list;
    QWidget plain;
    // Widgets map to the window class names that the language files use.
    EXPECT_EQ(windowClassOf(&label), "Static");
    EXPECT_EQ(windowClassOf(&button), "Button");
    EXPECT_EQ(windowClassOf(&combo), "ComboBox");
    EXPECT_EQ(windowClassOf(&edit), "Edit");
    EXPECT_EQ(windowClassOf(&progress), "msctls_progress32");
    EXPECT_EQ(windowClassOf(&bar), "ScrollBar");
    EXPECT_EQ(windowClassOf(&tree), "SysTreeView32");
    EXPECT_EQ(windowClassOf(&list), "SysListView32");
    // A widget with no mapping gives an empty class, so no entry can match it.
    EXPECT_EQ(windowClassOf(&plain), "");
}

class LanguageDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = test::freshDir("lang-dialog");
        writeFile(dir_ / "0409.DAT",
                  "[COMMON_CAP]\nOK_1=OK\nCANCEL_2=Cancel\n[COMMON_CMB]\nEN_1101=English||0x0409\n"
                  "[SelectLangDlg_CMB]\nDE_1101=Deutsch||0x0407\n"
                  "[SelectLangDlg_CAP]\nL_1102=Choose:\n[SelectLangDlg_STR]\nT_1100=Language\n");
        writeFile(dir_ / "0407.DAT",
                  "[COMMON_CAP]\nOK_1=OK\nCANCEL_2=Abbrechen\n[COMMON_CMB]\nEN_1101=English||0x0409\n"
                  "[SelectLangDlg_CMB]\nDE_1101=Deutsch||0x0407\n"
                  "[SelectLangDlg_CAP]\nL_1102=Auswahl:\n[SelectLangDlg_STR]\nT_1100=Sprache\n");
        app_.localizer.SetFolder(dir_);
    }

    /* Opens the dialog, lets the check look at it and then closes it with OK or Cancel. */
    int runDialog(CSelectLanguageDlg &dialog, bool ok, std::function<void(CSelectLanguageDlg *)> check = {})
    {
        // The callback runs the check, then Return accepts or Escape rejects, matching the results
        // asserted by the callers.
        test::answerNextModal<CSelectLanguageDlg>([ok, check](CSelectLanguageDlg *shown) {
            if (check)
                check(shown);
            if (ok)
                QTest::keyClick(shown->findChild<QComboBox *>("languageList"), Qt::Key_Return);
            else
                QTest::keyClick(shown->findChild<QComboBox *>("languageList"), Qt::Key_Escape);
        });
        return dialog.exec();
    }

    std::filesystem::path dir_;
    test::TestApp app_;
};

TEST_F(LanguageDialogTest, ListsTheFileLanguagesAndPreselectsTheCurrentOne)
{
    // The language is set before construction, because the dialog reads it then.
    app_.localizer.SetLanguage(0x0407);
    CSelectLanguageDlg dialog(&app_);
    EXPECT_EQ(QString::fromStdU16String(dialog.currentLanguageName()), "Deutsch");
    const int result = runDialog(dialog, false, [](CSelectLanguageDlg *shown) {
        auto *list = shown->findChild<QComboBox *>("languageList");
        // English from COMMON_CMB plus Deutsch from SelectLangDlg_CMB make two items.
        ASSERT_EQ(list->count(), 2);
        EXPECT_EQ(list->itemText(0), "English");
        EXPECT_EQ(list->itemData(1).toInt(), 0x0407);
        EXPECT_EQ(list->currentIndex(), 1);
        // All texts come from 0407.DAT.
        EXPECT_EQ(shown->windowTitle(), "Sprache");
        EXPECT_EQ(shown->findChild<QLabel *>("languageLabel")->text(), "Auswahl:");
        EXPECT_EQ(shown->findChild<QPushButton *>("cancelButton")->text(), "Abbrechen");
    });
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(app_.localizer.GetLanguage(), 0x0407u) << "Cancel changes nothing";
}

TEST_F(LanguageDialogTest, OkSwitchesTheLanguageAndTheNextOpeningShowsIt)
{
    CSelectLanguageDlg first(&app_);
    ASSERT_EQ(runDialog(first, true, [](CSelectLanguageDlg *shown) {
                  // Picks Deutsch; Return then accepts.
                  shown->findChild<QComboBox *>("languageList")->setCurrentIndex(1);
              }),
              QDialog::Accepted);
    EXPECT_EQ(app_.localizer.GetLanguage(), 0x0407u);
    EXPECT_EQ(first.chosenLanguage(), 0x0407u);
    // texts() now holds the strings of 0407.DAT.
    EXPECT_EQ(findQText(first.texts(), TextTable::Strings, 1100), "Sprache") << "texts reloaded in the new language";

    CSelectLanguageDlg second(&app_);
    runDialog(second, false, [](CSelectLanguageDlg *shown) {
        EXPECT_EQ(shown->windowTitle(), "Sprache");
        EXPECT_EQ(shown->findChild<QComboBox *>("languageList")->count(), 2) << "the list is filled once";
    });
    // Shown again, the same dialog binds again without doubling its list.
    runDialog(second, false, [](CSelectLanguageDlg *shown) {
        // Binding again on the second showing must not append the items a second time.
        EXPECT_EQ(shown->findChild<QComboBox *>("languageList")->count(), 2);
    });
}

TEST_F(LanguageDialogTest, AnUnlistedLanguagePreselectsTheFirstAndShowsTheFallbackTexts)
{
    // 0x0411 has no file: the first item is preselected and the title comes from 0409.DAT.
    app_.localizer.SetLanguage(0x0411);
    CSelectLanguageDlg dialog(&app_);
    runDialog(dialog, false, [](CSelectLanguageDlg *shown) {
        EXPECT_EQ(shown->findChild<QComboBox *>("languageList")->currentIndex(), 0);
        EXPECT_EQ(shown->windowTitle(), "Language");
    });
    // Cancel keeps even a language that is not in the list.
    EXPECT_EQ(app_.localizer.GetLanguage(), 0x0411u);
}

TEST_F(LanguageDialogTest, AnEmptyLanguageListKeepsTheLanguageOnOk)
{
    // Overwrites the English file so that the list has no items.
    writeFile(dir_ / "0409.DAT", "[SelectLangDlg_STR]\nT_1100=Language\n");
    CSelectLanguageDlg dialog(&app_);
    ASSERT_EQ(runDialog(dialog, true,
                        [](CSelectLanguageDlg *shown) {
                            EXPECT_EQ(shown->findChild<QComboBox *>("languageList")->count(), 0);
                        }),
              QDialog::Accepted);
    // OK with nothing to choose leaves the language at 0x0409.
    EXPECT_EQ(app_.localizer.GetLanguage(), 0x0409u);
}

TEST(ShippedLanguageFiles, EveryLanguageHasTheTextsOfTheFrameworkWindows)
{
    CLocalizeManager localizer;
    localizer.SetFolder(platform::programDir() / "LANG");
    for (std::uint32_t language : {0x0409u, 0x0407u}) {
        SCOPED_TRACE(language);
        localizer.SetLanguage(language);
        CLangResMgr dialog, main, plugin;
        ASSERT_TRUE(localizer.LoadTexts("SelectLangDlg", dialog));
        EXPECT_EQ(dialog.language(), language);
        EXPECT_FALSE(findQText(dialog, TextTable::Strings, 1100).isEmpty());
        EXPECT_FALSE(findQText(dialog, TextTable::Captions, 1102).isEmpty());
        std::u16string name;
        // Both language names are looked up by their combo data.
        EXPECT_TRUE(dialog.GetComboText(1101, 0x0409, name));
        EXPECT_TRUE(dialog.GetComboText(1101, 0x0407, name));
        ASSERT_TRUE(localizer.LoadTexts("MAIN_WINDOW", main));
        EXPECT_FALSE(findQText(main, TextTable::Strings, 0).isEmpty());
        ASSERT_TRUE(localizer.LoadTexts("PLUGIN_COMMON", plugin));
        std::u16string question;
        plugin.GetMessageLines(100, question);
        EXPECT_FALSE(question.empty());
        for (int id : {1, 2})
            EXPECT_FALSE(findQText(plugin, TextTable::Strings, id).isEmpty()) << "Yes/No " << id;
    }
}

TEST(TextFormat, OnlyTheNamedArgumentsAreSubstituted)
{
    // Each %s or %d takes the next argument in order; once the arguments run out, the rest stay as
    // written. Other % sequences such as %n are copied unchanged.
    EXPECT_EQ(formatText(u"%s %n %s", {u"A"}), u"A %n %s");
    EXPECT_EQ(formatText(u"%s %n %s", {u"A", u"B"}), u"A %n B");
    EXPECT_EQ(formatText(u"%s %n %s", {}), u"%s %n %s");
    EXPECT_EQ(formatText(u"Waiting for %s to finish...", {u"tool"}), u"Waiting for tool to finish...");
    EXPECT_EQ(formatText(u"%d x %d", {u"640", u"480"}), u"640 x 480");
    // %% becomes one %, while %x and a trailing % are copied as they are.
    EXPECT_EQ(formatText(u"100%% %x %", {}), u"100% %x %");
    EXPECT_EQ(formatText(u"%p%s%", {u"z"}), u"%pz%");
}

} // namespace
} // namespace qvr::lang
