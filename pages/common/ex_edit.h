// A line edit that filters what is typed or pasted, limits length and value range, and clamps a
// number field into its range when the operator leaves it.
#pragma once

#include <QLineEdit>

#include <cstdint>

namespace qvr::pages {

/* Allowed-character flags. */
enum ExEditFlags : std::uint32_t {
    kEditNoFilter = 0xFFFF,     // the whole value: no filtering
    kEditDigits = 0x1,
    kEditCapitals = 0x2,
    kEditSmallLetters = 0x4,
    kEditSigned = 0x8,          // one minus sign at the start; the value range is signed
    kEditPrintable = 0x10,      // any printable character (0x1 to 0x8 not consulted)
    kEditDigitsOnly = 0x20,     // digits only (0x1 to 0x8 not consulted)
    kEditSelectAllKey = 0x10000, // Ctrl+A
    kEditCopyKey = 0x20000,     // Ctrl+C
    kEditCutKey = 0x40000,      // Ctrl+X
    kEditPasteKey = 0x80000,    // Ctrl+V
};

class CExEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CExEdit(QWidget *parent = nullptr);

    void setFlags(std::uint32_t flags) { flags_ = flags; }
    std::uint32_t flags() const { return flags_; }
    /* Length limits (-1: none); the maximum also limits typing. */
    void setLengthRange(int minimum, int maximum);
    /* Value range; when the bounds differ the field is clamped into it on focus loss, and typing is
     * limited to the longer of the bounds' decimal forms. */
    void setValueRange(std::int64_t minimum, std::int64_t maximum);
    /* Whether the current length lies within the length limits. */
    bool isLengthValid() const;

    /* Whether the character may be typed at the position, with the current text. */
    bool allows(QChar c, int position, const QString &current) const;
    /* Whether every character of a pasted text may be typed. */
    bool allowsPaste(const QString &text, int position, const QString &current) const;

    /* Reads the text as a number (signed when the range is signed), clamps it into the range and
     * writes it back; nothing without a range. */
    void clampToRange();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    /* Pastes the clipboard's text when every character of it passes the filter. */
    void pasteFiltered();
    int insertPosition() const;

    std::uint32_t flags_ = kEditNoFilter;
    int minLength_ = -1;
    int maxLength_ = -1;
    std::int64_t minValue_ = 0;
    std::int64_t maxValue_ = 0;
};

} // namespace qvr::pages
