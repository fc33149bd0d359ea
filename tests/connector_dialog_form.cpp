/*
 * Builds the Bluetooth connector dialog from its generated form, titles it with string 100 of the
 * "BtConnector" texts, lists the given devices with the first one current, and applies the
 * section's captions; the caller owns the dialog.
 */
#include "tests/connector_dialog_form.h"

#include "lang/lang_binding.h"
#include "lang/lang_res_mgr.h"
#include "lang/localize_manager.h"
#include "ui_bt_connector_dlg.h"

namespace qvr::test {

std::unique_ptr<QDialog> makeConnectorDialog(lang::ILocalizeManager &localizer, const QStringList &devices)
{
    constexpr std::int32_t kTitle = 100;
    auto dialog = std::make_unique<QDialog>();
    // The form object only wires widgets into the dialog, so it can go out of scope once setupUi
    // has run; the widgets belong to the dialog.
    Ui::BtConnectorDlg form;
    form.setupUi(dialog.get());
    lang::CLangResMgr texts;
    localizer.LoadTexts("BtConnector", texts);
    dialog->setWindowTitle(lang::findQText(texts, lang::TextTable::Strings, kTitle));
    form.deviceList->addItems(devices);
    form.deviceList->setCurrentRow(0);
    lang::ApplyCaptions(texts, dialog.get());
    return dialog;
}

} // namespace qvr::test
