/*
 * Fills the top band of the main window and runs the start-up connection through a hidden printer
 * settings page. Start loads the texts, looks up the services and creates that page; RunConnection
 * then hands the page's view the entry list and runs ConnectAndRefresh on the view's engine. That
 * job opens the device and initialises the display. It then asks the frame through the
 * kHostRefreshHeader host message to call RefreshHeader, and tells each loaded page the device is
 * connected. RefreshHeader reads the selected port and the display information and writes the four
 * labels.
 */
#include "app/mainframe/header_view.h"

#include "app/client/icommunicator.h"
#include "app/engine/iqvr_manager.h"
#include "app/engine/result_codes.h"
#include "app/mainframe/main_frame.h"
#include "app/shell/command_line.h"
#include "app/shell/model_info.h"
#include "app/shell/pos_printers.h"
#include "comm/public/port_record.h"
#include "lang/lang_binding.h"
#include "lang/localize_manager.h"
#include "platform/folders.h"
#include "ui_header_view.h"

#include <QPainter>
#include <QPalette>
#include <QStyle>

#include <algorithm>
#include <cctype>

namespace qvr::mainframe {

namespace {

constexpr char kTexts[] = "HeaderView";
constexpr char kPrinterSettingTexts[] = "PRINTER_SETTING_VIEW";
// Text ids of the four labels' captions; the labels' object names carry the same numbers.
constexpr int kModel = 3201, kPort = 3202, kFirmware = 3203, kBoot = 3204;
/* The band's bottom line: 3 pixels, 3 pixels above the edge, in the program's blue. */
const QColor kLineColor(0x10, 0x21, 0x8B);
constexpr int kLineWidth = 3;

/* A fixed-size text of a port record up to its terminator or its end. */
QString recordText(const comm::PortText &text)
{
    // With no terminator the search stops at the array's end, so the whole array becomes the text.
    const auto *end = std::find(std::begin(text), std::end(text), u'\0');
    return QString::fromStdU16String(std::u16string(std::begin(text), end));
}

/* A device information text: the buffer is zeroed and one byte longer than the engine may fill, so
 * the text always ends inside it whatever the engine wrote. */
QString displayInformation(app::IQVREngine *engine, std::uint8_t type, int *result = nullptr)
{
    char buffer[app::kDisplayInformationSize + 1] = {};
    // Without an engine the result is kResultInvalid and the buffer stays zeroed, so the text is
    // empty.
    const int r = engine ? engine->GetDisplayInformation(type, buffer, app::kDisplayInformationSize) : app::kResultInvalid;
    buffer[app::kDisplayInformationSize] = '\0';
    if (result)
        *result = r;
    return QString::fromUtf8(buffer);
}

template <class T>
T *serviceOf(shell::IHostWindow *frame, unsigned kind)
{
    void *object = nullptr;
    // The frame answers kHostObjectRequest by having the app write the object's pointer into
    // object, which stays null when there is no app.
    shell::SendHostMessage(frame, shell::kHostObjectRequest, kind, reinterpret_cast<std::intptr_t>(&object));
    return static_cast<T *>(object);
}

} // namespace

std::string HeaderPortDescription(const std::string &portPath, const platform::ProfileFile &printers)
{
    const std::size_t slash = portPath.rfind('/');
    if (slash == std::string::npos)
        return {};
    std::string description = portPath.substr(slash + 1);
    const long number = shell::PrinterPortNumber(description);
    // A port text with no number (0 or less) returns just the last path part, without reading the
    // printer list.
    if (number <= 0)
        return description;
    for (const std::string &printer : printers.sectionNames()) {
        // A printer's Port value is cut to 260 characters before it is compared and before it is
        // appended.
        const std::string port = printers.string(printer, "Port", "").substr(0, 260);
        if (shell::PrinterPortNumber(port) == number)
            return description + "/" + port;
    }
    return description;
}

void CPrinterSettingView::OnInitialUpdate()
{
    CCommonFormView::OnInitialUpdate();
    if (localizer())
        localizer()->LoadTexts(kPrinterSettingTexts, texts());
    // The page is only ever hidden: it serves for its texts and its engine job.
    hide();
}

int CPrinterSettingView::ConnectAndRefresh(void *param)
{
    auto *view = static_cast<CPrinterSettingView *>(param);
    const auto report = [view](int percent) { view->engine().progressCallback()(percent, view); };
    shell::IHostWindow *frame = view->mainFrame();
    report(1);
    auto *commandLine = serviceOf<shell::ICommandLineInfo>(frame, shell::kObjCommandLine);
    app::IQVRManager *manager = view->displayManager();
    // Launch mode 2 is file mode: no device is opened or initialised, and the job goes straight to
    // the header refresh.
    const bool fileMode = commandLine && commandLine->GetLaunchMode() == 2;
    if (!fileMode) {
        if (!manager || manager->OpenDevice() != app::kResultOk) {
            // The device is closed after a failed open; without a manager the job reports 100 and
            // returns 0.
            if (manager)
                manager->CloseDevice();
            report(100);
            return 0;
        }
        report(5);
        manager->RouteToDisplay(true);
        if (app::IQVREngine *engine = manager->GetDisplayEngine())
            engine->InitializeDisplay();
        manager->RouteToDisplay(false);
    }
    // Only wParam 1 makes the frame call RefreshHeader; its result becomes the job's result,
    // whatever the pages answer below.
    const int result = static_cast<int>(shell::SendHostMessage(frame, shell::kHostRefreshHeader, 1));
    int loaded = 0;
    if (view->entries)
        for (IMenuItem *entry : *view->entries)
            loaded += entry && entry->IsPageLoaded() ? 1 : 0;
    // Progress steps are shares of loaded + 2. With two loaded pages: 25, 50, then 75 and 100 for
    // the pages. With none: 50 and 100.
    report(100 / (loaded + 2));
    report(200 / (loaded + 2));
    bool someFailed = false;
    int k = 3;
    if (view->entries) {
        for (IMenuItem *entry : *view->entries) {
            if (!entry || !entry->IsPageLoaded())
                continue;
            auto *item = static_cast<CMenuItem *>(entry);
            // An entry without a page counts as a failure (-1).
            const int r = item->page() ? item->page()->DeviceConnected() : -1;
            report(k++ * 100 / (loaded + 2));
            someFailed = someFailed || r != app::kResultOk;
            // A timeout stops the loop, so the remaining pages are not told the device is
            // connected.
            if (r == app::kResultTimeout)
                break;
        }
    }
    // The device is closed in file mode too whenever a manager exists.
    if (manager)
        manager->CloseDevice();
    if (someFailed && view->messageBox()) {
        std::u16string text;
        // One warning, message 1 of the messages table, covers all failed pages.
        view->texts().FindText(lang::TextTable::Messages, 1, text);
        view->messageBox()->ShowMessage(frame->HostWidget(), shell::kMsgWarning, text);
    }
    report(100);
    return result;
}

CHeaderView::CHeaderView(CMainFrame *frame, QWidget *parent)
    : QWidget(parent), frame_(frame), ui_(std::make_unique<Ui::CHeaderView>())
{
    ui_->setupUi(this);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    ui_->icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(24, 24));
    // labels_ order is model, port, firmware, boot; the accessors and RefreshHeader rely on it.
    labels_[0] = ui_->headerLabel3201;
    labels_[1] = ui_->headerLabel3202;
    labels_[2] = ui_->headerLabel3203;
    labels_[3] = ui_->headerLabel3204;
}

CHeaderView::~CHeaderView() { printerSetting_.DestroyPage(); }

QString CHeaderView::text(int id) const { return lang::findQText(texts_, lang::TextTable::Strings, id); }

void CHeaderView::Start()
{
    shell::IRequestApp *app = frame_->app();
    if (auto *localizer = shell::AppService<lang::ILocalizeManager>(app, shell::kObjLocalize))
        localizer->LoadTexts(kTexts, texts_);
    commandLine_ = shell::AppService<shell::ICommandLineInfo>(app, shell::kObjCommandLine);
    modelInfo_ = shell::AppService<shell::IModelInfoManager>(app, shell::kObjModelInfoManager);
    communicator_ = shell::AppService<app::ICommunicator>(app, shell::kObjCommunicator);
    lang::ApplyCaptions(texts_, this);
    // The page exists only from here on, so RunConnection returns 0 if it is called before Start.
    printerSetting_.CreatePage(frame_, frame_);
}

int CHeaderView::RunConnection()
{
    CPrinterSettingView *view = printerSetting_.settingView();
    if (!entries_ || !view)
        return 0;
    view->entries = entries_;
    view->engine().SetHostWindow(frame_);
    view->engine().SetJob(&CPrinterSettingView::ConnectAndRefresh, view);
    // The job runs as engine job kind 2, with the frame as its host window.
    return view->engine().RunEngineJob(2);
}

int CHeaderView::RefreshHeader()
{
    auto *manager = shell::AppService<app::IQVRManager>(frame_->app(), shell::kObjDisplayManager);
    app::IQVREngine *engine = manager ? manager->GetDisplayEngine() : nullptr;
    const bool direct = manager && manager->IsDirectConnection();
    const bool fileMode = commandLine_ && commandLine_->GetLaunchMode() == 2;
    // On a direct connection the selected port is refreshed and the communicator opened before the
    // port record is read.
    if (direct && communicator_) {
        communicator_->RefreshSelectedPort();
        communicator_->Open(1);
    }
    comm::PortRecord port = comm::freshPortRecord();
    const bool havePort = communicator_ && communicator_->GetSelectedPort(&port) == app::kResultOk;
    QString model = havePort ? recordText(port.DeviceName) : QString();
    // An empty device name falls back to the model information's name: 256 bytes at most into a
    // zeroed 257-byte buffer.
    if (model.isEmpty() && modelInfo_) {
        char name[257] = {};
        modelInfo_->CopyModelName(name, 256);
        model = QString::fromUtf8(name);
    }
    int result = 0;
    // Only here, outside file mode on a direct connection, is the result set; otherwise
    // RefreshHeader returns 0.
    if (!fileMode && direct) {
        const QString version = displayInformation(engine, 'A', &result);
        labels_[0]->setText(text(kModel) + model + QStringLiteral(" Ver.") + version);
    } else {
        labels_[0]->setText(text(kModel) + model);
    }
    // File mode shows only the model line and clears the other three labels.
    if (fileMode) {
        for (int i = 1; i < 4; ++i)
            labels_[i]->clear();
        return result;
    }
    const QString portName = recordText(port.PortName);
    const QString portText = port.PortType == comm::kPortUsb ? QStringLiteral("USB-") + portName : portName;
    const std::string description =
        HeaderPortDescription(recordText(port.PortPath).toStdString(), platform::ProfileFile::load(shell::PosPrinterFile()));
    // With a description the port line reads caption, " (description)", then the port name, which
    // carries a "USB-" prefix for USB ports.
    if (!description.empty())
        labels_[1]->setText(QStringLiteral("%1 (%2)").arg(text(kPort), QString::fromStdString(description)) + portText);
    else
        labels_[1]->setText(text(kPort) + portText);
    // Firmware and boot information are read only on a direct connection; otherwise only the
    // caption shows.
    labels_[2]->setText(text(kFirmware) + (direct ? displayInformation(engine, 'D') : QString()));
    labels_[3]->setText(text(kBoot) + (direct ? displayInformation(engine, 'E') : QString()));
    return result;
}

void CHeaderView::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    QPainter p(this);
    // The line starts 6 pixels above the bottom and is 3 pixels tall. At the 55-pixel header
    // height it fills rows 49 to 51.
    p.fillRect(QRect(0, height() - kLineWidth * 2, width(), kLineWidth), kLineColor);
}

} // namespace qvr::mainframe
