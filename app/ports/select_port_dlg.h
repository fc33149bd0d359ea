// The port selection dialog: the remembered ports and the detected USB displays, and acceptance only
// of a port whose device answered and whose model is known. It also carries the language choice.
#pragma once

#include "app/client/icommunicator.h"
#include "app/ports/port_probe.h"
#include "app/ports/probe_runner.h"
#include "comm/public/port_record.h"
#include "lang/lang_res_mgr.h"

#include <QDialog>

#include <memory>
#include <optional>

class QTreeWidget;

namespace Ui {
class CSelectPortDlg;
}

namespace qvr::lang {
class ILocalizeManager;
}
namespace qvr::shell {
class CExtCommandLineInfo;
class IAppInfo;
class IMessageBox;
class IModelInfoManager;
class IRequestApp;
class ISettingIni;
}

namespace qvr::ports {

/* The record the port switch names, or none: the first enumerated port of the switch's type whose
 * key (PortName; PortInfo for USB; BtAddress for Bluetooth) equals the switch's name exactly, with
 * the switch's line settings for a serial port; for the network type an address that enumeration
 * does not report still gives a record. Its DeviceType is 3 (not known), so the display is tried
 * first and then a printer. */
std::optional<comm::PortRecord> PortSwitchRecord(shell::CExtCommandLineInfo &commandLine,
                                                 app::ICommunicator *communicator);

class CSelectPortDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr std::int32_t kDialogId = 1000;
    static constexpr std::int32_t kPicture = 1001;
    static constexpr std::int32_t kInstruction = 1002;
    static constexpr std::int32_t kInstruction2 = 1003;
    static constexpr std::int32_t kPortList = 1004;
    static constexpr std::int32_t kAddButton = 1005;
    static constexpr std::int32_t kDeleteButton = 1006;
    static constexpr std::int32_t kLanguageButton = 1007;
    static constexpr std::int32_t kLanguageText = 1008;
    static constexpr std::int32_t kDeleteQuestion = 100;
    /* The name of the property that lets a second start find this window ("RK_UTILITY_" + model). */
    static QByteArray InstancePropertyName(const std::u16string &model);

    explicit CSelectPortDlg(shell::IRequestApp *app, QWidget *parent = nullptr);
    ~CSelectPortDlg() override;

    /* The port switch's record, checked before the dialog shows. */
    void SetPreselection(const comm::PortRecord &record);

    /* Cleans the remembered ports, tries the preselection (accepted at once: the dialog never
     * shows), else prepares and runs the dialog. */
    int exec() override;

    /* The acceptance check of the selected row (or the preselection while it is in force). */
    void accept() override;
    /* Cancel: the language is kept for the next start. */
    void reject() override;

    void AddPort();
    void DeletePort();
    void SelectLanguage();

    QTreeWidget *portList() const;
    const app::PortList &savedList() const { return saved_; }
    /* The accepted record (valid after OK). */
    const comm::PortRecord &acceptedRecord() const { return accepted_; }
    /* Whether the preselection was accepted without showing the dialog. */
    bool acceptedWithoutShowing() const { return acceptedAtStart_; }

private:
    void CleanRememberedPorts();
    void Prepare();
    void BindTexts();
    void FillList();
    void UpdateButtons();
    /* 1 when the record was accepted; the failure was shown otherwise. */
    int CheckAndAccept(comm::PortRecord record, bool preselected);
    void SaveLanguage();

    shell::IRequestApp *app_;
    shell::IMessageBox *messageBox_ = nullptr;
    shell::IAppInfo *appInfo_ = nullptr;
    shell::ISettingIni *settings_ = nullptr;
    lang::ILocalizeManager *localizer_ = nullptr;
    app::ICommunicator *communicator_ = nullptr;
    ProbeServices services_;
    lang::CLangResMgr texts_;
    app::PortList saved_;
    app::PortList detected_;
    std::optional<comm::PortRecord> preselection_;
    comm::PortRecord accepted_{};
    bool acceptedAtStart_ = false;

    std::unique_ptr<Ui::CSelectPortDlg> ui_;
    std::unique_ptr<CProbeRunner> runner_;
};

} // namespace qvr::ports
