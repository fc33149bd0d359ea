// The port settings pages of the add-port dialog: the interface the dialog drives them through and
// the base every page shares (a port label, a port combo box and the list of ports it offers).
#pragma once

#include "app/client/icommunicator.h"
#include "comm/public/port_record.h"

#include <QWidget>

#include <cstdint>
#include <vector>

namespace qvr::lang {
class CLangResMgr;
}
namespace qvr::pages {
class CExComboBox;
}

namespace qvr::ports {

class IPortSettings {
public:
    virtual ~IPortSettings() = default;
    /* Empties the record, then copies the chosen port (and the page's settings) into it. */
    virtual void GetSelectedPortRecord(comm::PortRecord &out) = 0;
    /* Overwrites the entry of the last selection; nothing when there is none. */
    virtual void SetSelectedPortRecord(const comm::PortRecord &record) = 0;
    virtual void ShowSettingsPage(bool show) = 0;
    /* Fills the page's list anew; false when it offers nothing. */
    virtual bool RefreshPortList() = 0;
    virtual bool HasPortChoice() = 0;
};

/* Indexes of the pages in "Port"/"PortList". */
enum PortPageIndex : int { kPageSerial = 0, kPageParallel = 1, kPageUsb = 2, kPageNetwork = 3, kPageBluetooth = 4 };
inline constexpr int kPortPageCount = 5;

class CPortSettingsBase : public QWidget, public IPortSettings {
    Q_OBJECT
public:
    static constexpr std::int32_t kPortLabel = 2901;

    /* A page of dialog dialogId listing ports of portType in combo comboId (0: the page has no port
     * combo), titled by text titleId of the add-port texts. The page's form is built by the derived
     * class, which then calls AttachPortCombo. */
    CPortSettingsBase(std::int32_t dialogId, std::int32_t comboId, std::int32_t portType, std::int32_t titleId,
                      const lang::CLangResMgr &texts, app::ICommunicator *communicator, QWidget *parent);

    void GetSelectedPortRecord(comm::PortRecord &out) override;
    void SetSelectedPortRecord(const comm::PortRecord &record) override;
    void ShowSettingsPage(bool show) override;
    bool RefreshPortList() override;
    bool HasPortChoice() override;

    /* The radio button label: the page's title text. */
    virtual QString GetPortPageTitle() const;
    /* Keeps the combo's current choice as the last selection and returns it. */
    int RememberSelection();
    /* Empties the combo, adds one entry per listed port, selects the first. */
    void RefillPortCombo();

    std::int32_t dialogId() const { return dialogId_; }
    pages::CExComboBox *portCombo() const { return portCombo_; }
    const std::vector<comm::PortRecord> &ports() const { return ports_; }

signals:
    /* Enter on the page: the dialog's OK. */
    void okRequested();
    /* The dialog's Search. */
    void searchRequested();
    /* The page's choice may have changed (the dialog updates its buttons). */
    void choiceChanged();

protected:
    /* The combo entry of a listed port. */
    virtual QString EntryText(const comm::PortRecord &record) const;
    /* Takes the form's combo with the page's combo number as the port combo. */
    void AttachPortCombo();
    void keyPressEvent(QKeyEvent *event) override;

    const lang::CLangResMgr &texts_;
    app::ICommunicator *communicator_;
    std::vector<comm::PortRecord> ports_;
    int lastSelection_ = -1;

private:
    std::int32_t dialogId_;
    std::int32_t comboId_;
    std::int32_t portType_;
    std::int32_t titleId_;
    pages::CExComboBox *portCombo_ = nullptr;
};

} // namespace qvr::ports
