// The language dialog: a drop-down list of the languages the language file names, OK and Cancel.
// OK makes the chosen language the current one; the caller stores it for the next start.
#pragma once

#include "lang/lang_res_mgr.h"

#include <QDialog>

#include <cstdint>
#include <memory>

namespace Ui {
class CSelectLanguageDlg;
}

namespace qvr::shell {
class IRequestApp;
}

namespace qvr::lang {

class ILocalizeManager;

class CSelectLanguageDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr std::int32_t kLanguageList = 1101;
    static constexpr std::int32_t kTitleString = 1100;

    /* Fetches the language service from the application (kind 6) and loads the dialog's texts;
     * the list and captions are bound when the dialog is shown. */
    explicit CSelectLanguageDlg(shell::IRequestApp *app, QWidget *parent = nullptr);
    ~CSelectLanguageDlg() override;

    /* The current language's name as the language file lists it; empty when it is not listed. */
    std::u16string currentLanguageName() const;
    /* The language chosen with OK (the current one before that). */
    std::uint32_t chosenLanguage() const { return chosen_; }
    const CLangResMgr &texts() const { return texts_; }

    void accept() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void bindTexts();

    std::unique_ptr<Ui::CSelectLanguageDlg> ui_;
    CLangResMgr texts_;
    std::uint32_t chosen_ = 0x0409;
    ILocalizeManager *localizer_ = nullptr;
};

} // namespace qvr::lang
