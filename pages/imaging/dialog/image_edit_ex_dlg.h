// The image edit dialog of the registration page: the picture steps of CImageEditDlg and the
// picture's two-letter key code, which no other entry of the page may hold.
#pragma once

#include <span>
#include <string>

#include "pages/imaging/dialog/image_edit_dlg.h"

namespace qvr::pages {
class CExComboBox;
class CExEdit;
} // namespace qvr::pages

namespace qvr::imaging {

class CImageEditExDlg : public CImageEditDlg {
    Q_OBJECT
public:
    /* entries: the page's entries (the edited one among them or not). */
    CImageEditExDlg(const ImageEditRequest &request, std::span<const ImageEntry> entries, QWidget *parent = nullptr);

    /* An entry without a key code when every code is held by another entry: the dialog is not
     * shown, the operator is told so and the result is Rejected. */
    int exec() override;

    /* The two letters chosen now. */
    std::string keyCode() const;
    bool keyCodeInUse() const { return inUse_; }

protected:
    bool okAllowed() const override;
    void initExtra() override;
    void beforeAccept() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void codeEdited(pages::CExEdit *edit, pages::CExComboBox *letters);
    void letterChosen(pages::CExComboBox *letters, pages::CExEdit *edit);
    void checkKeyCode();

    std::span<const ImageEntry> entries_;
    bool inUse_ = false;
    bool syncing_ = false;
};

} // namespace qvr::imaging
