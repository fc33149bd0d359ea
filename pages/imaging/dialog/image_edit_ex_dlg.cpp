/*
 * Adds a two-letter key code to the image edit dialog. Each letter has a digit field holding its
 * character code, a letter list kept in step with it, and a spin that steps the field past the gap
 * between capitals and small letters. Every change ends in checkKeyCode, which shows the in-use
 * note and, through okAllowed, keeps OK disabled while the code is taken. initExtra fills the
 * fields at start-up, and beforeAccept stores the code on the entry.
 */
#include "pages/imaging/dialog/image_edit_ex_dlg.h"

#include "ui_image_edit_dlg.h"

#include <QEvent>
#include <QPushButton>

#include "app/shell/app_services.h"
#include "lang/lang_res_mgr.h"
#include "pages/common/ex_combo_box.h"
#include "pages/common/ex_edit.h"
#include "pages/imaging/dialog/key_code_spin.h"
#include "pages/imaging/image_prepare.h"
#include "pages/imaging/key_code.h"

namespace qvr::imaging {

namespace {

// Message of the dialog's section: every key code is held by another picture.
constexpr std::int32_t kNoFreeKeyCodeMessage = 10016;

/* The key code spins step the buddy field by the skipping rules instead of their own range. */
bool stepKeyCharacter(int, int change, void *field)
{
    // The spin's own value is ignored; the step starts from the field's text. Empty or non-numeric
    // text starts from the first code going up and the last going down.
    auto *edit = static_cast<pages::CExEdit *>(field);
    bool ok = false;
    const int value = edit->text().toInt(&ok);
    edit->setText(QString::number(keyCharacterStep(ok ? std::optional<int>(value) : std::nullopt, change)));
    return true;
}

} // namespace

CImageEditExDlg::CImageEditExDlg(const ImageEditRequest &request, std::span<const ImageEntry> entries, QWidget *parent)
    : CImageEditDlg(request, parent), entries_(entries)
{
    ui_->keyGroup->show();
    ui_->preview->setMinimumHeight(330);
    ui_->keyInUse->hide();
    // Each row pairs the digit field of one letter with its letter list; codeEdited and
    // letterChosen keep the two in step.
    const std::pair<pages::CExEdit *, pages::CExComboBox *> rows[] = {{ui_->keyFirstCode, ui_->keyFirstLetter},
                                                                     {ui_->keySecondCode, ui_->keySecondLetter}};
    for (const auto &row : rows) {
        // Plain variables for the lambdas: clang before 16 cannot capture a structured binding.
        pages::CExEdit *edit = row.first;
        pages::CExComboBox *letters = row.second;
        // Only codes between kFirstKeyCharacter and kLastKeyCharacter that isKeyCodeLetter accepts
        // become items, each carrying its code as data so selectByData and currentData map between
        // field and list.
        for (int code = kFirstKeyCharacter; code <= kLastKeyCharacter; ++code)
            if (isKeyCodeLetter(static_cast<char>(code)))
                letters->addItem(QString(QChar(code)), code);
        edit->setFlags(pages::kEditDigitsOnly);
        edit->setValueRange(kFirstKeyCharacter, kLastKeyCharacter);
        // The filter catches the field's focus loss, where eventFilter settles the typed code.
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::textChanged, this, [this, edit, letters] { codeEdited(edit, letters); });
        connect(letters, &QComboBox::activated, this, [this, edit, letters] { letterChosen(letters, edit); });
    }
    // Wide ranges: every step reaches the callback, which applies the key code steps.
    for (auto [spin, edit] :
         {std::pair{ui_->keyFirstSpin, ui_->keyFirstCode}, std::pair{ui_->keySecondSpin, ui_->keySecondCode}}) {
        spin->setRange(-1000, 1000);
        spin->setBuddy(edit);
        spin->setCallback(&stepKeyCharacter, edit);
    }
}

int CImageEditExDlg::exec()
{
    // This runs before the base exec, so when no code is free none of its start-up takes place. An
    // entry that already has a valid code goes on even when every other code is taken.
    if (!isValidKeyCode(request_.entry->keyCode) && !firstFreeKeyCode(entries_, request_.entry)) {
        std::u16string message;
        if (request_.texts)
            request_.texts->GetMessageLines(kNoFreeKeyCodeMessage, message);
        if (request_.messageBox)
            request_.messageBox->ShowMessage(parentWidget(), shell::kMsgWarning, message);
        setResult(Rejected);
        return Rejected;
    }
    return CImageEditDlg::exec();
}

void CImageEditExDlg::initExtra()
{
    const ImageEntry &entry = *request_.entry;
    const std::string code =
        isValidKeyCode(entry.keyCode) ? entry.keyCode : firstFreeKeyCode(entries_, &entry).value_or("AA");
    ui_->keyFirstCode->setText(QString::number(static_cast<unsigned char>(code[0])));
    ui_->keySecondCode->setText(QString::number(static_cast<unsigned char>(code[1])));
    checkKeyCode();
}

std::string CImageEditExDlg::keyCode() const
{
    const QVariant first = ui_->keyFirstLetter->currentData();
    const QVariant second = ui_->keySecondLetter->currentData();
    // Both letters come from the lists, not the fields. A list with no current item gives an
    // invalid QVariant, whose toInt is 0.
    return {static_cast<char>(first.toInt()), static_cast<char>(second.toInt())};
}

void CImageEditExDlg::codeEdited(pages::CExEdit *edit, pages::CExComboBox *letters)
{
    if (syncing_)
        return;
    // The flag stops the echo: the setText in letterChosen emits textChanged, and codeEdited then
    // returns at once, so each change is checked one time.
    syncing_ = true;
    letters->selectByData(edit->text().toInt());
    syncing_ = false;
    checkKeyCode();
}

void CImageEditExDlg::letterChosen(pages::CExComboBox *letters, pages::CExEdit *edit)
{
    if (syncing_)
        return;
    syncing_ = true;
    edit->setText(QString::number(letters->currentData().toInt()));
    syncing_ = false;
    checkKeyCode();
}

void CImageEditExDlg::checkKeyCode()
{
    // The edited entry is passed along with the page's entries, which may or may not include it.
    inUse_ = imaging::keyCodeInUse(entries_, keyCode(), request_.entry);
    ui_->keyInUse->setVisible(inUse_);
    updateOkButton();
}

bool CImageEditExDlg::okAllowed() const
{
    // OK needs a free key code as well as the base dialog's own conditions.
    return !inUse_ && CImageEditDlg::okAllowed();
}

void CImageEditExDlg::beforeAccept()
{
    request_.entry->keyCode = keyCode();
}

bool CImageEditExDlg::eventFilter(QObject *watched, QEvent *event)
{
    // Only a focus loss on the two code fields is handled. Non-numeric text is left as typed, and
    // every event still goes on to the base filter.
    if (event->type() == QEvent::FocusOut && (watched == ui_->keyFirstCode || watched == ui_->keySecondCode)) {
        auto *edit = static_cast<pages::CExEdit *>(watched);
        bool ok = false;
        const int value = edit->text().toInt(&ok);
        if (ok)
            edit->setText(QString::number(keyCharacterOnLeave(value)));
    }
    return CImageEditDlg::eventFilter(watched, event);
}

} // namespace qvr::imaging
