// Renders the program's windows offscreen into PNG files, in every shipped language, so they can be
// looked at without a display: screenshots OUTPUT_FOLDER.
#include "app/client/comm_state_dlg.h"
#include "app/client/communicator.h"
#include "app/engine/qvr_manager.h"
#include "app/mainframe/current_settings_dlg.h"
#include "app/mainframe/expand_menu_view.h"
#include "app/mainframe/footer_view.h"
#include "app/mainframe/header_view.h"
#include "app/mainframe/main_frame.h"
#include "app/ports/add_port_dlg.h"
#include "app/ports/port_description.h"
#include "app/ports/select_port_dlg.h"
#include "app/ports/waite_dlg.h"
#include "app/shell/app_info.h"
#include "app/shell/app_services.h"
#include "app/shell/command_line.h"
#include "app/shell/model_info.h"
#include "app/shell/pos_printers.h"
#include "app/shell/setting_ini.h"
#include "comm/public/port_record.h"
#include "lang/lang_binding.h"
#include "lang/select_language_dlg.h"
#include "lang/text_format.h"
#include "pages/archive/backup_restore_page.h"
#include "pages/common/engine_comm_ctrl.h"
#include "pages/common/ex_combo_box.h"
#include "pages/common/file_util.h"
#include "pages/dipconfig/memory_switch_page.h"
#include "pages/dipconfig/setting_list_ctrl.h"
#include "pages/imaging/dialog/image_edit_dlg.h"
#include "pages/imaging/dialog/image_edit_ex_dlg.h"
#include "pages/imaging/image_prepare.h"
#include "pages/imaging/work_folder.h"
#include "pages/borderart/background_frame_page.h"
#include "pages/carousel/slideshow_page.h"
#include "pages/logostore/image_registration_page.h"
#include "pages/logostore/nv_image_preview_dlg.h"
#include "pages/selftest/operation_check_page.h"
#include "platform/clock.h"
#include "platform/folders.h"
#include "tests/connector_dialog_form.h"
#include "tests/support/idle_communicator.h"
#include "tests/support/test_host.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The numeric id passed to SetLanguage, and the tag that ends every picture's file name for that
// language.
struct Language {
    std::uint32_t id;
    const char *tag;
};
// main renders the whole set of windows once for each entry here.
constexpr Language kLanguages[] = {{0x0409, "en"}, {0x0407, "de"}};

// Shows the window and handles pending events, so layout and painting are done before grab draws
// the widget into a pixmap. Every file is printed as written or FAILED. Callers join the results
// with &&, so one failure sets the exit code without stopping later pictures.
bool save(QWidget *window, const QString &folder, const QString &name)
{
    window->show();
    QApplication::processEvents();
    const QString file = folder + u'/' + name + ".png";
    const bool ok = window->grab().save(file);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
    return ok;
}

// The timer callback sets the flag and waitingJob polls it. It is atomic so the job's loop sees
// the store even if the two run on different threads.
struct WaitJob {
    std::atomic<bool> release{false};
};

// Reports 40 at once, which is the value the watcher waits for. It then sleeps in 10 ms steps
// until the watcher releases it, and returns 1.
int waitingJob(void *param)
{
    qvr::pages::CEngineCommCtrl::ReportJobProgress(40, nullptr);
    auto *job = static_cast<WaitJob *>(param);
    while (!job->release)
        qvr::platform::sleepFor(std::chrono::milliseconds(10));
    return 1;
}

/* The wait window of a running job, caught once it shows its progress. */
bool saveWaitWindow(qvr::test::TestHostWindow &host, const QString &folder, const QString &name)
{
    WaitJob job;
    qvr::pages::CEngineCommCtrl engine;
    engine.SetHostWindow(&host);
    engine.SetJob(&waitingJob, &job);
    bool ok = false;
    // Every 50 ms the watcher checks the host's wait window. The !job.release test makes it save
    // only once, when the window is visible and shows 40, and then lets the job end.
    QTimer watcher;
    watcher.setInterval(50);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        qvr::app::CCommStateDlg *wait = host.waitHost().window();
        if (!job.release && wait && wait->isVisible() && wait->shownProgress() == 40) {
            ok = save(wait, folder, name);
            job.release = true;
        }
    });
    watcher.start();
    // Blocks until the job returns. The watcher's timeouts are handled while it blocks, so the
    // picture is taken from inside this call.
    engine.RunEngineJob(1);
    return ok;
}

/* The leave question of a page with unsaved changes, as a page asks it. */
bool saveQuestion(qvr::test::TestApp &app, const QString &folder, const QString &name)
{
    qvr::lang::CLangResMgr texts;
    app.localizer.LoadTexts("PLUGIN_COMMON", texts);
    std::u16string question;
    // Message 100 of the common plugin texts is the question text, loaded in the current language.
    texts.GetMessageLines(100, question);
    bool ok = false;
    // A zero-delay shot runs only once ShowMessage has its modal box open. Rejecting the box then
    // lets ShowMessage return.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box) {
            ok = save(box, folder, name);
            box->reject();
        }
    });
    app.messageBox.ShowMessage(nullptr, qvr::shell::kMsgQuestionYesNo, question);
    return ok;
}

/* A page shown in the host's pane, the host window pictured. */
bool savePage(qvr::test::TestHostWindow &host, qvr::pages::IPluginMenu &page, const QString &folder,
              const QString &name)
{
    // The page is made inside the host's pane and shown, and the whole host window is pictured,
    // not the page alone.
    page.CreatePage(&host, host.pane());
    page.ChangePageState(qvr::pages::kPageShow);
    return save(&host, folder, name);
}

/* The backup and restore page before a backup, after one (its file shown, as the page starts with
 * the file remembered last), and with a remembered file that cannot be restored. */
bool saveBackupRestorePages(qvr::test::TestApp &app, qvr::test::TestHostWindow &host, const QString &folder,
                            const QString &tag)
{
    // The temporary folder, and the backup files in it, are deleted when the function returns.
    QTemporaryDir work;
    const std::filesystem::path files = work.path().toStdString();
    qvr::shell::CSettingIni settings(files / "Settings.Ini");
    // Registered so that the pages read and write the remembered backup file through this
    // temporary settings file.
    app.others[qvr::shell::kObjSettingIni] = static_cast<qvr::shell::ISettingIni *>(&settings);
    auto remember = [&settings](const std::filesystem::path &file) {
        const std::u16string path = QString::fromStdString(file.string()).toStdU16String();
        // The length passed includes the terminating zero.
        settings.WriteString(qvr::pages::kBackupRestoreSettings, qvr::pages::kBackupFileNameKey, path.c_str(),
                             path.size() + 1);
    };
    bool ok = true;
    {
        // Each page object lives in its own block and is destroyed before the next is made. Each
        // new page reads the remembered file again when it starts.
        qvr::pages::CBackupRestoreViewCtrl page;
        ok = savePage(host, page, folder, "backup-restore-page-" + tag) && ok;
    }
    const std::filesystem::path written = files / "QV-R70_202612130945.BAK";
    qvr::archive::CBakFileV2 file("QV-R70");
    const qvr::archive::Bytes block = {0x1F, 0x28, 0x45, 0x03, 0x00, 0x01, 0x49, 0x4E};
    file.AddBlock(50, 1, block);
    // ok also takes in whether the backup file was finished and saved.
    ok = file.Finish() == qvr::archive::kBakOk && file.Save(written) == qvr::archive::kBakOk && ok;
    remember(written);
    {
        qvr::pages::CBackupRestoreViewCtrl page;
        ok = savePage(host, page, folder, "backup-restore-page-after-backup-" + tag) && ok;
    }
    const std::filesystem::path damaged = files / "QV-R70_202612010800.BAK";
    // Text, not the backup format, so the third page shows a remembered file that cannot be
    // restored.
    std::ofstream(damaged, std::ios::binary) << "not a backup file";
    remember(damaged);
    {
        qvr::pages::CBackupRestoreViewCtrl page;
        ok = savePage(host, page, folder, "backup-restore-page-damaged-file-" + tag) && ok;
    }
    // Removed because settings is destroyed on return, and the map must not keep its address.
    app.others.erase(qvr::shell::kObjSettingIni);
    return ok;
}

/* The memory switch page with the drop-down of its second row open over the value cell: the host
 * window, with the open list drawn where it shows. */
bool saveOpenDropDown(qvr::test::TestHostWindow &host, qvr::pages::CMemorySwitchView &view, const QString &folder,
                      const QString &name)
{
    // Opens the editor of row 1, the second row. If it cannot be opened, no picture is taken.
    if (!view.list()->ShowEditor(1))
        return false;
    QApplication::processEvents();
    // The open list is a separate top-level window that host.grab does not include. So it is
    // grabbed on its own and painted where it shows, its screen position mapped into host
    // coordinates.
    QPixmap picture = host.grab();
    QWidget *popup = view.list()->editor(1)->view()->window();
    {
        QPainter painter(&picture);
        painter.drawPixmap(host.mapFromGlobal(popup->mapToGlobal(QPoint(0, 0))), popup->grab());
    }
    // Closed before the next picture, so it does not stay open over later pages.
    view.list()->editor(1)->hidePopup();
    const QString file = folder + u'/' + name + ".png";
    const bool ok = picture.save(file);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
    return ok;
}

/* The port services of the application object: the communication library with a few remembered
 * ports, the display manager and the model information. */
struct PortServices {
    explicit PortServices(qvr::test::TestApp &app)
    {
        namespace fs = std::filesystem;
        // A "program" folder beside the all-users data folder. AppInfo.ini is written into it
        // before CAppInfo is built from that folder.
        const fs::path program = qvr::platform::allUsersDataDir().parent_path() / "program";
        fs::create_directories(program);
        std::ofstream(program / "AppInfo.ini")
            << "[common]\nUtilityName=QV-R Display Settings Utility\nUtilityVersion=1.0.0\nModelName=QV-R70\n"
               "[Port]\nPortList=0,1,2,3,4\nDefaultPort=0\n[Port_COM]\nBaudrate=9600,19200,38400,115200\n"
               "BaudrateDefault=9600\nParity=0,1,2\nDataBit=7,8\nDataBitDefault=8\nStopBit=1,2\n"
               "FlowControl=0,1,2\n";
        appInfo = std::make_unique<qvr::shell::CAppInfo>(program);
        models.SetModelFolder(qvr::platform::programDir().u16string());
        // The display manager works through the communicator that is registered next.
        manager.AttachCommunicator(&communicator);
        app.others[qvr::shell::kObjAppInfo] = static_cast<qvr::shell::IAppInfo *>(appInfo.get());
        app.others[qvr::shell::kObjCommunicator] = static_cast<qvr::app::ICommunicator *>(&communicator);
        app.others[qvr::shell::kObjDisplayManager] = static_cast<qvr::app::IQVRManager *>(&manager);
        app.others[qvr::shell::kObjModelInfoManager] = static_cast<qvr::shell::IModelInfoManager *>(&models);

        // The printer list names the same port as the remembered USB port below.
        const fs::path printers = qvr::shell::PosPrinterFile();
        fs::create_directories(printers.parent_path());
        std::ofstream(printers) << "[TM-Front]\nPort=ESDPRT1\n";
        // One remembered port of each type the dialog shows: serial, network, USB with a pipe
        // path, and Bluetooth. Each has a model and a device type.
        struct {
            const char *type, *name, *model, *path;
            int portType, deviceType;
        } remembered[] = {
            {"COM", "COM3", "QV-R70", "", qvr::comm::kPortSerial, qvr::comm::kDeviceTypeDisplay},
            {"NET", "192.168.0.50", "QV-R30", "", qvr::comm::kPortNetwork, qvr::comm::kDeviceTypePrinter},
            {"USB", "ESDPRT1", "QV-R70", "pipe://rk/ESDPRT1", qvr::comm::kPortUsb, qvr::comm::kDeviceTypePrinter},
            {"BT", "COM12", "QV-R30", "", qvr::comm::kPortBluetooth, qvr::comm::kDeviceTypeDisplay},
        };
        for (const auto &r : remembered) {
            qvr::comm::PortRecord record = qvr::comm::freshPortRecord();
            qvr::comm::setPortText(record.PortTypeName, std::string_view(r.type));
            qvr::comm::setPortText(record.PortName, std::string_view(r.name));
            qvr::comm::setPortText(record.DeviceName, std::string_view(r.model));
            qvr::comm::setPortText(record.PortPath, std::string_view(r.path));
            record.PortType = r.portType;
            record.DeviceType = r.deviceType;
            communicator.AddSavedPort(&record);
        }
    }
    // Members are destroyed in reverse order, so manager goes before the communicator attached to
    // it, and appInfo goes last.
    std::unique_ptr<qvr::shell::CAppInfo> appInfo;
    qvr::shell::CModelInfoManager models;
    qvr::app::CCommunicator communicator;
    qvr::app::CQVRManager manager;
};

/* The port selection dialog as it opens, with the remembered ports. */
bool savePortDialog(qvr::test::TestApp &app, const QString &folder, const QString &name)
{
    qvr::ports::CSelectPortDlg dialog(&app);
    bool ok = false;
    // Queued before exec, so it runs inside the dialog's own loop. The reject ends exec after the
    // picture is taken.
    QTimer::singleShot(0, [&] {
        ok = save(&dialog, folder, name);
        dialog.reject();
    });
    dialog.exec();
    return ok;
}

/* The add-port dialog on each of its pages. */
bool saveAddPortPages(qvr::test::TestApp &app, const QString &folder, const QString &tag)
{
    // Indexed by the page kind from offeredPages, not by the page's position. If fewer pages are
    // offered, each file still carries its kind's name.
    static const char *const kPageNames[] = {"serial", "parallel", "usb", "network", "bluetooth"};
    qvr::ports::CAddPortDlg dialog(&app, QStringLiteral("Add Port"));
    bool ok = true;
    for (std::size_t k = 0; k < dialog.offeredPages().size(); ++k) {
        dialog.SelectPage(static_cast<int>(k));
        ok = save(&dialog, folder, QStringLiteral("add-port-%1-%2").arg(kPageNames[dialog.offeredPages()[k]], tag)) && ok;
    }
    // save showed the dialog outside exec, so it is hidden by hand.
    dialog.hide();
    return ok;
}

/* The Bluetooth page's wait window while the connector tool runs (here: started without a program). */
bool saveConnectorWait(qvr::test::TestApp &app, const QString &folder, const QString &name)
{
    qvr::lang::CLangResMgr texts;
    app.localizer.LoadTexts("AddPortDlg", texts);
    // Looks up a text and fills its first placeholder with the connector tool's name.
    const auto format = [&texts](qvr::lang::TextTable table, int id) {
        return QString::fromStdU16String(qvr::lang::formatText(
            qvr::lang::findQText(texts, table, id).toStdU16String(), {u"BluetoothConnecter"}));
    };
    // The first argument, the program, is empty. ProgramEnded is called directly once the picture
    // is taken, which ends exec.
    qvr::ports::CWaiteDlg wait(QString(), format(qvr::lang::TextTable::Strings, 100),
                               format(qvr::lang::TextTable::Messages, 101));
    bool ok = false;
    QTimer::singleShot(0, [&] {
        ok = save(&wait, folder, name);
        wait.ProgramEnded();
    });
    wait.exec();
    return ok;
}

/* The services the main window asks for beyond the test host's: the program folder (with the menu
 * item file), the launch mode, the model information and a port to name in the header. */
class ShotAppInfo final : public qvr::shell::IAppInfo {
public:
    std::u16string folder;
    std::u16string GetUtilityName() override { return u"QV-R Utility"; }
    std::u16string GetUtilityVersion() override { return u"1.0"; }
    std::u16string GetModelName() override { return u"QV-R70"; }
    std::u16string GetAutoSaveTLGFile() override { return {}; }
    // Only folder kind 0, the program folder, is answered. Every other kind gives null.
    const char16_t *GetFolder(unsigned kind) override { return kind == 0 ? folder.c_str() : nullptr; }
    bool ReadAppInfo(const char16_t *, const char16_t *, char16_t *, std::size_t) override { return false; }
    std::u16string GetDriverName() override { return {}; }
};

class ShotCommandLine final : public qvr::shell::ICommandLineInfo {
public:
    bool GetArgument(int, char16_t *, std::size_t *) override { return false; }
    int GetLaunchMode() override { return 0; }
};

class ShotCommunicator final : public qvr::test::IdleCommunicator {
public:
    // Always reports the same selected serial port, so the header has a port to name.
    int GetSelectedPort(qvr::comm::PortRecord *out) override
    {
        *out = qvr::comm::freshPortRecord();
        qvr::comm::setPortText(out->PortTypeName, std::string_view("COM"));
        qvr::comm::setPortText(out->PortName, std::string_view("COM9"));
        qvr::comm::setPortText(out->DeviceName, std::string_view("QV-R70"));
        return qvr::app::kResultOk;
    }
    // Sending and receiving fail at once, so the pages never wait for a device.
    int Send(const std::uint8_t *, std::uint32_t, int) override { return qvr::app::kResultCommFailed; }
    int Receive(std::uint8_t *, std::uint32_t, std::uint32_t *, int) override { return qvr::app::kResultCommFailed; }
    int PurgeReceived() override { return qvr::app::kResultOk; }
};

/* The main window with the program's menu item file and the device pages that exist (without a
 * device), one picture per page; then the current settings dialog. Fresh page objects, since a page
 * library's own page is created once per process. */
bool saveMainWindow(qvr::test::TestApp &app, const QString &folder, const QString &tag)
{
    ShotAppInfo info;
    info.folder = qvr::platform::programDir().u16string();
    ShotCommandLine commandLine;
    ShotCommunicator communicator;
    app.others[qvr::shell::kObjAppInfo] = static_cast<qvr::shell::IAppInfo *>(&info);
    app.others[qvr::shell::kObjCommandLine] = static_cast<qvr::shell::ICommandLineInfo *>(&commandLine);
    app.others[qvr::shell::kObjCommunicator] = static_cast<qvr::app::ICommunicator *>(&communicator);
    // These page objects outlive frame, which is declared after them and so destroyed first.
    qvr::pages::CMemorySwitchViewCtrl memorySwitches;
    qvr::pages::COperationCheckViewCtrl operationCheck;
    qvr::pages::CImageRegistrationViewCtrl imageRegistration;
    qvr::pages::CSlideShowViewCtrl slideshow;
    qvr::pages::CBackgroundFrameViewCtrl backgroundFrame;
    bool ok = true;
    qvr::mainframe::CMainFrame frame(&app);
    // Gives the frame the page objects above instead of loading a library file. Any other library
    // name gives no page.
    frame.menu()->setPageLoader([&](const std::string &name) -> qvr::pages::IPluginMenu * {
        if (name == "libDipConfigPage.so")
            return &memorySwitches;
        if (name == "libSelfTestPage.so")
            return &operationCheck;
        if (name == "libLogoStorePage.so")
            return &imageRegistration;
        if (name == "libCarouselPage.so")
            return &slideshow;
        if (name == "libBorderArtPage.so")
            return &backgroundFrame;
        return nullptr;
    });
    frame.Initialize();
    // Fills the header from ShotCommunicator's selected port.
    frame.header()->RefreshHeader();
    const auto &entries = frame.menu()->visibleEntries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i]->selectable() || !frame.menu()->SelectEntry(static_cast<int>(i)))
            continue;
        // The library name gives the picture name. For example "libDipConfigPage.so" loses "lib"
        // and "Page.so" and is lowercased to "dipconfig", which gives "main-window-dipconfig-en".
        const QString page = QString::fromStdString(entries[i]->libraryName()).remove("lib").remove("Page.so").toLower();
        ok = save(&frame, folder, "main-window-" + page + "-" + tag) && ok;
    }
    // Built with the footer's texts as a child of frame, and pictured after the last page.
    qvr::mainframe::CCurrentSettingsDlg dialog(frame.footer()->texts(), nullptr, nullptr, &frame);
    ok = save(&dialog, folder, "current-settings-" + tag) && ok;
    dialog.hide();
    return ok;
}

/* A photograph-sized picture: a sky, a hill and a sign, so a resize shows in the preview. */
QImage landscape(int width, int height)
{
    // A sky gradient from top to bottom, a green ellipse centred at the bottom edge a third of the
    // way across, and white bold text in the middle. At 1280 by 720 the ellipse's radii are 853
    // and 360, and the font size is 90.
    QImage picture(width, height, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor(70, 130, 200));
    sky.setColorAt(1, QColor(200, 225, 245));
    painter.fillRect(picture.rect(), sky);
    painter.setBrush(QColor(60, 140, 70));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPoint(width / 3, height), width * 2 / 3, height / 2);
    painter.setPen(Qt::white);
    painter.setFont(QFont("Sans", height / 8, QFont::Bold));
    painter.drawText(picture.rect(), Qt::AlignCenter, "QV-R");
    return picture;
}

/* The image edit dialog of a picture over the model's maximum, as a page opens it for a new
 * entry: the edit question is answered Yes, and once the size is rendered prepare runs and the
 * dialog is saved. */
bool saveImageEditDialog(qvr::test::TestApp &app, bool withKeyCode, const QString &folder, const QString &name,
                         const QString &questionName)
{
    namespace fs = std::filesystem;
    // A folder of its own under QVR_ROOT, cleared first, so files from an earlier run cannot
    // change the result.
    const fs::path dir = fs::path(qgetenv("QVR_ROOT").toStdString()) / ("image-edit-" + name.toStdString());
    fs::remove_all(dir);
    fs::create_directories(dir / "models");
    // The model file caps pictures at 800 by 480 and the total at 4000000 bytes. The 1280 by 720
    // picture made below is over the maximum, so the dialog asks its edit question.
    std::ofstream(dir / "models/ModelInfo_QV-S1.json") << R"({
      "QV": {"ImageFile": {"MaxResolution": {"val": "800", "opt": "480"}, "MaxTotalFileSize": {"val": "4000000"}}},
      "ImageRegistration": {"edit": {"layout0": {"val": "800", "opt": "480"}, "layout1": {"val": "400", "opt": "240"}}}
    })";
    qvr::shell::CModelInfoManager model;
    model.SetModelFolder(qvr::pages::fromPath(dir / "models"));
    qvr::imaging::WorkFolder work;
    if (!model.LoadModel("QV-S1") || work.open(dir / "work") != qvr::imaging::PrepareResult::Ok)
        return false;
    const fs::path source = dir / "harbour.jpg";
    landscape(1280, 720).save(QString::fromStdString(source.string()), "JPG");
    qvr::imaging::ImageEntry entry;
    if (qvr::imaging::makeWorkCopy(work, qvr::pages::fromPath(source), u"20261213120405678", entry) !=
        qvr::imaging::PrepareResult::Ok)
        return false;

    qvr::lang::CLangResMgr texts;
    app.localizer.LoadTexts(qvr::imaging::kImageEditTextSection, texts);
    qvr::imaging::ImageEditRequest request;
    request.entry = &entry;
    request.folder = &work;
    request.autoAccept = qvr::imaging::kAutoAccept;
    // The limit equals the model file's MaxTotalFileSize.
    request.memoryLimit = 4000000;
    request.bytesElsewhere = 120000;
    request.texts = &texts;
    request.model = &model;
    request.messageBox = &app.messageBox;
    // The two other pictures hold the key codes AA and AB, which the key-code variant checks
    // against.
    std::vector<qvr::imaging::ImageEntry> others(2);
    others[0].keyCode = "AA";
    others[1].keyCode = "AB";
    std::unique_ptr<qvr::imaging::CImageEditDlg> dialog;
    if (withKeyCode)
        dialog = std::make_unique<qvr::imaging::CImageEditExDlg>(request, others);
    else
        dialog = std::make_unique<qvr::imaging::CImageEditDlg>(request);

    bool ok = false;
    bool questionSaved = false;
    QTimer poll;
    poll.setInterval(20);
    // Every 20 ms the poll checks the active modal widget. A visible message box is pictured as
    // the question and answered Yes, or rejected when it has no Yes button. When the dialog itself
    // is modal and has finished rendering, polling stops and the dialog is pictured and closed.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *box = qobject_cast<QMessageBox *>(modal); box && box->isVisible()) {
            QAbstractButton *yes = box->button(QMessageBox::Yes);
            questionSaved = yes && save(box, folder, questionName);
            if (yes)
                yes->click();
            else
                box->reject();
        } else if (modal == dialog.get() && dialog->isVisible() && !dialog->renderPending() &&
                   dialog->editBytes() >= 0) {
            poll.stop();
            if (withKeyCode) {
                // The second letter chosen as B: the code AB is held by another picture.
                auto *letters = qobject_cast<qvr::pages::CExComboBox *>(qvr::lang::findControl(dialog.get(), 10104));
                letters->setCurrentIndex(1);
                // setCurrentIndex does not emit activated, which Qt sends only for user choices.
                // So the signal is emitted by hand for the dialog to react as if the operator
                // chose.
                emit letters->activated(1);
            }
            ok = save(dialog.get(), folder, name);
            dialog->reject();
        }
    });
    poll.start();
    dialog->exec();
    // Both pictures are needed. questionSaved holds the result for the last question answered.
    return ok && questionSaved;
}


/* A picture page of the host with pictures added as the operator adds them (small enough to be
 * accepted at once), the first one selected so the preview shows it. */
bool savePicturePage(qvr::test::TestHostWindow &host, qvr::pages::CPictureViewCtrl &page, const QString &folder,
                     const QString &name, const std::vector<QSize> &sizes)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(qgetenv("QVR_ROOT").toStdString()) / ("pictures-" + name.toStdString());
    fs::remove_all(dir);
    fs::create_directories(dir);
    const char *names[] = {"harbour", "market", "lighthouse", "bridge", "station"};
    QStringList files;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // Names repeat after five, and even indexes are saved as PNG, odd ones as JPEG. For
        // example, index 1 gives market.jpg.
        const QString file = QString::fromStdString((dir / names[i % 5]).string()) + (i % 2 ? ".jpg" : ".png");
        landscape(sizes[i].width(), sizes[i].height()).save(file);
        files << file;
    }
    page.CreatePage(&host, host.pane());
    page.ChangePageState(qvr::pages::kPageShow);
    auto *view = static_cast<qvr::pages::CPictureListView *>(page.GetPageWnd());
    view->AddFiles(files);
    // Only the first picture is selected, so the preview shows it, whatever AddFiles selected.
    view->list()->clearSelection();
    if (QTreeWidgetItem *first = view->list()->topLevelItem(0))
        first->setSelected(true);
    return save(&host, folder, name);
}
} // namespace

int main(int argc, char **argv)
{
    // QApplication removes the arguments it handles itself from argc and argv, so the count
    // checked below includes only this program's own.
    QApplication application(argc, argv);
    // The network page searches as soon as it exists: its requests stay on this machine.
    ::setenv("QVR_BROADCAST_ADDR", "127.0.0.1", 1);
    if (argc != 2) {
        std::fprintf(stderr, "usage: screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // mkpath also creates any missing parent folders.
    QDir().mkpath(folder);

    bool ok = true;
    for (const Language &language : kLanguages) {
        // A new application object for every language, so no service registered in one pass
        // reaches the next.
        qvr::test::TestApp app;
        app.localizer.SetFolder(qvr::platform::programDir() / "LANG");
        app.localizer.SetLanguage(language.id);
        qvr::lang::CLangResMgr utility;
        app.localizer.LoadTexts("MainApp", utility);
        std::u16string name;
        // String 1 of the main texts becomes the caption of every message box.
        utility.FindText(qvr::lang::TextTable::Strings, 1, name);
        app.messageBox.SetCaption(name);
        const QString tag = QString::fromLatin1(language.tag);

        qvr::lang::CSelectLanguageDlg dialog(&app);
        ok = save(&dialog, folder, "language-dialog-" + tag) && ok;
        dialog.hide();

        qvr::test::TestHostWindow host(&app);
        host.show();
        ok = saveWaitWindow(host, folder, "wait-window-" + tag) && ok;
        ok = saveQuestion(app, folder, "leave-question-" + tag) && ok;
        ok = saveImageEditDialog(app, false, folder, "image-edit-" + tag, "image-edit-question-" + tag) && ok;
        ok = saveImageEditDialog(app, true, folder, "image-edit-key-code-" + tag, "image-edit-key-question-" + tag) &&
             ok;

        // The device pages of a QV-R70, without a device.
        qvr::shell::CModelInfoManager model;
        model.SetModelFolder(qvr::platform::programDir().u16string());
        model.LoadModel("QV-R70");
        qvr::app::CQVRManager manager;
        app.others[qvr::shell::kObjModelInfoManager] = static_cast<qvr::shell::IModelInfoManager *>(&model);
        app.others[qvr::shell::kObjDisplayManager] = static_cast<qvr::app::IQVRManager *>(&manager);
        // One fixed host size, so the pictures of different pages match in size.
        host.resize(760, 520);
        {
            qvr::pages::CMemorySwitchViewCtrl page;
            ok = savePage(host, page, folder, "memory-switch-page-" + tag) && ok;
            auto *view = static_cast<qvr::pages::CMemorySwitchView *>(page.GetPageWnd());
            // Uses the memory switch page while it still exists, to picture its drop-down.
            ok = saveOpenDropDown(host, *view, folder, "memory-switch-dropdown-" + tag) && ok;
        }
        {
            qvr::pages::COperationCheckViewCtrl page;
            ok = savePage(host, page, folder, "operation-check-page-" + tag) && ok;
        }
        {
            // The picture pages with pictures, and the registration page's display preview.
            qvr::pages::CImageRegistrationViewCtrl page;
            ok = savePicturePage(host, page, folder, "image-registration-page-" + tag,
                                 {{320, 180}, {640, 360}, {200, 200}}) && ok;
            auto *view = static_cast<qvr::pages::CPictureListView *>(page.GetPageWnd());
            // Shown with the registration page's view as parent, and using the manager's display
            // engine.
            qvr::pages::CNVImagePreviewDlg preview(manager, *manager.GetDisplayEngine(), view->texts(),
                                                   &app.messageBox, view);
            ok = save(&preview, folder, "display-preview-" + tag) && ok;
            preview.hide();
        }
        {
            qvr::pages::CBackgroundFrameViewCtrl page;
            ok = savePicturePage(host, page, folder, "background-frame-page-" + tag, {{480, 272}}) && ok;
        }
        {
            qvr::pages::CSlideShowViewCtrl page;
            ok = savePicturePage(host, page, folder, "slideshow-page-" + tag,
                                 {{800, 480}, {400, 240}, {640, 480}, {300, 300}}) && ok;
        }

        ok = saveBackupRestorePages(app, host, folder, tag) && ok;
        // Hidden so it does not appear behind the main window's pictures.
        host.hide();
        ok = saveMainWindow(app, folder, tag) && ok;
        // Cleared because the map still holds the addresses of saveMainWindow's services, already
        // destroyed, and of model and manager here.
        app.others.clear();
        {
            // The port dialogs with their own services; the pages above have finished with theirs.
            PortServices ports(app);
            ok = savePortDialog(app, folder, "port-dialog-" + tag) && ok;
            ok = saveAddPortPages(app, folder, tag) && ok;
            ok = saveConnectorWait(app, folder, "connector-wait-" + tag) && ok;
            // Cleared before ports is destroyed at the end of the block.
            app.others.clear();
        }
        {
            // A connector dialog listing two found devices. It is freed at the end of the block.
            const auto connector = qvr::test::makeConnectorDialog(
                app.localizer, {"QV-R70  (00:1A:7D:DA:71:13)", "Till printer  (00:1A:7D:DA:71:20)"});
            ok = save(connector.get(), folder, "bt-connector-" + tag) && ok;
        }
    }
    // Exit code 0 only if every picture was written.
    return ok ? 0 : 1;
}
