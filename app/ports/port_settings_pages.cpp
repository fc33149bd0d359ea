#include "app/ports/port_settings_pages.h"

#include "app/shell/app_info.h"
#include "lang/lang_binding.h"
#include "pages/common/ex_combo_box.h"

#include <QGridLayout>
#include <QLabel>

#include <string>

namespace qvr::ports {

namespace {

constexpr char16_t kSettingsSection[] = u"Port_COM";

QStringList readList(shell::IAppInfo *appInfo, const std::u16string &key)
{
    char16_t buffer[260] = {};
    if (appInfo)
        appInfo->ReadAppInfo(kSettingsSection, key.c_str(), buffer, std::size(buffer));
    const QString value = QString::fromUtf16(buffer);
    return value.isEmpty() ? QStringList() : value.split(u',');
}

} // namespace

const CPortSettingsCOM::Setting CPortSettingsCOM::kSettings[5] = {
    {u"Baudrate", 2104, &comm::PortRecord::SerialSpeed},
    {u"Parity", 2106, &comm::PortRecord::SerialParity},
    {u"DataBit", 2108, &comm::PortRecord::SerialDataLength},
    {u"StopBit", 2110, nullptr},
    {u"FlowControl", 2112, &comm::PortRecord::SerialFlowControl},
};

CPortSettingsCOM::CPortSettingsCOM(const lang::CLangResMgr &texts, app::ICommunicator *communicator,
                                   shell::IAppInfo *appInfo, QWidget *parent)
    : CPortSettingsBase(2100, 2102, comm::kPortSerial, 1, texts, communicator, parent)
{
    for (std::size_t i = 0; i < std::size(kSettings); ++i) {
        combos_[i] = new pages::CExComboBox(this);
        AddRow(new QLabel(this), combos_[i], kSettings[i].combo - 1, kSettings[i].combo);
        FillSetting(kSettings[i], appInfo);
    }
    grid_->setRowStretch(rows_, 1);
}

void CPortSettingsCOM::FillSetting(const Setting &setting, shell::IAppInfo *appInfo)
{
    pages::CExComboBox *combo = settingCombo(setting.combo);
    const QStringList values = readList(appInfo, setting.name);
    if (values.isEmpty()) {
        combo->hide();
        if (QWidget *label = lang::findControl(this, setting.combo - 1))
            label->hide();
        return;
    }
    const QStringList defaults = readList(appInfo, std::u16string(setting.name) + u"Default");
    const QString wanted = defaults.isEmpty() ? QString() : defaults.join(u',');
    int select = 0;
    for (const QString &value : values) {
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
    for (std::size_t i = 0; i < std::size(kSettings); ++i)
        if (kSettings[i].combo == combo)
            return combos_[i];
    return nullptr;
}

void CPortSettingsCOM::GetSelectedPortRecord(comm::PortRecord &out)
{
    CPortSettingsBase::GetSelectedPortRecord(out);
    for (std::size_t i = 0; i < std::size(kSettings); ++i) {
        if (!kSettings[i].field || combos_[i]->isHidden() || combos_[i]->currentIndex() < 0)
            continue;
        out.*kSettings[i].field = combos_[i]->currentData().toInt();
    }
}

CPortSettingsParallel::CPortSettingsParallel(const lang::CLangResMgr &texts, app::ICommunicator *communicator,
                                             QWidget *parent)
    : CPortSettingsBase(2200, 2202, comm::kPortParallel, 2, texts, communicator, parent)
{
    grid_->setRowStretch(rows_, 1);
}

CPortSettingsUSB::CPortSettingsUSB(const lang::CLangResMgr &texts, app::ICommunicator *communicator,
                                   QWidget *parent)
    : CPortSettingsBase(2300, 2302, comm::kPortUsb, 3, texts, communicator, parent)
{
    grid_->setRowStretch(rows_, 1);
}

QString CPortSettingsUSB::GetPortPageTitle() const
{
    const QString title = CPortSettingsBase::GetPortPageTitle();
    return title.isEmpty() ? QStringLiteral("USB") : title;
}

QString CPortSettingsUSB::EntryText(const comm::PortRecord &record) const
{
    return QStringLiteral("USB-") + CPortSettingsBase::EntryText(record);
}

} // namespace qvr::ports
