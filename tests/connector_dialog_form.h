// The Bluetooth connector's device list for the screenshots: the connector's form, set up with its
// texts as qvr-btconnect sets it up, listing example devices (no Bluetooth adapter is needed).
#pragma once

#include <QDialog>
#include <QStringList>

#include <memory>

namespace qvr::lang {
class ILocalizeManager;
}

namespace qvr::test {

std::unique_ptr<QDialog> makeConnectorDialog(lang::ILocalizeManager &localizer, const QStringList &devices);

} // namespace qvr::test
