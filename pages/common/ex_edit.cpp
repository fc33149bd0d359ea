/*
 * Line edit that filters what can be typed, pasted or committed by an input method, limits its
 * length, and clamps a numeric range when it loses focus. Keys, paste, the context menu and
 * input-method text all check the would-be text with allowsPaste, which checks each character at
 * its place with allows. With kEditNoFilter, every character up to code 255 and every clipboard
 * action pass.
 */
#include "pages/common/ex_edit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>

#include <algorithm>
#include <limits>

namespace qvr::pages {

CExEdit::CExEdit(QWidget *parent) : QLineEdit(parent)
{
    setProperty("windowClass", QStringLiteral("Edit"));
    // Dropped text would pass by the filter.
    setAcceptDrops(false);
}

void CExEdit::setLengthRange(int minimum, int maximum)
{
    minLength_ = minimum;
    maxLength_ = maximum;
    // A negative maximum means no limit here, so 32767 is used.
    setMaxLength(maximum >= 0 ? maximum : 32767);
}

void CExEdit::setValueRange(std::int64_t minimum, std::int64_t maximum)
{
    minValue_ = minimum;
    maxValue_ = maximum;
    const auto digits = [](std::int64_t v) { return static_cast<int>(QString::number(v).size()); };
    // Equal bounds mean no value range; otherwise the length fits the wider bound, e.g. -100..50
    // gives 4, the length of "-100".
    if (minimum != maximum)
        setMaxLength(std::max(digits(minimum), digits(maximum)));
}

bool CExEdit::isLengthValid() const
{
    const int length = static_cast<int>(text().size());
    return (minLength_ < 0 || length >= minLength_) && (maxLength_ < 0 || length <= maxLength_);
}

bool CExEdit::allows(QChar c, int position, const QString &current) const
{
    const char16_t code = c.unicode();
    // Backspace and control code 17 pass before any other check; codes above 255 are always
    // refused.
    if (code == u'\b' || code == 17)
        return true;
    if (code > 255)
        return false;
    if (flags_ == kEditNoFilter)
        return true;
    const bool digit = code >= u'0' && code <= u'9';
    // Order matters: printable wins over digits-only, and digits-only refuses every non-digit
    // before the sign and letter checks.
    if (flags_ & kEditPrintable)
        return c.isPrint();
    if (flags_ & kEditDigitsOnly)
        return digit;
    if (digit)
        return flags_ & kEditDigits;
    // A minus passes once, only at position 0, and only in a signed field.
    if (code == u'-')
        return (flags_ & kEditSigned) && !current.contains(u'-') && position == 0;
    if (code >= u'A' && code <= u'Z')
        return flags_ & kEditCapitals;
    if (code >= u'a' && code <= u'z')
        return flags_ & kEditSmallLetters;
    return false;
}

bool CExEdit::allowsPaste(const QString &text, int position, const QString &current) const
{
    QString result = current;
    for (const QChar c : text) {
        if (!allows(c, position, result))
            return false;
        // Each accepted character goes into the copy, so later ones are checked against the text
        // as it would be: with digits and signed set, "-5" pasted into "" passes the minus at 0,
        // then the digit at 1.
        result.insert(position++, c);
    }
    return true;
}

int CExEdit::insertPosition() const { return hasSelectedText() ? selectionStart() : cursorPosition(); }

void CExEdit::pasteFiltered()
{
    const QString pasted = QApplication::clipboard()->text();
    QString remaining = text();
    // The paste replaces the selection, so the selection is removed before checking.
    if (hasSelectedText())
        remaining.remove(selectionStart(), static_cast<int>(selectedText().size()));
    // An empty clipboard, or any refused character, drops the whole paste.
    if (!pasted.isEmpty() && allowsPaste(pasted, insertPosition(), remaining))
        insert(pasted);
}

void CExEdit::keyPressEvent(QKeyEvent *event)
{
    struct ClipboardKey {
        QKeySequence::StandardKey key;
        std::uint32_t flag;
    };
    static constexpr ClipboardKey kKeys[] = {{QKeySequence::SelectAll, kEditSelectAllKey},
                                             {QKeySequence::Copy, kEditCopyKey},
                                             {QKeySequence::Cut, kEditCutKey},
                                             {QKeySequence::Paste, kEditPasteKey}};
    for (const ClipboardKey &k : kKeys) {
        if (!event->matches(k.key))
            continue;
        // A clipboard key whose flag is not set is swallowed without action.
        if (flags_ == kEditNoFilter || (flags_ & k.flag)) {
            if (k.key == QKeySequence::Paste)
                pasteFiltered();
            else
                QLineEdit::keyPressEvent(event);
        }
        event->accept();
        return;
    }
    const QString typed = event->text();
    // Only printable text typed without Control is filtered; Delete, cursor moves and control keys
    // go straight to QLineEdit.
    if (!typed.isEmpty() && typed.front().unicode() >= 0x20 && typed.front().unicode() != 0x7F &&
        !(event->modifiers() & Qt::ControlModifier)) {
        QString remaining = text();
        if (hasSelectedText())
            remaining.remove(selectionStart(), static_cast<int>(selectedText().size()));
        if (!allowsPaste(typed, insertPosition(), remaining)) {
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

void CExEdit::inputMethodEvent(QInputMethodEvent *event)
{
    const QString commit = event->commitString();
    // A commit string with any refused character drops the whole event.
    if (!commit.isEmpty() && !allowsPaste(commit, insertPosition(), text())) {
        event->accept();
        return;
    }
    QLineEdit::inputMethodEvent(event);
}

void CExEdit::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createStandardContextMenu();
    const bool all = flags_ == kEditNoFilter;
    for (QAction *action : menu->actions()) {
        const QString name = action->objectName();
        if (name == QLatin1String("edit-cut"))
            action->setEnabled(action->isEnabled() && (all || (flags_ & kEditCutKey)));
        else if (name == QLatin1String("edit-copy"))
            action->setEnabled(action->isEnabled() && (all || (flags_ & kEditCopyKey)));
        else if (name == QLatin1String("select-all"))
            action->setEnabled(action->isEnabled() && (all || (flags_ & kEditSelectAllKey)));
        else if (name == QLatin1String("edit-paste")) {
            action->setEnabled(action->isEnabled() && (all || (flags_ & kEditPasteKey)));
            // The standard paste action would insert unfiltered text, so its handler is replaced
            // by pasteFiltered.
            disconnect(action, &QAction::triggered, nullptr, nullptr);
            connect(action, &QAction::triggered, this, &CExEdit::pasteFiltered);
        }
    }
    menu->exec(event->globalPos());
    // The menu is made for each event and deleted once exec returns.
    delete menu;
}

void CExEdit::focusOutEvent(QFocusEvent *event)
{
    if (minValue_ != maxValue_)
        clampToRange();
    QLineEdit::focusOutEvent(event);
}

void CExEdit::clampToRange()
{
    if (minValue_ == maxValue_)
        return;
    // The leading decimal digits (after a minus sign in a signed field) make the value; a text
    // without them reads as 0. Overlong numbers saturate.
    const QString current = text();
    qsizetype i = 0;
    bool negative = false;
    if ((flags_ & kEditSigned) && i < current.size() && current[i] == u'-') {
        negative = true;
        ++i;
    }
    std::uint64_t magnitude = 0;
    constexpr std::uint64_t kLimit = std::numeric_limits<std::uint64_t>::max();
    for (; i < current.size() && current[i] >= u'0' && current[i] <= u'9'; ++i) {
        const unsigned digit = current[i].unicode() - u'0';
        // Saturates at the largest uint64 instead of wrapping; e.g. "123abc" reads 123.
        magnitude = magnitude > (kLimit - digit) / 10 ? kLimit : magnitude * 10 + digit;
    }
    const std::int64_t low = std::min(minValue_, maxValue_);
    const std::int64_t high = std::max(minValue_, maxValue_);
    std::int64_t value;
    if (negative)
        value = magnitude > static_cast<std::uint64_t>(-(low + 1)) + 1 ? low : -static_cast<std::int64_t>(magnitude);
    else
        value = magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                    ? high
                    : static_cast<std::int64_t>(magnitude);
    // The bounds may come in either order: a range of 51..1 still clamps "75" to 51.
    value = std::clamp(value, low, high);
    setText(QString::number(value));
}

} // namespace qvr::pages
