// Port selection and the add-port dialog on the offscreen platform: acceptance against qvrsim on a
// pseudo-terminal reached as COM5 (display, display behind a printer, printer without a display), a
// silent port, the port switch, Delete, the language, the pages' settings and the network page's own
// search over loopback.
#include "app/client/comm_state_dlg.h"
#include "app/client/communicator.h"
#include "app/engine/qvr_manager.h"
#include "app/engine/result_codes.h"
#include "app/ports/add_port_dlg.h"
#include "app/ports/port_description.h"
#include "app/ports/port_settings_network.h"
#include "app/ports/port_settings_pages.h"
#include "app/ports/search_reply.h"
#include "app/ports/select_port_dlg.h"
#include "app/ports/waite_dlg.h"
#include "app/shell/app_info.h"
#include "app/shell/command_line.h"
#include "app/shell/model_info.h"
#include "app/shell/setting_ini.h"
#include "lang/lang_binding.h"
#include "lang/lang_res_mgr.h"
#include "lang/select_language_dlg.h"
#include "pages/common/ex_combo_box.h"
#include "platform/deadline.h"
#include "platform/dosdevices.h"
#include "platform/folders.h"
#include "platform/private_profile.h"
#include "platform/utf.h"
#include "tests/support/modal_answer.h"
#include "tests/support/qvrsim_process.h"
#include "tests/support/test_env.h"
#include "tests/support/test_host.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

/* Readable failure output for texts. */
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace qvr::ports {
namespace {

namespace fs = std::filesystem;
using platform::Deadline;

// Common section that opens every AppInfo.ini the fixture writes, with the sections a test needs
// appended after it. The later expectations of the window title "QV-R Utility Ver.1.0.0" and the
// property "RK_UTILITY_QV-R70" are built from these values.
constexpr char kAppInfo[] = "[common]\nUtilityName=QV-R Utility\nUtilityVersion=1.0.0\nModelName=QV-R70\n";

/* Runs the event loop until the condition holds or ten seconds have passed. */
bool waitFor(const std::function<bool()> &condition)
{
    // The deadline is fixed once, before the loop, so the whole wait is bounded however long each
    // check takes. A condition that already holds returns true without running the event loop at
    // all.
    const Deadline until = Deadline::afterMs(10000);
    while (!condition()) {
        if (until.expired())
            return false;
        // Gives the dialogs' timers, sockets and signals up to 10 ms per pass. Without it, nothing
        // that the condition watches could change while the test thread spins here.
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

/* The next message box's text, answered with its first button (or closed). A silent port is given
 * up only after the printer's information mode timed out too, so the answer waits up to a minute. */
struct ShownMessages {
    // Text of every message box answered, in the order the boxes appeared. Tests check the count
    // as well, so an extra or missing box fails them.
    QStringList texts;
};
// Registers the answer before the code that shows the box, because that box runs modally and
// blocks the caller until answered. With close set, the box is dismissed instead of clicked, which
// the Delete test uses to answer its first confirmation without choosing Yes.
void answerMessage(ShownMessages &shown, bool close = false)
{
    constexpr int kMinuteOfPolls = 6000;
    test::answerNextModal<QMessageBox>([&shown, close](QMessageBox *box) {
        shown.texts << box->text();
        if (close)
            box->close();
        else
            box->buttons().front()->click();
    }, kMinuteOfPolls);
}

// Reads message id from the Messages table of the given resource manager into a buffer that starts
// empty. The result is whatever FindText wrote, so expected texts follow the loaded language file
// rather than literals.
QString text(lang::CLangResMgr &texts, int id)
{
    std::u16string out;
    texts.FindText(lang::TextTable::Messages, id, out);
    return QString::fromStdU16String(out);
}

/* Sees the communication-wait window being created inside a dialog. */
class WaitWindowWatch : public QObject {
public:
    // Set once and never cleared, so each watch serves one dialog's lifetime.
    bool created = false;

protected:
    // Runs for events sent to the dialog it is installed on. ChildAdded reports each new child,
    // and only a child that casts to the communication-wait dialog sets the flag. It returns the
    // base filter's result, so no event is swallowed.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ChildAdded &&
            qobject_cast<app::CCommStateDlg *>(static_cast<QChildEvent *>(event)->child()))
            created = true;
        return QObject::eventFilter(watched, event);
    }
};

/* The services of the application object over the real communication library, display manager and
 * model information, with an application information file of the test's own. */
class PortDialogs : public ::testing::Test {
protected:
    // Builds a fresh program folder and registers every service the dialogs look up in
    // app_.others. It also empties the saved-port list of the shared communicator, so each test
    // starts with no remembered ports.
    void SetUp() override
    {
        program_ = test::freshDir("ports-program");
        // Default application information: all five port-type entries in PortList and serial
        // choices with defaults. Tests that need narrower choices overwrite it through
        // writeAppInfo.
        writeAppInfo("[Port]\nPortList=0,1,2,3,4\nDefaultPort=0\n[Port_COM]\nBaudrate=9600,19200,115200\n"
                     "BaudrateDefault=115200\nParity=0,1,2\nDataBit=7,8\nDataBitDefault=8\nStopBit=1,2\n"
                     "StopBitDefault=2\nFlowControl=0,1,2\n");
        app_.localizer.SetFolder(lang::languageFolder());
        models_.SetModelFolder(platform::programDir().u16string());
        // The settings file in the test's own program folder. The language tests read
        // LANGUAGE/LANGID back from it.
        settings_ = std::make_unique<shell::CSettingIni>(program_ / "Settings.Ini");
        manager_.AttachCommunicator(&communicator());
        // Each pointer is cast to the interface type first, so the stored pointer has the type the
        // dialogs convert it back to.
        app_.others[shell::kObjCommunicator] = static_cast<app::ICommunicator *>(&communicator());
        app_.others[shell::kObjDisplayManager] = static_cast<app::IQVRManager *>(&manager_);
        app_.others[shell::kObjModelInfoManager] = static_cast<shell::IModelInfoManager *>(&models_);
        app_.others[shell::kObjModelInfo] = static_cast<shell::IModelInfoManager *>(&models_);
        app_.others[shell::kObjSettingIni] = static_cast<shell::ISettingIni *>(settings_.get());
        // The communicator outlives each test, so ports saved by an earlier test are still listed.
        // The loop walks a copied list, so removing records while iterating is harmless. The
        // empty-list test depends on this cleanup.
        app::PortList remembered;
        communicator().GetSavedPorts(remembered);
        for (const comm::PortRecord &record : remembered)
            communicator().RemoveSavedPort(&record);
        // The COM5, COM6 and COM9 names resolve through links placed in this folder, so it must
        // exist before any test creates them.
        fs::create_directories(platform::dosDevicesDir());
        // Two resource managers, one per dialog section, give the expected message texts of the
        // select and add dialogs.
        texts_.OpenLanguageFile(lang::languageFolder(), 0x0409, 0x0409);
        texts_.LoadSection("SelectPortDlg");
        addTexts_.OpenLanguageFile(lang::languageFolder(), 0x0409, 0x0409);
        addTexts_.LoadSection("AddPortDlg");
    }
    void TearDown() override
    {
        // Closes the shared communicator before qvrsim is stopped. That way no connection opened
        // by this test carries into the next test, which reuses the same object.
        communicator().Close();
        sim_.reset();
    }
    // Replaces the whole file, so any section missing from extra is missing for the dialogs too. A
    // new CAppInfo is built and re-registered so that dialogs created afterwards read the new
    // file.
    void writeAppInfo(const std::string &extra)
    {
        std::ofstream(program_ / "AppInfo.ini") << kAppInfo << extra;
        appInfo_ = std::make_unique<shell::CAppInfo>(program_);
        app_.others[shell::kObjAppInfo] = static_cast<shell::IAppInfo *>(appInfo_.get());
    }
    /* qvrsim on a pseudo-terminal reached as COM5. */
    void startSim(const std::vector<std::string> &extra)
    {
        // --pty puts qvrsim's pseudo-terminal at the com5 link, which is how the serial name COM5
        // reaches it. The --model value is the DeviceName the tests later expect.
        std::vector<std::string> args = {"--pty", (platform::dosDevicesDir() / "com5").string(), "--restart-ms", "0",
                                         "--model", "QV-R70"};
        args.insert(args.end(), extra.begin(), extra.end());
        sim_ = std::make_unique<test::QvrsimProcess>(args);
        // A failed ASSERT here only leaves this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(sim_->waitReady(Deadline::afterMs(10000)));
    }
    // A serial record at 115200 bps for the named port. Device name and type stay whatever
    // freshPortRecord sets, so the probe or the saved list has to fill them.
    static comm::PortRecord serialRecord(const char *name)
    {
        comm::PortRecord record = comm::freshPortRecord();
        comm::setPortText(record.PortTypeName, std::string_view("COM"));
        comm::setPortText(record.PortName, std::string_view(name));
        record.PortType = comm::kPortSerial;
        record.SerialSpeed = 115200;
        return record;
    }
    /* The remembered record of the port, if any. */
    std::optional<comm::PortRecord> remembered(const char *name)
    {
        app::PortList list;
        communicator().GetSavedPorts(list);
        for (const comm::PortRecord &record : list)
            if (comm::portTextUtf8(record.PortName) == name)
                return record;
        return std::nullopt;
    }
    // A function-local static, created on first use and shared by every test in the process. This
    // is why SetUp clears its saved ports and each test closes it.
    static app::CCommunicator &communicator()
    {
        static app::CCommunicator shared; // the program keeps one library object for the run
        return shared;
    }

    test::TestApp app_;
    fs::path program_;
    std::unique_ptr<shell::CAppInfo> appInfo_;
    std::unique_ptr<shell::CSettingIni> settings_;
    shell::CModelInfoManager models_;
    app::CQVRManager manager_;
    std::unique_ptr<test::QvrsimProcess> sim_;
    lang::CLangResMgr texts_;
    lang::CLangResMgr addTexts_;
};

// Both cases need their cleanup at the end of the loop body. Otherwise the second case would find
// COM5 already remembered and a qvrsim still holding the com5 link.
TEST_F(PortDialogs, DisplaysReachableOnComFiveAreAcceptedAndRemembered)
{
    struct {
        const char *name;
        std::vector<std::string> options;
        std::int32_t deviceType;
    } cases[] = {
        {"display", {}, comm::kDeviceTypeDisplay},
        {"display behind a printer", {"--role", "printer"}, comm::kDeviceTypePrinter},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(startSim(c.options));
        const comm::PortRecord com5 = serialRecord("COM5");
        ASSERT_EQ(communicator().AddSavedPort(&com5), app::kResultOk);
        // The answer below must be registered before exec, because exec blocks until the dialog
        // closes.
        CSelectPortDlg dialog(&app_);
        WaitWindowWatch watch;
        dialog.installEventFilter(&watch);
        // Runs once the dialog is shown: the one saved port is the only row, with the port name in
        // column 2. accept() then starts the probe of COM5.
        test::answerNextModal<CSelectPortDlg>([](CSelectPortDlg *shown) {
            EXPECT_EQ(shown->portList()->topLevelItemCount(), 1);
            EXPECT_EQ(shown->portList()->topLevelItem(0)->text(2), "COM5");
            shown->accept();
        });
        ASSERT_EQ(dialog.exec(), QDialog::Accepted);
        EXPECT_EQ(comm::portTextUtf8(dialog.acceptedRecord().DeviceName), "QV-R70");
        EXPECT_EQ(dialog.acceptedRecord().DeviceType, c.deviceType);
        // Only set if a communication-wait dialog became a child of this dialog during the probe.
        EXPECT_TRUE(watch.created) << "the probe ran behind the wait window";
        const auto kept = remembered("COM5");
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(kept->DeviceType, c.deviceType);
        // Removes the saved port and stops qvrsim so the next case starts from an empty list and a
        // fresh pseudo-terminal.
        communicator().RemoveSavedPort(&*kept);
        communicator().Close();
        sim_.reset();
    }
}

// qvrsim is run in its printer-without-display role. Accepting COM5 must then show one box whose
// text is message 3 and message 50 joined by a newline.
TEST_F(PortDialogs, APrinterWithoutADisplayIsRefusedWithTextThreeAndTheHint)
{
    ASSERT_NO_FATAL_FAILURE(startSim({"--role", "printer-nodisplay"}));
    const comm::PortRecord com5 = serialRecord("COM5");
    ASSERT_EQ(communicator().AddSavedPort(&com5), app::kResultOk);
    CSelectPortDlg dialog(&app_);
    ShownMessages shown;
    // The message answer is registered inside the dialog's answer, before accept(), because the
    // refusal box appears while accept() is still running.
    test::answerNextModal<CSelectPortDlg>([&shown](CSelectPortDlg *open) {
        answerMessage(shown);
        // Because the port was refused, accept() returns with the dialog still shown; reject() is
        // what ends exec.
        open->accept();
        EXPECT_TRUE(open->isVisible()) << "a refused port leaves the dialog open";
        open->reject();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    ASSERT_EQ(shown.texts.size(), 1);
    EXPECT_EQ(shown.texts[0], QString(text(texts_, 3) + "\n" + text(texts_, 50)));
}

TEST_F(PortDialogs, ASilentPortIsRefusedAndItsRememberedStateRestored)
{
    // A pseudo-terminal nobody answers on, reached as COM6.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const fs::path link = platform::dosDevicesDir() / "com6";
    // create_symlink fails if the link already exists, so a leftover link is removed first.
    fs::remove(link);
    fs::create_symlink(::ptsname(master), link);
    // Saved with a name and no-device type that the failed probe must leave untouched.
    comm::PortRecord com6 = serialRecord("COM6");
    comm::setPortText(com6.DeviceName, std::string_view("QV-R30"));
    com6.DeviceType = comm::kDeviceTypeNoDevice;
    ASSERT_EQ(communicator().AddSavedPort(&com6), app::kResultOk);
    // Dereferenced without a check, relying on the AddSavedPort just above having succeeded.
    const comm::PortRecord before = *remembered("COM6");

    CSelectPortDlg dialog(&app_);
    ShownMessages shown;
    test::answerNextModal<CSelectPortDlg>([&shown](CSelectPortDlg *open) {
        answerMessage(shown);
        open->accept();
        EXPECT_TRUE(open->isVisible()) << "a refused port leaves the dialog open";
        open->reject();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    ASSERT_EQ(shown.texts.size(), 1);
    // Only the start of the message is compared, so the message may carry further text after
    // message 1 and message 50.
    EXPECT_TRUE(shown.texts[0].startsWith(text(texts_, 1) + "\n" + text(texts_, 50))) << shown.texts[0].toStdString();
    const auto after = remembered("COM6");
    ASSERT_TRUE(after.has_value());
    // The refused probe must not overwrite the remembered device type or name with what it failed
    // to learn.
    EXPECT_EQ(after->DeviceType, before.DeviceType);
    EXPECT_EQ(comm::portTextUtf8(after->DeviceName), "QV-R30");
    ::close(master);
    fs::remove(link);
}

TEST_F(PortDialogs, ThePortSwitchWithADisplayOnItsPortClosesTheDialogUnseen)
{
    ASSERT_NO_FATAL_FAILURE(startSim({}));
    shell::CExtCommandLineInfo commandLine;
    // The switch gives type, port, speed and two more fields. The speed, 115200, is checked below.
    commandLine.ParseParam(u"/pCOM,COM5,115200,0,8");
    // The record is built from the switch alone, so no device is known yet and the type is
    // no-device.
    const auto preselected = PortSwitchRecord(commandLine, &communicator());
    ASSERT_TRUE(preselected.has_value());
    EXPECT_EQ(preselected->DeviceType, comm::kDeviceTypeNoDevice);
    EXPECT_EQ(preselected->SerialSpeed, 115200);

    CSelectPortDlg dialog(&app_);
    dialog.SetPreselection(*preselected);
    // No answer is registered for the dialog, so if it were shown, exec would wait for ever.
    // Returning Accepted shows the preselected port was probed and taken without the dialog
    // appearing.
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_TRUE(dialog.acceptedWithoutShowing());
    EXPECT_EQ(comm::portTextUtf8(dialog.acceptedRecord().DeviceName), "QV-R70");
    // The preselected port is used but not added to the saved list.
    EXPECT_FALSE(remembered("COM5").has_value()) << "a preselected port is not remembered";
}

TEST_F(PortDialogs, AFailedPortSwitchShowsTheReasonAndLeavesTheDialogOpen)
{
    // The com9 link points at a path that does not exist, so opening COM9 fails.
    const fs::path link = platform::dosDevicesDir() / "com9";
    fs::remove(link);
    fs::create_symlink("/nonexistent/tty", link); // no such device
    const comm::PortRecord com9 = serialRecord("COM9");
    ShownMessages shown;
    // Registered before exec, because the failure box appears before the dialog itself is shown.
    // The dialog's own answer below then catches the dialog that opens after the failure.
    answerMessage(shown);
    CSelectPortDlg dialog(&app_);
    dialog.SetPreselection(com9);
    bool opened = false;
    test::answerNextModal<CSelectPortDlg>([&opened](CSelectPortDlg *open) {
        opened = true;
        open->reject();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_TRUE(opened);
    EXPECT_FALSE(dialog.acceptedWithoutShowing());
    ASSERT_EQ(shown.texts.size(), 1);
    EXPECT_TRUE(shown.texts[0].startsWith(text(texts_, 1))) << shown.texts[0].toStdString();
    // The box has message 1 at the start and message 62 somewhere in it.
    EXPECT_TRUE(shown.texts[0].contains(text(texts_, 62))) << shown.texts[0].toStdString();
    fs::remove(link);
}

TEST_F(PortDialogs, ANetworkPortSwitchForAnUnknownAddressStillPreselects)
{
    shell::CExtCommandLineInfo commandLine;
    // Nothing answers at this address, yet the switch still yields a network record with the
    // address as its port name.
    commandLine.ParseParam(u"/pNET,127.0.0.99");
    const auto preselected = PortSwitchRecord(commandLine, &communicator());
    ASSERT_TRUE(preselected.has_value());
    EXPECT_EQ(comm::portTextUtf8(preselected->PortName), "127.0.0.99");
    EXPECT_EQ(comm::portTextUtf8(preselected->PortTypeName), "NET");
    EXPECT_EQ(preselected->PortType, comm::kPortNetwork);

    // Without a parsed switch there is no preselection.
    shell::CExtCommandLineInfo normal;
    EXPECT_FALSE(PortSwitchRecord(normal, &communicator()).has_value());
}

TEST_F(PortDialogs, DeleteRemovesOnlyAfterYes)
{
    const comm::PortRecord com7 = serialRecord("COM7");
    ASSERT_EQ(communicator().AddSavedPort(&com7), app::kResultOk);
    CSelectPortDlg dialog(&app_);
    ShownMessages shown;
    test::answerNextModal<CSelectPortDlg>([&shown](CSelectPortDlg *open) {
        // The first Delete confirmation is closed, not answered Yes, so the row must stay.
        answerMessage(shown, /*close=*/true);
        open->DeletePort();
        EXPECT_EQ(open->portList()->topLevelItemCount(), 1);
        // Registered only after the first DeletePort returned, so this answer catches the second
        // confirmation box and clicks its Yes-role button.
        test::answerNextModal<QMessageBox>([](QMessageBox *box) {
            for (QAbstractButton *button : box->buttons())
                if (box->buttonRole(button) == QMessageBox::YesRole)
                    button->click();
        });
        open->DeletePort();
        EXPECT_EQ(open->portList()->topLevelItemCount(), 0);
        open->reject();
    });
    dialog.exec();
    // Only the first box passes through answerMessage, so exactly one text is recorded.
    ASSERT_EQ(shown.texts.size(), 1);
    EXPECT_EQ(shown.texts[0], text(texts_, 100));
    EXPECT_FALSE(remembered("COM7").has_value());
}

TEST_F(PortDialogs, AnEmptyListLeavesOkAndDeleteDisabledAndCancelKeepsTheLanguage)
{
    // The language is set before the dialog is built, so the dialog opens already translated.
    app_.localizer.SetLanguage(0x0407);
    CSelectPortDlg dialog(&app_);
    test::answerNextModal<CSelectPortDlg>([](CSelectPortDlg *open) {
        // With no saved ports (SetUp cleared them), OK (control 1) and Delete are disabled while
        // Add stays usable.
        for (int id : {1, CSelectPortDlg::kDeleteButton})
            EXPECT_FALSE(lang::findControl(open, id)->isEnabled()) << id;
        EXPECT_TRUE(lang::findControl(open, CSelectPortDlg::kAddButton)->isEnabled());
        EXPECT_EQ(static_cast<QLabel *>(lang::findControl(open, CSelectPortDlg::kLanguageText))->text(),
                  "Sprache: Deutsch");
        EXPECT_EQ(open->windowTitle(), "QV-R Utility Ver.1.0.0");
        EXPECT_EQ(open->portList()->headerItem()->text(2), "Anschluss");
        EXPECT_TRUE(open->property("RK_UTILITY_QV-R70").toBool());
        open->reject();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    const auto file = platform::ProfileFile::load(program_ / "Settings.Ini");
    // 0x0407 is stored as its hex digits without prefix, so the cancelled dialog still wrote
    // "407".
    EXPECT_EQ(file.string("LANGUAGE", "LANGID", ""), "407");
}

TEST_F(PortDialogs, AnAddedPortIsRememberedAndItsRowSelected)
{
    // Only the serial page with one speed, so the add dialog opens on the page where COM5 is
    // picked.
    writeAppInfo("[Port]\nPortList=0\n[Port_COM]\nBaudrate=115200\n");
    ASSERT_NO_FATAL_FAILURE(startSim({}));
    const comm::PortRecord com7 = serialRecord("COM7");
    // COM7 gives the list an existing row, so the test also shows the selection moves to the newly
    // added row.
    ASSERT_EQ(communicator().AddSavedPort(&com7), app::kResultOk);
    CSelectPortDlg dialog(&app_);
    test::answerNextModal<CSelectPortDlg>([](CSelectPortDlg *open) {
        // Registered inside the outer answer and before AddPort, because AddPort runs the add
        // dialog modally.
        test::answerNextModal<CAddPortDlg>([](CAddPortDlg *add) {
            EXPECT_EQ(add->windowTitle(), "Add Port...");
            CPortSettingsBase *page = add->currentPage();
            page->portCombo()->setCurrentIndex(page->portCombo()->findText("COM5"));
            // Enter on the page is the dialog's OK.
            QTest::keyClick(page, Qt::Key_Return);
        });
        open->AddPort();
        // The new COM5 row is the only selected one. Column 0 holds the device name and column 2
        // holds the port.
        ASSERT_EQ(open->portList()->selectedItems().size(), 1);
        EXPECT_EQ(open->portList()->selectedItems().front()->text(2), "COM5");
        EXPECT_EQ(open->portList()->selectedItems().front()->text(0), "QV-R70");
        open->reject();
    });
    dialog.exec();
    const auto added = remembered("COM5");
    ASSERT_TRUE(added.has_value());
    // The add went through a probe, since the saved record carries the display type that qvrsim
    // reported.
    EXPECT_EQ(added->DeviceType, comm::kDeviceTypeDisplay);
}

TEST_F(PortDialogs, AnotherLanguageRebindsTheDialogAndIsSavedOnCancel)
{
    CSelectPortDlg dialog(&app_);
    test::answerNextModal<CSelectPortDlg>([](CSelectPortDlg *open) {
        test::answerNextModal<lang::CSelectLanguageDlg>([](lang::CSelectLanguageDlg *languages) {
            // The list's item data are language ids, so findData picks the entry for 0x0407.
            auto *list = static_cast<QComboBox *>(lang::findControl(languages, lang::CSelectLanguageDlg::kLanguageList));
            list->setCurrentIndex(list->findData(0x0407));
            languages->accept();
        });
        // Rebinding happens in place: the open dialog's label and Add button change text without
        // being reopened.
        open->SelectLanguage();
        EXPECT_EQ(static_cast<QLabel *>(lang::findControl(open, CSelectPortDlg::kLanguageText))->text(),
                  "Sprache: Deutsch");
        EXPECT_EQ(static_cast<QPushButton *>(lang::findControl(open, CSelectPortDlg::kAddButton))->text(),
                  "Anschluss hinzufügen...");
        open->reject();
    });
    dialog.exec();
    const auto file = platform::ProfileFile::load(program_ / "Settings.Ini");
    // Cancelling the port dialog does not undo the language choice; it is saved as "407".
    EXPECT_EQ(file.string("LANGUAGE", "LANGID", ""), "407");
}

TEST_F(PortDialogs, PortListOffersItsPagesInOrderOnce)
{
    struct {
        const char *list;
        std::vector<int> offered;
    } cases[] = {{"1,3", {kPageParallel, kPageNetwork}}, {"0,0,5", {kPageSerial}}, {"", {}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.list);
        writeAppInfo(std::string("[Port]\nPortList=") + c.list + "\n");
        CAddPortDlg dialog(&app_, "Add");
        EXPECT_EQ(dialog.offeredPages(), c.offered);
        int shownButtons = 0;
        // Counts the page buttons left visible out of all kPortPageCount, which must equal the
        // number of offered pages.
        for (int k = 0; k < kPortPageCount; ++k)
            shownButtons += !lang::findControl(&dialog, CAddPortDlg::kFirstPageButton + k)->isHidden();
        EXPECT_EQ(shownButtons, static_cast<int>(c.offered.size()));
        if (c.offered.empty()) {
            // With nothing offered, OK (control 1) and the communication test are disabled.
            EXPECT_FALSE(lang::findControl(&dialog, 1)->isEnabled());
            EXPECT_FALSE(lang::findControl(&dialog, CAddPortDlg::kTestButton)->isEnabled());
        } else {
            // With any page offered, the dialog starts on the first one in order.
            EXPECT_EQ(dialog.currentPosition(), 0);
        }
    }
}

TEST_F(PortDialogs, SerialSettingsComeFromTheApplicationInformationWithTheirDefaults)
{
    // No Parity key. Baud 9600,19200 defaults to 19200, so the baud combo's current index is 1,
    // shown with the " bps" suffix.
    writeAppInfo("[Port]\nPortList=0\n[Port_COM]\nBaudrate=9600,19200\nBaudrateDefault=19200\nDataBit=7,8\n"
                 "DataBitDefault=7\nStopBit=1,2\nStopBitDefault=2\n");
    ASSERT_NO_FATAL_FAILURE(startSim({}));
    CAddPortDlg dialog(&app_, "Add");
    auto *page = static_cast<CPortSettingsCOM *>(dialog.page(kPageSerial));
    ASSERT_NE(page, nullptr);
    pages::CExComboBox *baud = page->settingCombo(2104);
    EXPECT_EQ(baud->currentIndex(), 1);
    EXPECT_EQ(baud->currentText(), "19200 bps");
    // No "Parity": its combo and label are hidden and the record keeps the enumerated parity.
    EXPECT_TRUE(page->settingCombo(2106)->isHidden());
    EXPECT_TRUE(lang::findControl(page, 2105)->isHidden());

    // The index into the port combo doubles as the index into page->ports(), as the parity check
    // below relies on.
    const int com5 = page->portCombo()->findText("COM5");
    ASSERT_GE(com5, 0);
    page->portCombo()->setCurrentIndex(com5);
    // Read once before changing the stop-bit combo, so the byte compare below can show that the
    // change reached no field.
    comm::PortRecord before{};
    page->GetSelectedPortRecord(before);
    page->settingCombo(2110)->setCurrentIndex(0); // StopBit: shown, never stored
    comm::PortRecord record{};
    page->GetSelectedPortRecord(record);
    EXPECT_EQ(record.SerialSpeed, 19200);
    EXPECT_EQ(record.SerialDataLength, 7);
    // With no Parity choice offered, the record takes the parity of the enumerated port entry at
    // the same index.
    EXPECT_EQ(record.SerialParity, page->ports()[static_cast<std::size_t>(com5)].SerialParity);
    // Both records start value-initialised, so equal bytes mean the stop-bit selection is not part
    // of the record.
    EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
}

TEST_F(PortDialogs, TheCommunicationTestIdentifiesTheDisplayAndOkReturnsItsRecord)
{
    writeAppInfo("[Port]\nPortList=0\n[Port_COM]\nBaudrate=115200\n");
    ASSERT_NO_FATAL_FAILURE(startSim({}));
    CAddPortDlg dialog(&app_, "Add");
    // this is captured to read the add dialog's texts from addTexts_.
    test::answerNextModal<CAddPortDlg>([this](CAddPortDlg *open) {
        CPortSettingsBase *page = open->currentPage();
        page->portCombo()->setCurrentIndex(page->portCombo()->findText("COM5"));
        ShownMessages shown;
        // Registered before CommunicationTest, which shows its result box modally. The one text
        // must be the success message.
        answerMessage(shown);
        open->CommunicationTest();
        EXPECT_EQ(shown.texts, QStringList{text(addTexts_, CAddPortDlg::kTestSucceededText)});
        open->accept();
    });
    ASSERT_EQ(dialog.exec(), QDialog::Accepted);
    // result() carries the probed port: name, device name and display type.
    EXPECT_EQ(comm::portTextUtf8(dialog.result().PortName), "COM5");
    EXPECT_EQ(comm::portTextUtf8(dialog.result().DeviceName), "QV-R70");
    EXPECT_EQ(dialog.result().DeviceType, comm::kDeviceTypeDisplay);
}

/* The control numbers of the widgets Tab reaches, in order, from the dialog's first. */
std::vector<int> tabChain(QDialog &dialog)
{
    std::vector<int> ids;
    for (QWidget *w = dialog.nextInFocusChain(); w && w != &dialog; w = w->nextInFocusChain())
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(&dialog))
            ids.push_back(w->property(lang::kControlIdProperty).toInt());
    return ids;
}

TEST_F(PortDialogs, TabFollowsTheReadingOrderAndEnterIsOk)
{
    CSelectPortDlg select(&app_);
    // The select dialog's fields 1004 to 1007, then OK (1) and Cancel (2). OK is the default
    // button, so Enter means OK.
    EXPECT_EQ(tabChain(select), (std::vector<int>{1004, 1005, 1006, 1007, 1, 2}));
    EXPECT_TRUE(static_cast<QPushButton *>(lang::findControl(&select, 1))->isDefault());

    CAddPortDlg add(&app_, "Add");
    // The page buttons, the serial page's fields, then the dialog's buttons.
    EXPECT_EQ(tabChain(add),
              (std::vector<int>{2002, 2003, 2004, 2005, 2006, 2102, 2104, 2106, 2108, 2110, 2112, 2007, 2008, 1, 2}));
    EXPECT_TRUE(static_cast<QPushButton *>(lang::findControl(&add, 1))->isDefault());
    add.SelectPage(3);
    // After switching pages, that page's fields, 2402 and 2405, take the serial fields' place in
    // the chain, and the rest of the order is unchanged.
    EXPECT_EQ(tabChain(add), (std::vector<int>{2002, 2003, 2004, 2005, 2006, 2402, 2405, 2007, 2008, 1, 2}));
}

TEST(PortDescription, NamesThePrinterOnTheSamePortNumber)
{
    const fs::path dir = test::freshDir("opos");
    const fs::path printers = dir / "POSPrinter.ini";
    // [Short] names ESD, which carries no number and so never matches. ESDPRT2 and ESDPRT3 carry
    // numbers 2 and 3.
    std::ofstream(printers) << "[Short]\nPort=ESD\n[Other]\nPort=ESDPRT2\n[Front]\nPort=ESDPRT3\n";
    struct {
        const char *path;
        const char *description;
    } cases[] = {
        {"pipe://rk/ESDPRT3", "ESDPRT3(Front)"},
        {"PIPE://QV/rksprt002/x", "rksprt002(Other)"},
        {"pipe://rk/ESDPRT9", "ESDPRT9"},
        {"pipe://rk/ESD", ""},     // shorter than the six-letter prefix: no number, no printer
        {"pipe://rk/ESDPR", ""},   // no printer port named
        {"tcp://10.0.0.1", ""},
        {"pipe://rk/ESDPRT", "ESDPRT"}, // nothing after the prefix: no number
    };
    for (const auto &c : cases) {
        comm::PortRecord record{};
        comm::setPortText(record.PortPath, std::string_view(c.path));
        EXPECT_EQ(platform::utf16ToUtf8(PortDescription(record, printers)), c.description) << c.path;
    }
}

TEST(SearchReply, OnlyTheRepliesOfTheByteRulesAreAccepted)
{
    // Builds a reply of the given total length: six head bytes, the form in byte 10, and the body
    // length after the 14-byte header in bytes 12-13, high byte first. For example, reply(0, 40)
    // has 0 and 26 there. Form 0 gets NX-K at byte 14 only when at least 18 bytes exist. Form 0xE0
    // gets 4 in byte 75 only when at least 76 bytes exist.
    auto reply = [](std::uint8_t form, std::size_t length) {
        std::vector<std::uint8_t> bytes(length, 0);
        const char head[] = "KAVELp";
        std::memcpy(bytes.data(), head, 6);
        bytes[10] = form;
        bytes[12] = static_cast<std::uint8_t>((length - 14) >> 8);
        bytes[13] = static_cast<std::uint8_t>(length - 14);
        if (form == 0 && length >= 18)
            std::memcpy(bytes.data() + 14, "NX-K", 4);
        if (form == 0xE0 && length >= 76)
            bytes[75] = 4;
        return bytes;
    };
    auto upper = reply(0, 40);
    // The head must match exactly; changing the case of byte 5 alone must be enough to reject the
    // reply.
    upper[5] = 'P';
    auto badLength = reply(0, 40);
    // 27 instead of the true 26 body bytes.
    badLength[13] = 27;
    auto noNx = reply(0, 40);
    noNx[14] = 'M';
    // 14 bytes minus one: thirteen, less than the header.
    auto headerOnly = reply(0, 14);
    headerOnly.pop_back();
    auto otherByte75 = reply(0xE0, 80);
    otherByte75[75] = 3;
    struct {
        const char *name;
        std::vector<std::uint8_t> bytes;
        bool accepted;
    } cases[] = {
        {"NX-K form", reply(0, 40), true},
        {"0xE0 form", reply(0xE0, 80), true},
        {"upper-case byte 5", upper, false},
        {"wrong length bytes", badLength, false},
        {"no NX-K", noNx, false},
        {"short NX-K form", reply(0, 17), false},
        {"short 0xE0 form", reply(0xE0, 75), false},
        {"0xE0 form with another byte 75", otherByte75, false},
        {"shorter than the header", headerOnly, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsSearchReply(c.bytes.data(), c.bytes.size()), c.accepted) << c.name;
}

/* Devices answering the network page's search from loopback addresses of their own. */
class SearchResponder {
public:
    // Binds a UDP socket to the test's broadcast address on kSearchPort, so it receives the page's
    // search there. ok_ records only whether the bind worked.
    explicit SearchResponder(const std::string &broadcast)
    {
        listen_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address = endpoint(broadcast, kSearchPort);
        ok_ = ::bind(listen_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~SearchResponder() { ::close(listen_); }
    bool ok() const { return ok_; }
    /* Waits for one request; the replies go to its sender from the given addresses, in order. */
    bool answer(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> &replies)
    {
        // A ten-second receive timeout, so a search that never comes ends the wait instead of
        // blocking the thread.
        timeval wait{10, 0};
        ::setsockopt(listen_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        std::uint8_t request[64];
        sockaddr_in sender{};
        socklen_t length = sizeof sender;
        // Only a 14-byte request counts. A timeout or a datagram of any other size returns false
        // without sending replies.
        if (::recvfrom(listen_, request, sizeof request, 0, reinterpret_cast<sockaddr *>(&sender), &length) != 14)
            return false;
        // Each reply leaves from its own socket bound to the given loopback address on an
        // ephemeral port. The page therefore sees a separate sender per entry, in list order.
        for (const auto &[from, bytes] : replies) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in local = endpoint(from, 0);
            ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local);
            ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&sender), sizeof sender);
            ::close(fd);
        }
        return true;
    }

private:
    // An IPv4 address in network byte order for the given dotted address and port.
    static sockaddr_in endpoint(const std::string &ip, std::uint16_t port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
        return address;
    }
    int listen_ = -1;
    bool ok_ = false;
};

TEST(NetworkPage, TheSearchListsEachAnsweringDeviceOnceAndIgnoresBadReplies)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    const std::string broadcast = test::uniqueLoopbackAddress();
    ::setenv("QVR_BROADCAST_ADDR", broadcast.c_str(), 1);
    SearchResponder responder(broadcast);
    ASSERT_TRUE(responder.ok());

    // Same layout as in the SearchReply test, but only byte 13 holds the length, which suffices
    // for bodies under 256 bytes. NX-K is written without a length check because every form-0
    // reply here is at least 30 bytes long.
    auto reply = [](std::uint8_t form, std::size_t length) {
        std::vector<std::uint8_t> bytes(length, 0);
        std::memcpy(bytes.data(), "KAVELp", 6);
        bytes[10] = form;
        bytes[13] = static_cast<std::uint8_t>(length - 14);
        if (form == 0)
            std::memcpy(bytes.data() + 14, "NX-K", 4);
        else if (length >= 76)
            bytes[75] = 4;
        return bytes;
    };
    auto upper = reply(0, 30);
    upper[5] = 'P';
    auto badLength = reply(0, 30);
    // 3 instead of the true 16 body bytes.
    badLength[13] = 3;

    lang::CLangResMgr texts;
    CPortSettingsNetwork page(texts, nullptr);
    int read = 0;
    // Counts every reply the page reads, whether accepted or not, so the wait can cover all seven.
    QObject::connect(&page, &CPortSettingsNetwork::replyRead, [&read](bool) { ++read; });
    ASSERT_FALSE(page.searchedInterfaces().isEmpty());
    // Typed before the replies arrive, so the page can select the matching row once .2 is found.
    page.addressEdit()->setText("127.0.7.2");
    // The responder runs on another thread because the page reads replies only while the main
    // thread runs the event loop in waitFor.
    std::thread device([&] {
        // Seven replies: a duplicate from .1, an upper-case head from .3, a wrong length from .4,
        // and a 0xE0 reply from .6 too short for byte 75. Only .1, .2 and .5 may be listed, and .1
        // only once.
        responder.answer({{"127.0.7.1", reply(0, 30)},
                          {"127.0.7.1", reply(0, 30)},
                          {"127.0.7.2", reply(0xE0, 100)},
                          {"127.0.7.3", upper},
                          {"127.0.7.4", badLength},
                          {"127.0.7.5", reply(0xE0, 200)},
                          {"127.0.7.6", reply(0xE0, 40)}});
    });
    ASSERT_TRUE(waitFor([&] { return read >= 7; }));
    device.join();
    QStringList found;
    for (int i = 0; i < page.foundList()->count(); ++i)
        found << page.foundList()->item(i)->text();
    EXPECT_EQ(found, (QStringList{"127.0.7.1", "127.0.7.2", "127.0.7.5"}));
    // Row 1 is .2, the typed address.
    EXPECT_EQ(page.foundList()->currentRow(), 1) << "the typed address is selected in the list";

    page.foundList()->setCurrentRow(2);
    comm::PortRecord record{};
    page.GetSelectedPortRecord(record);
    EXPECT_EQ(comm::portTextUtf8(record.PortName), "127.0.7.5");
    EXPECT_EQ(comm::portTextUtf8(record.PortTypeName), "NET");
    EXPECT_EQ(record.PortType, comm::kPortNetwork);
    // Picking .5, whose reply was of form 0xE0, yields a network record of printer type.
    EXPECT_EQ(record.DeviceType, comm::kDeviceTypePrinter);
    // With the address field emptied, the page reports no port choice.
    page.addressEdit()->clear();
    EXPECT_FALSE(page.HasPortChoice());
}

TEST(NetworkPage, TwoVirtualInterfacesAreFoundOnceEach)
{
    QVR_REQUIRE_PRIVATE_NETWORK();
    const std::string broadcast = test::uniqueLoopbackAddress();
    ::setenv("QVR_BROADCAST_ADDR", broadcast.c_str(), 1);
    const std::string first = test::uniqueLoopbackAddress();
    const std::string second = test::uniqueLoopbackAddress();
    // qvrsim answers the search on the broadcast address from two device addresses of its own.
    test::QvrsimProcess sim({"--nwc", broadcast, "--nwc-device", first, "--nwc-device", second});
    ASSERT_TRUE(sim.waitReady(Deadline::afterMs(10000)));
    lang::CLangResMgr texts;
    CPortSettingsNetwork page(texts, nullptr);
    // The first search, started by the page on its own, must list both devices before the refresh.
    ASSERT_TRUE(waitFor([&] { return page.foundList()->count() >= 2; }));
    page.RefreshPortList(); // a second search empties the list and finds both again
    int sent = 0;
    // Connected after RefreshPortList, so the wait needs a send that happens later in the event
    // loop, followed by both devices listed again.
    QObject::connect(&page, &CPortSettingsNetwork::searchSent, [&sent] { ++sent; });
    ASSERT_TRUE(waitFor([&] { return sent == 1 && page.foundList()->count() >= 2; }));
    QStringList found;
    for (int i = 0; i < page.foundList()->count(); ++i)
        found << page.foundList()->item(i)->text();
    // Reply order is not fixed, so both lists are sorted. Exact equality then shows each device
    // listed once.
    found.sort();
    QStringList expected{QString::fromStdString(first), QString::fromStdString(second)};
    expected.sort();
    EXPECT_EQ(found, expected);
}

TEST(WaitWindow, WithoutAProgramItStaysOpenUntilToldToClose)
{
    // No program, so the wait window has nothing to watch and closes only through ProgramEnded.
    CWaiteDlg wait(QString(), "Caption", "Message");
    bool stayed = false;
    test::answerNextModal<CWaiteDlg>([&stayed](CWaiteDlg *open) {
        // Escape, Return and close() all leave it open; stayed records that after the three
        // attempts.
        QTest::keyClick(open, Qt::Key_Escape);
        QTest::keyClick(open, Qt::Key_Return);
        open->close();
        stayed = open->isVisible();
        // The only way out, which ends exec with Accepted.
        open->ProgramEnded();
    });
    EXPECT_EQ(wait.exec(), QDialog::Accepted);
    EXPECT_TRUE(stayed);
    // Nothing was launched.
    EXPECT_FALSE(wait.started());
}

TEST(WaitWindow, ClosesWhenTheProgramEndsOrCannotStart)
{
    // Both a program that exits at once and one that cannot start end exec with Accepted.
    // started() is true for both, so it reports the launch attempt, not its success.
    for (const char *program : {"/bin/true", "/nonexistent/connector"}) {
        CWaiteDlg wait(program, "Caption", "Message");
        EXPECT_EQ(wait.exec(), QDialog::Accepted) << program;
        EXPECT_TRUE(wait.started());
        EXPECT_EQ(wait.findChild<QLabel *>()->text(), "Message");
    }
}

} // namespace
} // namespace qvr::ports
