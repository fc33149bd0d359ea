/*
 * A dialog that lets the user pick the current language from a list built from its own language
 * texts. The constructor fetches the language service and loads the texts. Each non-spontaneous
 * show reloads them and fills the captions, the list and the title. OK stores the selected item's
 * data as the new language through the service, then reloads the texts in that language.
 */
#include "lang/select_language_dlg.h"

#include "app/shell/app_services.h"
#include "lang/lang_binding.h"
#include "lang/localize_manager.h"
#include "ui_select_language_dlg.h"

#include <QShowEvent>

namespace qvr::lang {

namespace {
constexpr char kSection[] = "SelectLangDlg";
}

CSelectLanguageDlg::CSelectLanguageDlg(shell::IRequestApp *app, QWidget *parent)
    : QDialog(parent), ui_(std::make_unique<Ui::CSelectLanguageDlg>())
{
    ui_->setupUi(this);
    // service stays null when there is no app or the query gives nothing, and every use of
    // localizer_ checks for that.
    void *service = nullptr;
    if (app)
        app->QueryAppObject(shell::kObjLocalize, &service);
    localizer_ = static_cast<ILocalizeManager *>(service);
    if (localizer_) {
        localizer_->LoadTexts(kSection, texts_);
        chosen_ = localizer_->GetLanguage();
    }
}

CSelectLanguageDlg::~CSelectLanguageDlg() = default;

std::u16string CSelectLanguageDlg::currentLanguageName() const
{
    std::u16string name;
    if (localizer_)
        texts_.GetComboText(kLanguageList, static_cast<std::int32_t>(localizer_->GetLanguage()), name);
    return name;
}

void CSelectLanguageDlg::showEvent(QShowEvent *event)
{
    if (!event->spontaneous())
        bindTexts();
    QDialog::showEvent(event);
}

void CSelectLanguageDlg::bindTexts()
{
    // ApplyComboItems appends, so without this clear each show would repeat the items.
    ui_->languageList->clear();
    if (localizer_)
        localizer_->LoadTexts(kSection, texts_);
    ApplyCaptions(texts_, this);
    ApplyComboItems(texts_, this);
    setWindowTitle(findQText(texts_, TextTable::Strings, kTitleString));

    ui_->languageList->setCurrentIndex(0);
    if (localizer_) {
        // findData matches the combo value that ApplyComboItems stored as item data. A language
        // that is not listed leaves the first item selected.
        const int current = ui_->languageList->findData(static_cast<std::int32_t>(localizer_->GetLanguage()));
        if (current >= 0)
            ui_->languageList->setCurrentIndex(current);
    }
    adjustSize();
}

void CSelectLanguageDlg::accept()
{
    // With no language listed there is nothing to choose: the language stays as it is.
    const int selected = ui_->languageList->currentIndex();
    if (localizer_ && selected >= 0) {
        chosen_ = static_cast<std::uint32_t>(ui_->languageList->itemData(selected).toInt());
        localizer_->SetLanguage(chosen_);
        localizer_->LoadTexts(kSection, texts_);
    }
    QDialog::accept();
}

} // namespace qvr::lang
