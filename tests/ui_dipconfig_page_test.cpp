// The memory switch page in the test host, with qvrsim as the display: rows from the model
// information, choices made in the list's drop-downs, the save's steps writing the exact switch
// records, and the switch values it gives a backup.
#include "app/engine/iqvr_engine.h"
#include "app/engine/result_codes.h"
#include "pages/common/ex_combo_box.h"
#include "pages/common/page_library.h"
#include "pages/dipconfig/memory_switch_page.h"
#include "pages/dipconfig/setting_list_ctrl.h"
#include "tests/device_page_env.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QTest>

#include <algorithm>
#include <fstream>
#include <thread>

namespace qvr::pages {
namespace {

using test::DevicePageTest;

/* Rows the tests pick by what they write. */
constexpr std::size_t kBacklightRow = 0;
// Row indexes in the full model, where the backlight row is 0, the character set 1, USB 4 and
// display direction 5.
constexpr std::size_t kCharsetRow = 1;
constexpr std::size_t kUsbRow = 4;
constexpr std::size_t kDirectionRow = 5;

/* A model with all six rows; the character set also offers the value 5, which a language line
 * adds. */
constexpr const char *kFullModel = R"({"msw": {"support": {"val": "1"}, "msw9": {"val": "-1,0", "opt": "3"},
    "msw10": {"val": "-1,0,2,5"}, "msw11": {"val": "-1,0,1,2"}, "msw12": {"val": "-1,0,1"},
    "msw55": {"val": "-1,0,1"}, "msw58": {"val": "-1,0,1"}}})";

// Adds the memory switch page, its creation, operator-like choices and the worker-thread queries
// to DevicePageTest.
class MemorySwitchPageTest : public DevicePageTest {
protected:
    void SetUp() override
    {
        DevicePageTest::SetUp();
        // The language line gives the character set an option "Code five" with the value 5.
        useLanguage(0x0409, "MenuMSW_CMB", "CHARSET_FIVE_1101=Code five||5");
    }
    void TearDown() override
    {
        // The page is destroyed before the base teardown.
        page_.DestroyPage();
        DevicePageTest::TearDown();
    }

    /* The switches the display holds at its start. */
    std::string switchesFile()
    {
        // Switches 5, 9, 10, 11 and 12 with their starting bits, handed to the display with
        // --state-in.
        const std::filesystem::path file = dir_ / "switches.json";
        std::ofstream(file) << R"({"memory_switches": {"5": "00111111", "9": "00000011", "10": "00000101",
                                  "11": "00000000", "12": "00000001"}})";
        return file.string();
    }

    CMemorySwitchView *create()
    {
        page_.CreatePage(&host_, host_.pane());
        return static_cast<CMemorySwitchView *>(page_.GetPageWnd());
    }
    CMemorySwitchView *show()
    {
        CMemorySwitchView *view = create();
        // show also moves the page to kPageShow, which must answer 1.
        EXPECT_EQ(page_.ChangePageState(kPageShow), 1);
        return view;
    }

    /* Opens the row's drop-down with a click into its value cell and picks the option of that
     * value with the keyboard, as the operator does. */
    void choose(CMemorySwitchView *view, std::size_t row, std::int32_t value)
    {
        // Finds the option index whose value matches; a value the row does not offer stops the
        // test.
        const std::vector<SwitchRow> rows = page_.rows().Rows();
        ASSERT_LT(row, rows.size());
        int option = -1;
        for (std::size_t i = 0; i < rows[row].options().size(); ++i)
            if (rows[row].options()[i].value == value)
                option = static_cast<int>(i);
        ASSERT_GE(option, 0) << "row " << row << " offers no value " << value;

        CSettingListCtrl *list = view->list();
        const QModelIndex cell = list->model()->index(static_cast<int>(row), CSettingListCtrl::kValueColumn);
        // A click in the centre of the value cell opens the row's drop-down; the option is then
        // chosen with Return, which must close the editor and put the option's text into the cell.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(cell).center());
        ASSERT_EQ(list->editingRow(), static_cast<int>(row));
        CExComboBox *box = list->editor(static_cast<int>(row));
        ASSERT_TRUE(box->isVisible());
        ASSERT_TRUE(box->view()->isVisible()) << "the drop-down opens its list";
        EXPECT_GE(box->geometry().left(), list->visualRect(cell).left());
        box->view()->setCurrentIndex(box->model()->index(option, 0));
        QTest::keyClick(box->view(), Qt::Key_Return);
        EXPECT_EQ(list->editingRow(), -1);
        EXPECT_FALSE(box->isVisible());
        EXPECT_EQ(list->topLevelItem(static_cast<int>(row))->text(CSettingListCtrl::kValueColumn),
                  QString::fromStdU16String(rows[row].options()[static_cast<std::size_t>(option)].text));
    }

    /* Runs one query on a worker thread, as the save and the backup do. */
    int queryOnWorker(unsigned what, void *out)
    {
        int result = 0;
        // The query runs on its own thread and is joined, so the page is asked from a thread other
        // than the one that built it.
        std::thread worker([&] { result = page_.QueryInfo(what, out); });
        worker.join();
        return result;
    }

    /* The backup's two queries: the data, or empty when a query failed. */
    app::ByteVector backupData()
    {
        std::uint32_t size = 0;
        // The size is asked first and the data copied into a buffer of exactly that size; either
        // failing gives an empty result.
        if (queryOnWorker(kQueryBackupSize, &size) != 1)
            return {};
        app::ByteVector bytes(size);
        BackupDataBuffer target{bytes.data(), size};
        if (queryOnWorker(kQueryBackupData, &target) != 1)
            return {};
        return bytes;
    }

    CMemorySwitchViewCtrl page_;
};

TEST_F(MemorySwitchPageTest, ChoicesSavedWriteTheExactSwitchRecords)
{
    useModel("QV-R70", kFullModel);
    ASSERT_NO_FATAL_FAILURE(startDevice({"--model", "QV-R70", "--state-in", switchesFile()},
                                        comm::kDeviceTypeDisplay));
    CMemorySwitchView *view = show();
    ASSERT_EQ(view->list()->topLevelItemCount(), 6);
    EXPECT_EQ(page_.QueryInfo(kQueryTakesPartInSave, nullptr), 1);
    EXPECT_EQ(page_.QueryInfo(kQueryHasDataToSave, nullptr), kPageNotAnswered) << "every row starts at no change";
    EXPECT_EQ(host_.changedFlag, 0);

    // The first choice marks unsaved changes with the memory switch bit.
    ASSERT_NO_FATAL_FAILURE(choose(view, kCharsetRow, 5));
    EXPECT_EQ(host_.changedFlag, 1) << "an edit marks unsaved changes";
    EXPECT_EQ(host_.changeMask, kMemorySwitchChangeBit);
    ASSERT_NO_FATAL_FAILURE(choose(view, kDirectionRow, 1));
    ASSERT_NO_FATAL_FAILURE(choose(view, kUsbRow, 0));

    // The records in row order, bit 1 first.
    const std::vector<app::MemorySwitchRecord> expected = {
        {0x0A, '1', '0', '1', '0', '0', '0', '0', '0'},
        {0x05, '2', '2', '2', '2', '0', '2', '2', '2'},
        {0x05, '2', '2', '2', '2', '2', '2', '2', '1'},
    };
    EXPECT_EQ(page_.rows().Records(), expected);

    // The save's steps, inside the user-setting mode, on a worker.
    ASSERT_EQ(manager_.OpenDevice(), 1);
    app::IQVREngine *engine = manager_.GetDisplayEngine();
    ASSERT_EQ(queryOnWorker(kQueryStepHasUserSettings, nullptr), 1);
    ASSERT_EQ(engine->SetUserSettingMode(true), 1);
    const std::size_t before = logLineCount();
    EXPECT_EQ(queryOnWorker(kQueryStepWriteUserSettings, nullptr), 1);
    ASSERT_EQ(engine->SetUserSettingMode(false), 1);

    // On the wire each record's bits go bit 8 first.
    const std::string wire = "1F 28 45 1C 00 03 0A 30 30 30 30 30 31 30 31 05 32 32 32 30 32 32 32 32 "
                             "05 31 32 32 32 32 32 32 32";
    // The record of switch 0x0A appears on the wire as 30 30 30 30 30 31 30 31, the same bits
    // reversed.
    const auto lines = logLines(before, [&](const std::vector<std::string> &got) {
        return std::any_of(got.begin(), got.end(), [&](const std::string &l) { return l.find(wire) != std::string::npos; });
    });
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string &l) { return l.find(wire) != std::string::npos; }))
        << ::testing::PrintToString(lines);
    EXPECT_EQ(switchBits(10, "00000101"), "00000101");
    // Switch 5 started as 00111111 and reads 10101111 afterwards, so only the bits of the two rows
    // changed.
    EXPECT_EQ(switchBits(5, "10101111"), "10101111") << "the other bits of switch 5 are kept";
    EXPECT_EQ(switchBits(9, "00000011"), "00000011") << "a row left at no change writes nothing";
}

TEST_F(MemorySwitchPageTest, RowsTheModelLacksAreAbsentAndTheValueFilterKeepsTheListedOptions)
{
    // Only three switches are in this model, and switch 12 lists 7 and 9, which no loaded option
    // has.
    useModel("QV-R30", R"({"msw": {"support": {"val": "1"}, "msw10": {"val": "0,2"},
                                   "msw58": {"val": "-1,0,1"}, "msw12": {"val": "7,9"}}})");
    CMemorySwitchView *view = create();
    EXPECT_EQ(page_.QueryInfo(kQuerySupported, nullptr), 1);
    CSettingListCtrl *list = view->list();
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "International character set");
    EXPECT_EQ(list->topLevelItem(1)->text(0), "Scroll mode");
    EXPECT_EQ(list->topLevelItem(2)->text(0), "Display direction");
    EXPECT_EQ(list->headerItem()->text(CSettingListCtrl::kValueColumn), "Value");

    const std::vector<SwitchRow> rows = page_.rows().Rows();
    std::vector<std::int32_t> values;
    for (const SwitchOption &option : rows[0].options())
        values.push_back(option.value);
    // The character set row keeps only 0 and 2, so without a no-change option its first value is
    // current.
    EXPECT_EQ(values, (std::vector<std::int32_t>{0, 2})) << "no -1 option: the model does not list it";
    EXPECT_EQ(list->topLevelItem(0)->text(1), "USA") << "the first listed option is current";
    EXPECT_EQ(list->editor(0)->count(), 2);
    EXPECT_EQ(rows[1].options().size(), 3u) << "a filter matching nothing keeps the loaded options";
    EXPECT_EQ(list->topLevelItem(2)->text(1), "(Do not change)");
    // Because that row starts at a real value, there is data to save without any edit.
    EXPECT_EQ(page_.QueryInfo(kQueryHasDataToSave, nullptr), 1) << "the character set row writes its first option";
    EXPECT_EQ(page_.QueryInfo(kQueryStepHasUserSettings, nullptr), 1);
}

TEST_F(MemorySwitchPageTest, AModelWithoutSwitchesIsNotSupportedAndHasNothingToWrite)
{
    // A model without a msw section gives no rows.
    useModel("QV-R30", R"({"OperationCheck": {"support": {"val": "1"}}})");
    CMemorySwitchView *view = create();
    EXPECT_EQ(view->list()->topLevelItemCount(), 0);
    EXPECT_EQ(page_.QueryInfo(kQuerySupported, nullptr), kPageNotAnswered);
    EXPECT_EQ(page_.QueryInfo(kQueryHasDataToSave, nullptr), kPageNotAnswered);
    // The write step answers 4 on a page without switches.
    EXPECT_EQ(page_.QueryInfo(kQueryStepWriteUserSettings, nullptr), 4);
    std::uint32_t size = 7;
    EXPECT_EQ(page_.QueryInfo(kQueryBackupSize, &size), kPageNotAnswered);
    // The size is set to 0 although it was 7 before the query.
    EXPECT_EQ(size, 0u);
}

TEST_F(MemorySwitchPageTest, BackupDataIsTheSameBeforeThePageWasEverShownAndAfter)
{
    useModel("QV-R70", kFullModel);
    ASSERT_NO_FATAL_FAILURE(startDevice({"--model", "QV-R70", "--state-in", switchesFile()},
                                        comm::kDeviceTypeDisplay));
    CMemorySwitchView *view = create();
    ASSERT_FALSE(view->isVisible());

    // Without an open port the first read fails: its result comes back and nothing is kept.
    std::uint32_t failedSize = 7;
    // No port is open yet, so the read fails with its own result and the size is 0; the data query
    // then has nothing to copy.
    EXPECT_EQ(queryOnWorker(kQueryBackupSize, &failedSize), app::kResultCommFailed);
    EXPECT_EQ(failedSize, 0u);
    std::uint8_t none[64];
    BackupDataBuffer noData{none, sizeof none};
    EXPECT_EQ(queryOnWorker(kQueryBackupData, &noData), app::kResultInvalid);
    ASSERT_EQ(manager_.OpenDevice(), 1);

    std::uint32_t size = 0;
    ASSERT_EQ(queryOnWorker(kQueryBackupSize, &size), 1);
    // One 6-byte header and six records of 9 bytes, a switch number and 8 bit characters: 6 + 54 =
    // 60.
    ASSERT_EQ(size, 6u + 6 * 9) << "one command with the six rows' records";
    app::ByteVector bytes(size);
    BackupDataBuffer shortTarget{bytes.data(), size - 1};
    // A buffer one byte short is refused but keeps the data, so the full copy after it still
    // succeeds.
    EXPECT_EQ(queryOnWorker(kQueryBackupData, &shortTarget), app::kResultBufferSmall);
    BackupDataBuffer noBuffer{nullptr, size};
    EXPECT_EQ(queryOnWorker(kQueryBackupData, &noBuffer), app::kResultInvalid);
    BackupDataBuffer target{bytes.data(), size};
    ASSERT_EQ(queryOnWorker(kQueryBackupData, &target), 1) << "a short buffer keeps the data";
    // The store is emptied by a copy, so a second copy finds nothing.
    EXPECT_EQ(queryOnWorker(kQueryBackupData, &target), app::kResultInvalid) << "a copy empties the store";

    app::ByteVector expected = {0x1F, 0x28, 0x45, 0x37, 0x00, 0x03};
    // The records follow row order, switches 9 to 12 and then 5 twice, each carrying the bits the
    // display started with.
    for (const char *part : {"\x09" "00000011", "\x0A" "00000101", "\x0B" "00000000", "\x0C" "00000001",
                             "\x05" "00111111", "\x05" "00111111"})
        expected.insert(expected.end(), part, part + 9);
    EXPECT_EQ(bytes, expected);

    page_.ChangePageState(kPageShow);
    // Showing the page later gives the same bytes as the read made before it was ever shown.
    EXPECT_EQ(backupData(), bytes);
}

TEST_F(MemorySwitchPageTest, TheLibraryExportsThePageWithItsTitle)
{
    useModel("QV-R70", kFullModel);
    PageLibrary library;
    // The page is loaded from the shared library and used through IPluginMenu, where CreatePage
    // answers 0.
    ASSERT_TRUE(library.Load("libDipConfigPage.so")) << library.error();
    IPluginMenu *page = library.page();
    ASSERT_EQ(page->CreatePage(&host_, host_.pane()), 0);
    char16_t title[kTitleBufferUnits] = {};
    EXPECT_EQ(page->GetMenuTitle(title), 1);
    EXPECT_EQ(std::u16string(title), u"Display Settings");
    EXPECT_EQ(page->QueryInfo(kQueryTakesPartInSave, nullptr), 1);
    EXPECT_EQ(page->ChangePageState(kPageShow), 1);
    EXPECT_TRUE(host_.saveEnabled) << "the page keeps the base refresh: Save enabled";
    page->DestroyPage();
}

TEST_F(MemorySwitchPageTest, TheKeyboardOpensTheCurrentLinesDropDownAndEscapeKeepsTheChoice)
{
    useModel("QV-R70", kFullModel);
    CMemorySwitchView *view = show();
    CSettingListCtrl *list = view->list();
    list->setFocus();
    // Down moves from the first row to the character set row, and F4 opens that row's drop-down.
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_F4);
    ASSERT_EQ(list->editingRow(), static_cast<int>(kCharsetRow));
    CExComboBox *box = list->editor(static_cast<int>(kCharsetRow));
    ASSERT_TRUE(box->view()->isVisible());
    // The first Escape closes only the list of options; the second closes the editor and hands the
    // focus back.
    QTest::keyClick(box->view(), Qt::Key_Escape);
    EXPECT_FALSE(box->view()->isVisible());
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_EQ(list->editingRow(), -1);
    EXPECT_FALSE(box->isVisible());
    EXPECT_EQ(list->window()->focusWidget(), list) << "the focus goes back to the list";
    EXPECT_EQ(host_.changedFlag, 0) << "closing without a new choice is no edit";
    EXPECT_EQ(page_.QueryInfo(kQueryHasDataToSave, nullptr), kPageNotAnswered);

    // A scroll closes an open drop-down, taking what it shows.
    ASSERT_TRUE(list->ShowEditor(static_cast<int>(kDirectionRow)));
    box = list->editor(static_cast<int>(kDirectionRow));
    box->hidePopup();
    box->setCurrentIndex(2);
    // Resizing a column closes the open editor and takes the option it shows, so the direction row
    // now holds that option's value and the page is marked changed.
    list->header()->resizeSection(CSettingListCtrl::kLabelColumn, 300);
    EXPECT_EQ(list->editingRow(), -1);
    EXPECT_EQ(page_.rows().Rows()[kDirectionRow].GetItemValue(), 256);
    EXPECT_EQ(host_.changedFlag, 1);
}

TEST_F(MemorySwitchPageTest, TheBacklightRowOffersTheModelsLevelsAfterItsOptions)
{
    useModel("QV-R70", kFullModel);
    CMemorySwitchView *view = create();
    CExComboBox *box = view->list()->editor(static_cast<int>(kBacklightRow));
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    // The two loaded options come first, then the levels the model lists, with their texts kept
    // exactly, trailing spaces included.
    EXPECT_EQ(texts, (QStringList{"(Do not change)", "Off", "1 (darkest)", "2 ", "3 "}));
}

} // namespace
} // namespace qvr::pages
