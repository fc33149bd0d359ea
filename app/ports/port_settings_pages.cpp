/*
 * These are the serial, parallel and USB port pages. Only the serial page adds settings. Each of
 * its five combos is filled from a comma-separated list under the "Port_COM" section of the
 * application info, with an optional "<name>Default" entry choosing the initial row. The texts
 * come from the combo texts for each value's number, and the number is stored as item data. When a
 * record is taken, the stored numbers are written into the matching PortRecord fields. The
 * parallel and USB pages only bind their port combo, and the USB page changes its title and entry
 * text.
 */
#include "app/ports/port_settings_pages.h"

#include "app/shell/app_info.h"
#include "lang/lang_binding.h"
#include "pages/common/ex_combo_box.h"
#include "ui_port_settings_com.h"
#include "ui_port_settings_parallel.h"
#include "ui_port_settings_usb.h"

#include <array>
#include <string>

namespace qvr::ports {

namespace {

constexpr char16_t kSettingsSection[] = u"Port_COM";

QStringList readList(shell::IAppInfo *appInfo, const std::u16string &key)
{
    // With no appInfo the zeroed buffer stays empty, and the list comes back empty.
    char16_t buffer[260] = {};
    if (appInfo)
        appInfo->ReadAppInfo(kSettingsSection, key.c_str(), buffer, std::size(buffer));
    const QString value = QString::fromUtf16(buffer);
    // An empty value gives an empty list rather than a list of one empty string.
    return value.isEmpty() ? QStringList() : value.split(u',');
}

} // namespace

// Each entry holds a key in the settings section, a combo number and the record field it fills.
// StopBit has no field, so its combo is shown but its choice is never copied into the record.
const CPortSettingsCOM::Setting CPortSettingsCOM::kSettings[5] = {
    {u"Baudrate", 2104, &comm::PortRecord::SerialSpeed},
    {u"Parity", 2106, &comm::PortRecord::SerialParity},
    {u"DataBit", 2108, &comm::PortRecord::SerialDataLength},
    {u"StopBit", 2110, nullptr},
    {u"FlowControl", 2112, &comm::PortRecord::SerialFlowControl},
};

CPortSettingsCOM::CPortSettingsCOM(const lang::CLangResMgr &texts, app::ICommunicator *communicator,
                                   shell::IAppInfo *appInfo, QWidget *parent)
    : CPortSettingsBase(2100, 2102, comm::kPortSerial, 1, texts, communicator, parent),
      ui_(std::make_unique<Ui::CPortSettingsCOM>())
{
    ui_->setupUi(this);
    AttachPortCombo();
    // In the order of kSettings.
    const std::array<pages::CExComboBox *, 5> combos = {ui_->baudrateCombo, ui_->parityCombo, ui_->dataBitCombo,
                                                       ui_->stopBitCombo, ui_->flowControlCombo};
    // Each combos_ slot must be filled before FillSetting, which finds its combo by number through
    // settingCombo.
    for (std::size_t i = 0; i < std::size(kSettings); ++i) {
        combos_[i] = combos[i];
        FillSetting(kSettings[i], appInfo);
    }
}

CPortSettingsCOM::~CPortSettingsCOM() = default;

void CPortSettingsCOM::FillSetting(const Setting &setting, shell::IAppInfo *appInfo)
{
    pages::CExComboBox *combo = settingCombo(setting.combo);
    const QStringList values = readList(appInfo, setting.name);
    // A setting with no values is hidden together with its label. The label is expected at the
    // combo's number minus one, for example 2103 for the baud-rate combo 2104.
    if (values.isEmpty()) {
        combo->hide();
        if (QWidget *label = lang::findControl(this, setting.combo - 1))
            label->hide();
        return;
    }
    const QStringList defaults = readList(appInfo, std::u16string(setting.name) + u"Default");
    // For example, Baudrate "9600,19200,38400" with BaudrateDefault "19200" selects row 1. With no
    // default, or one that matches no value, row 0 is selected.
    const QString wanted = defaults.isEmpty() ? QString() : defaults.join(u',');
    int select = 0;
    for (const QString &value : values) {
        // The number chosen for each value is both the key of its display text and the item data
        // copied into the record.
        const std::int32_t number = lang::parseLangNumber(value.toStdU16String());
        std::u16string text;
        texts_.GetComboText(setting.combo, number, text);
        combo->addItem(QString::fromStdU16String(text), number);
        if (!wanted.isEmpty() && value == wanted)
            select = combo->count() - 1;
    }
    combo->setCurrentIndex(select);
}

pages::CExComboBox *CPortSettingsCOM::settingCombo(std::int32_t combo) const
{
    // The number is matched against kSettings in order, and the combo in the same slot is
    // returned. Null comes back for a number not in the table.
    for (std::size_t i = 0; i < std::size(kSettings); ++i)
        if (kSettings[i].combo == combo)
            return combos_[i];
    return nullptr;
}

void CPortSettingsCOM::GetSelectedPortRecord(comm::PortRecord &out)
{
    // The base copies the chosen port first, and the serial settings are then written over the
    // copied values.
    CPortSettingsBase::GetSelectedPortRecord(out);
    for (std::size_t i = 0; i < std::size(kSettings); ++i) {
        // Fields are skipped when they have no target, when their combo was hidden for lack of
        // values, or when their combo has no row. Those fields keep the value copied from the
        // port.
        if (!kSettings[i].field || combos_[i]->isHidden() || combos_[i]->currentIndex() < 0)
            continue;
        out.*kSettings[i].field = combos_[i]->currentData().toInt();
    }
}

CPortSettingsParallel::CPortSettingsParallel(const lang::CLangResMgr &texts, app::ICommunicator *communicator,
                                             QWidget *parent)
    : CPortSettingsBase(2200, 2202, comm::kPortParallel, 2, texts, communicator, parent),
      ui_(std::make_unique<Ui::CPortSettingsParallel>())
{
    ui_->setupUi(this);
    AttachPortCombo();
}

CPortSettingsParallel::~CPortSettingsParallel() = default;

CPortSettingsUSB::CPortSettingsUSB(const lang::CLangResMgr &texts, app::ICommunicator *communicator,
                                   QWidget *parent)
    : CPortSettingsBase(2300, 2302, comm::kPortUsb, 3, texts, communicator, parent),
      ui_(std::make_unique<Ui::CPortSettingsUSB>())
{
    ui_->setupUi(this);
    AttachPortCombo();
}

CPortSettingsUSB::~CPortSettingsUSB() = default;

QString CPortSettingsUSB::GetPortPageTitle() const
{
    const QString title = CPortSettingsBase::GetPortPageTitle();
    // The title falls back to "USB" when the title text is missing.
    return title.isEmpty() ? QStringLiteral("USB") : title;
}

QString CPortSettingsUSB::EntryText(const comm::PortRecord &record) const
{
    // For example, a port named "001" is listed as "USB-001".
    return QStringLiteral("USB-") + CPortSettingsBase::EntryText(record);
}

} // namespace qvr::ports
