// The enumeration pages: serial (with its line settings from "Port_COM"), parallel and USB.
#pragma once

#include "app/ports/port_settings.h"

#include <memory>

namespace Ui {
class CPortSettingsCOM;
class CPortSettingsParallel;
class CPortSettingsUSB;
}
namespace qvr::shell {
class IAppInfo;
}

namespace qvr::ports {

class CPortSettingsCOM : public CPortSettingsBase {
    Q_OBJECT
public:
    /* One line setting: its name in "Port_COM", its combo (the label is one less), and whether it is
     * stored into the record. */
    struct Setting {
        const char16_t *name;
        std::int32_t combo;
        int comm::PortRecord::*field; // null: shown only (the record has no field for it)
    };
    static const Setting kSettings[5];

    CPortSettingsCOM(const lang::CLangResMgr &texts, app::ICommunicator *communicator, shell::IAppInfo *appInfo,
                     QWidget *parent);
    ~CPortSettingsCOM() override;

    void GetSelectedPortRecord(comm::PortRecord &out) override;

    /* The combo of a setting (by its combo number), or null. */
    pages::CExComboBox *settingCombo(std::int32_t combo) const;

private:
    void FillSetting(const Setting &setting, shell::IAppInfo *appInfo);

    std::unique_ptr<Ui::CPortSettingsCOM> ui_;
    pages::CExComboBox *combos_[5] = {};
};

class CPortSettingsParallel : public CPortSettingsBase {
    Q_OBJECT
public:
    CPortSettingsParallel(const lang::CLangResMgr &texts, app::ICommunicator *communicator, QWidget *parent);
    ~CPortSettingsParallel() override;

private:
    std::unique_ptr<Ui::CPortSettingsParallel> ui_;
};

class CPortSettingsUSB : public CPortSettingsBase {
    Q_OBJECT
public:
    CPortSettingsUSB(const lang::CLangResMgr &texts, app::ICommunicator *communicator, QWidget *parent);
    ~CPortSettingsUSB() override;
    /* Text 3, or "USB" when the language file has none. */
    QString GetPortPageTitle() const override;

protected:
    QString EntryText(const comm::PortRecord &record) const override;

private:
    std::unique_ptr<Ui::CPortSettingsUSB> ui_;
};

} // namespace qvr::ports
