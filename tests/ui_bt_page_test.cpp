// The Bluetooth page's connector flow, run from a program folder of this test's own: a stand-in
// connector placed there as the tool (no radio exists here) leaves its serial port in the
// connector's settings file, and the page selects that port after the search the add-port dialog
// runs. Also the real connector tool's arguments and its output without a radio.
#include "app/ports/add_port_dlg.h"
#include "app/ports/port_settings_bluetooth.h"
#include "app/shell/app_info.h"
#include "app/shell/app_services.h"
#include "lang/lang_res_mgr.h"
#include "pages/common/ex_combo_box.h"
#include "platform/folders.h"
#include "tests/support/idle_communicator.h"
#include "tests/support/test_env.h"
#include "tests/support/test_host.h"

#include <QProcess>
#include <QPushButton>

#include <gtest/gtest.h>

#include <fstream>
#include <stdlib.h>

/* Readable failure output for texts. */
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace qvr::ports {
namespace {

namespace fs = std::filesystem;

/* The Bluetooth serial ports the system would list: enumeration needs a radio, which this machine
 * lacks. Counts the Bluetooth searches. */
class BluetoothPorts final : public test::IdleCommunicator {
public:
    // Raised once per Bluetooth enumeration only; the tests read it before and after a click, so a
    // difference of exactly one shows the dialog searched once.
    int searches = 0;
    // Clears the list first, so any other port type gets an empty list with success; a Bluetooth
    // search lists COM11 then COM12, and COM11 being first is why it is the selection whenever the
    // connector's port is not among them.
    int EnumeratePorts(int type, app::PortList &out) override
    {
        out.clear();
        if (type != comm::kPortBluetooth)
            return app::kResultOk;
        ++searches;
        for (const char *name : {"COM11", "COM12"}) {
            comm::PortRecord record = comm::freshPortRecord();
            comm::setPortText(record.PortName, std::string_view(name));
            record.PortType = comm::kPortBluetooth;
            out.push_back(record);
        }
        return app::kResultOk;
    }
    // Sending and receiving always fail, so nothing on the page can talk to a device; only the
    // port list matters here.
    int Send(const std::uint8_t *, std::uint32_t, int) override { return app::kResultCommFailed; }
    int Receive(std::uint8_t *, std::uint32_t, std::uint32_t *, int) override { return app::kResultCommFailed; }
    int PurgeReceived() override { return app::kResultOk; }
};

class BluetoothPage : public ::testing::Test {
protected:
    // AppInfo.ini is written before CAppInfo is built from the folder, and both objects are
    // registered in app_.others under the interface pointer types the static_casts pick.
    void SetUp() override
    {
        const fs::path folder = test::freshDir("bt-app");
        std::ofstream(folder / "AppInfo.ini") << "[common]\nUtilityName=QV-R Utility\n[Port]\nPortList=4\n";
        appInfo_ = std::make_unique<shell::CAppInfo>(folder);
        app_.localizer.SetFolder(QVR_LANG_DIR);
        app_.localizer.SetLanguage(0x0409);
        app_.others[shell::kObjAppInfo] = static_cast<shell::IAppInfo *>(appInfo_.get());
        app_.others[shell::kObjCommunicator] = static_cast<app::ICommunicator *>(&ports_);
        // Any connector left in the program folder is removed, so each test starts without it; the
        // disabled-button test depends on that.
        fs::remove(tool());
    }
    void TearDown() override
    {
        // Removing the tool and the QVR_STANDIN_PORT variable keeps one test's connector and port
        // from reaching a later one.
        fs::remove(tool());
        ::unsetenv("QVR_STANDIN_PORT");
    }
    // The program folder plus the connector's name: the same path the page must report as its
    // connector path.
    static fs::path tool() { return platform::programDir() / CPortSettingsBluetooth::kConnectorName; }

    test::TestApp app_;
    std::unique_ptr<shell::CAppInfo> appInfo_;
    BluetoothPorts ports_;
};

TEST_F(BluetoothPage, TheConnectorsPortIsSelectedAfterTheSearchThatFollowsIt)
{
    // The connector from QVR_BT_STANDIN is put where the page looks for it, replacing any copy
    // already there.
    fs::copy_file(QVR_BT_STANDIN, tool(), fs::copy_options::overwrite_existing);
    struct {
        const char *name;
        const char *written; // null: the connector writes nothing
        const char *selected;
    } cases[] = {
        {"a listed port", "COM12", "COM12"},
        {"a port the search does not list", "COM40", "COM11"},
        {"nothing written", nullptr, "COM11"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The settings file is removed before each case, so a port written in an earlier case
        // cannot be read in this one.
        fs::remove(CPortSettingsBluetooth::ConnectorSettingsFile());
        if (c.written)
            ::setenv("QVR_STANDIN_PORT", c.written, 1);
        else
            ::unsetenv("QVR_STANDIN_PORT");
        // A fresh dialog per case, so its page looks up the connector again and starts from an
        // unselected state.
        CAddPortDlg dialog(&app_, "Add");
        auto *page = static_cast<CPortSettingsBluetooth *>(dialog.page(kPageBluetooth));
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->connectorPath(), QString::fromStdString(tool().string()));
        ASSERT_TRUE(page->connectorButton()->isEnabled());
        // The count before the click; the check below wants exactly one more search, made after
        // the connector has ended.
        const int searches = ports_.searches;
        page->connectorButton()->click(); // runs the wait window until the connector has ended
        EXPECT_EQ(ports_.searches, searches + 1) << "the dialog searched once the connector had ended";
        // COM12 is listed, so it is kept; COM40 is not listed and nothing written leaves no port,
        // so both fall back to COM11, the first listed.
        EXPECT_EQ(page->portCombo()->currentText(), c.selected);
        comm::PortRecord record{};
        page->GetSelectedPortRecord(record);
        EXPECT_EQ(comm::portTextUtf8(record.PortName), c.selected);
        // The record from the page carries the Bluetooth type name "BT" besides the port name.
        EXPECT_EQ(comm::portTextUtf8(record.PortTypeName), "BT");
    }
}

// No connector was copied in SetUp's folder, so the page has no path and its button stays
// disabled.
TEST_F(BluetoothPage, WithoutTheConnectorItsButtonIsDisabled)
{
    CAddPortDlg dialog(&app_, "Add");
    auto *page = static_cast<CPortSettingsBluetooth *>(dialog.page(kPageBluetooth));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->connectorPath().isEmpty());
    EXPECT_FALSE(page->connectorButton()->isEnabled());
}

/* The real connector tool, run to its end. */
struct ToolRun {
    // Stays -1, with empty texts, when the tool does not finish in time.
    int exitCode = -1;
    QString out;
    QString err;
};
ToolRun runConnector(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(QVR_BT_CONNECTOR), arguments);
    ToolRun run;
    // Waits up to 30000 ms; on a timeout the run is returned as it was made, so the checks on
    // exitCode fail instead of hanging.
    if (!process.waitForFinished(30000))
        return run;
    run.exitCode = process.exitCode();
    // Both streams are decoded with the local 8-bit encoding and read only after the process has
    // ended.
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

TEST(ConnectorTool, PrintsItsUsageOnHelpAndRefusesUnknownArguments)
{
    const ToolRun help = runConnector({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith("usage: qvr-btconnect [--list | --help]\n")) << help.out.toStdString();
    EXPECT_TRUE(help.err.isEmpty());

    // An unknown argument gives exit code 2, nothing on standard output, and an error line
    // followed by the usage on standard error.
    const ToolRun unknown = runConnector({"--bind"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_TRUE(unknown.out.isEmpty());
    EXPECT_TRUE(unknown.err.startsWith("qvr-btconnect: unknown argument \"--bind\"\nusage: qvr-btconnect"))
        << unknown.err.toStdString();
}

TEST(ConnectorTool, ListingWithoutABluetoothAdapterSaysSoAndFails)
{
    std::error_code error;
    // The error_code form makes a missing folder yield no entries instead of throwing; rfind at
    // position 0 is a prefix test for adapter names starting with "hci".
    for (const auto &entry : fs::directory_iterator("/sys/class/bluetooth", error))
        if (entry.path().filename().string().rfind("hci", 0) == 0)
            GTEST_SKIP() << "this machine has a Bluetooth adapter";
    // The expected message is text 1 of the BtConnector section in language 0x0409, so the
    // comparison follows the language file rather than a fixed string.
    lang::CLangResMgr texts;
    texts.OpenLanguageFile(QVR_LANG_DIR, 0x0409, 0x0409);
    texts.LoadSection("BtConnector");
    std::u16string noAdapter;
    ASSERT_TRUE(texts.FindText(lang::TextTable::Messages, 1, noAdapter));

    const ToolRun list = runConnector({"--list"});
    // Without an adapter the listing exits with 1 and writes only the prefixed message and a
    // newline to standard error.
    EXPECT_EQ(list.exitCode, 1);
    EXPECT_TRUE(list.out.isEmpty());
    EXPECT_EQ(list.err, "qvr-btconnect: " + QString::fromStdU16String(noAdapter) + "\n");
}

} // namespace
} // namespace qvr::ports
