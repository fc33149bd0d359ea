// The Bluetooth page: the enumerated Bluetooth serial ports, and the connector tool that pairs a
// device and leaves its virtual serial port in the connector's settings file.
#pragma once

#include "app/ports/port_settings.h"

#include <QString>

#include <filesystem>
#include <memory>

class QPushButton;

namespace Ui {
class CPortSettingsBluetooth;
}

namespace qvr::ports {

class CPortSettingsBluetooth : public CPortSettingsBase {
    Q_OBJECT
public:
    static constexpr std::int32_t kConnectorButton = 2503;
    /* The connector tool's file name in the program folder. */
    static constexpr char kConnectorName[] = "qvr-btconnect";

    CPortSettingsBluetooth(const lang::CLangResMgr &texts, app::ICommunicator *communicator, QWidget *parent);
    ~CPortSettingsBluetooth() override;

    void GetSelectedPortRecord(comm::PortRecord &out) override;

    /* The connector's settings file: KAVEL/RKBTConnector/RKBTSetting.ini in the all-users data
     * folder. */
    static std::filesystem::path ConnectorSettingsFile();

    QString connectorPath() const { return connector_; }
    QPushButton *connectorButton() const;
    /* Runs the connector behind the wait window, then searches and selects the port it set up. */
    void RunConnector();

private:
    std::unique_ptr<Ui::CPortSettingsBluetooth> ui_;
    QString connector_;
};

} // namespace qvr::ports
