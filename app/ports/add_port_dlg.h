// The add-port dialog: one page per interface listed in "Port"/"PortList", a search, a
// communication test, and OK only for a port whose device answered and was identified.
#pragma once

#include "app/ports/port_probe.h"
#include "app/ports/probe_runner.h"
#include "comm/public/port_record.h"
#include "lang/lang_res_mgr.h"

#include <QDialog>

#include <array>
#include <memory>
#include <vector>

class QButtonGroup;
class QRadioButton;

namespace Ui {
class CAddPortDlg;
}

namespace qvr::app {
class ICommunicator;
class IQVRManager;
}
namespace qvr::shell {
class IAppInfo;
class IMessageBox;
class IModelInfoManager;
class IRequestApp;
}

namespace qvr::ports {

class CPortSettingsBase;

class CAddPortDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr std::int32_t kDialogId = 2000;
    static constexpr std::int32_t kInstruction = 2001;
    static constexpr std::int32_t kFirstPageButton = 2002;
    static constexpr std::int32_t kSearchButton = 2007;
    static constexpr std::int32_t kTestButton = 2008;
    static constexpr std::int32_t kTestSucceededText = 100;
    static constexpr std::int32_t kNothingFoundText = 4;

    CAddPortDlg(shell::IRequestApp *app, const QString &title, QWidget *parent = nullptr);
    ~CAddPortDlg() override;

    /* Valid after the dialog closed with OK. */
    const comm::PortRecord &result() const { return result_; }

    /* The offered pages' indexes (kPageSerial..), in button order, and the current one's position. */
    const std::vector<int> &offeredPages() const { return offered_; }
    int currentPosition() const { return current_; }
    /* The page of an index (kPageSerial..), or null when it is not offered. */
    CPortSettingsBase *page(int index) const { return pages_[static_cast<std::size_t>(index)]; }
    CPortSettingsBase *currentPage() const;

    void SelectPage(int position);
    void Search();
    /* The communication test: the port test and, on success, the information. */
    void CommunicationTest();
    /* OK: closes only after a successful port test. */
    void accept() override;

private:
    void CreatePages();
    /* Tab order in reading order: page buttons, the current page's fields, the dialog's buttons. */
    void OrderTabs();
    void UpdateButtons();
    /* 1, or the failure code after the warning was shown. */
    int PortTest();

    shell::IRequestApp *app_;
    app::ICommunicator *communicator_ = nullptr;
    shell::IMessageBox *messageBox_ = nullptr;
    shell::IAppInfo *appInfo_ = nullptr;
    ProbeServices services_;
    lang::CLangResMgr texts_;
    std::array<CPortSettingsBase *, 5> pages_{};
    std::vector<int> offered_;
    int current_ = -1;
    comm::PortRecord result_{};

    std::unique_ptr<Ui::CAddPortDlg> ui_;
    QButtonGroup *pageButtons_ = nullptr;
    std::array<QRadioButton *, 5> radios_{};
    std::unique_ptr<CProbeRunner> runner_;
};

} // namespace qvr::ports
