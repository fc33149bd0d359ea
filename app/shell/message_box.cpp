/*
 * Builds and runs a modal QMessageBox for a message kind on the application's thread, whichever
 * thread calls ShowMessage. ShowMessage resolves the caption and hands showOnThisThread to
 * callOnThreadOf. There the kind's style picks the buttons, icon, default button and escape
 * button, localized labels replace the toolkit's when they are found, and the clicked button is
 * mapped back to the program's answer code. messageTextOf turns CR LF endings into plain lines.
 */
#include "app/shell/message_box.h"

#include "app/shell/host_window.h"
#include "lang/localize_manager.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <map>
#include <vector>

namespace qvr::shell {
namespace {

/* The boxes' own screen: its sections are optional, the button texts come from the common ones. */
constexpr char kSection[] = "MessageBox";

// Pairs a toolkit button with the answer code that ShowMessage returns for it.
struct ButtonSpec {
    QMessageBox::StandardButton button;
    int answer;
};

std::vector<ButtonSpec> buttonsOf(unsigned style)
{
    // The low four bits pick the button set; an unknown set gets a single OK.
    switch (style & 0xF) {
    case kStyleOkCancel:
        return {{QMessageBox::Ok, kAnswerOk}, {QMessageBox::Cancel, kAnswerCancel}};
    case kStyleAbortRetryIgnore:
        return {{QMessageBox::Abort, kAnswerAbort}, {QMessageBox::Retry, kAnswerRetry}, {QMessageBox::Ignore, kAnswerIgnore}};
    case kStyleYesNoCancel:
        return {{QMessageBox::Yes, kAnswerYes}, {QMessageBox::No, kAnswerNo}, {QMessageBox::Cancel, kAnswerCancel}};
    case kStyleYesNo:
        return {{QMessageBox::Yes, kAnswerYes}, {QMessageBox::No, kAnswerNo}};
    case kStyleRetryCancel:
        return {{QMessageBox::Retry, kAnswerRetry}, {QMessageBox::Cancel, kAnswerCancel}};
    case kStyleCancelTryContinue:
        // The toolkit has no Try Again or Continue buttons, so Retry and Ignore take their places
        // and only the answer codes tell them apart.
        return {{QMessageBox::Cancel, kAnswerCancel}, {QMessageBox::Retry, kAnswerTryAgain}, {QMessageBox::Ignore, kAnswerContinue}};
    default:
        return {{QMessageBox::Ok, kAnswerOk}};
    }
}

QMessageBox::Icon iconOf(unsigned style)
{
    // The next four bits pick the icon; a value that matches none shows no icon.
    switch (style & 0xF0) {
    case kStyleIconStop:
        return QMessageBox::Critical;
    case kStyleIconQuestion:
        return QMessageBox::Question;
    case kStyleIconWarning:
        return QMessageBox::Warning;
    case kStyleIconInformation:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

/* Escape and the window's close button answer Cancel where there is one, No on a Yes/No box and OK
 * on an OK box; a box of other buttons cannot be dismissed without choosing. */
QMessageBox::StandardButton escapeOf(const std::vector<ButtonSpec> &buttons)
{
    for (QMessageBox::StandardButton wanted : {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Ok})
        for (const ButtonSpec &spec : buttons)
            if (spec.button == wanted)
                return wanted;
    return QMessageBox::NoButton;
}

QString textOf(const std::u16string &text) { return QString::fromStdU16String(text); }

/* Message texts end their lines with CR LF, the last one too; the box shows plain lines. */
QString messageTextOf(const std::u16string &text)
{
    QString out = textOf(text);
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // e.g. "Line1\r\nLine2\r\n" becomes "Line1\nLine2".
    while (out.endsWith(u'\n'))
        out.chop(1);
    return out;
}

} // namespace

int CMessageBox::ShowMessage(QWidget *owner, unsigned kind, const std::u16string &text, const std::u16string *caption)
{
    // The caption is resolved here; the lambda captures by reference, which holds because
    // callOnThreadOf waits until it has run.
    const std::u16string title = caption ? *caption : caption_;
    return callOnThreadOf(qApp, [&] { return showOnThisThread(owner, kind, text, title); });
}

int CMessageBox::showOnThisThread(QWidget *owner, unsigned kind, const std::u16string &text, const std::u16string &caption)
{
    const unsigned style = messageStyleOf(kind);
    QMessageBox box(iconOf(style), textOf(caption), messageTextOf(text), QMessageBox::NoButton, owner);
    box.setObjectName(QStringLiteral("qvrMessageBox"));
    box.setProperty("messageStyle", style);

    lang::CLangResMgr texts;
    // Texts are loaded for each box; without a localizer or its section, buttonText returns empty
    // strings and the toolkit labels stay.
    const bool localized = localizer_ && localizer_->LoadTexts(kSection, texts);
    auto buttonText = [&](QMessageBox::StandardButton button) -> std::u16string {
        std::u16string out;
        if (!localized)
            return out;
        switch (button) {
        case QMessageBox::Ok: texts.FindText(lang::TextTable::Captions, 1, out); break;
        case QMessageBox::Cancel: texts.FindText(lang::TextTable::Captions, 2, out); break;
        case QMessageBox::Yes: texts.FindText(lang::TextTable::Strings, 1, out); break;
        case QMessageBox::No: texts.FindText(lang::TextTable::Strings, 2, out); break;
        default: break;
        }
        return out;
    };

    const std::vector<ButtonSpec> buttons = buttonsOf(style);
    // Maps each added button to its answer, so the clicked button can be looked up after exec.
    std::map<QAbstractButton *, int> answers;
    for (const ButtonSpec &spec : buttons) {
        QPushButton *button = box.addButton(spec.button);
        if (const std::u16string label = buttonText(spec.button); !label.empty())
            button->setText(textOf(label));
        answers[button] = spec.answer;
    }
    // The first button of the set is the default, e.g. Cancel on a Cancel/Try Again/Continue box.
    box.setDefaultButton(buttons.front().button);
    if (const QMessageBox::StandardButton escape = escapeOf(buttons); escape != QMessageBox::NoButton)
        box.setEscapeButton(box.button(escape));
    box.exec();

    const auto it = answers.find(box.clickedButton());
    if (it != answers.end())
        return it->second;
    // Closed without a button (the box was destroyed by its owner): the escape answer.
    const QMessageBox::StandardButton escape = escapeOf(buttons);
    for (const ButtonSpec &spec : buttons)
        if (spec.button == escape)
            return spec.answer;
    // A box without Cancel, No or OK, such as Abort/Retry/Ignore, answers with its first button.
    return buttons.front().answer;
}

} // namespace qvr::shell
