// The message box service every screen and page shows its messages with.
#pragma once

#include "app/shell/app_services.h"

#include <string>

namespace qvr::lang {
class ILocalizeManager;
}

namespace qvr::shell {

class CMessageBox final : public IMessageBox {
public:
    /* Shown on the user-interface thread (the application's), whatever thread asks. */
    int ShowMessage(QWidget *owner, unsigned kind, const std::u16string &text,
                    const std::u16string *caption = nullptr) override;

    /* The caption of boxes shown without one: the utility name, set once at start-up. */
    void SetCaption(std::u16string caption) { caption_ = std::move(caption); }

    /* Buttons take their texts from the common texts of the language in use (OK and Cancel from
     * captions 1 and 2, Yes and No from strings 1 and 2); without it they keep the toolkit's. */
    void SetLocalizer(lang::ILocalizeManager *localizer) { localizer_ = localizer; }

private:
    int showOnThisThread(QWidget *owner, unsigned kind, const std::u16string &text, const std::u16string &caption);

    std::u16string caption_;
    lang::ILocalizeManager *localizer_ = nullptr;
};

} // namespace qvr::shell
