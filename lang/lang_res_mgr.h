// Text tables of one screen, filled from the language file of the language in use.
//
// A language file is an INI file named "%04X.DAT" after its language identifier (LANGID) in the
// language folder. Sections are named "<prefix>_<kind>" with the prefix "COMMON" or a screen name and
// the kind CAP, CMB, LSTCTRL, STR or MSG; each line is "<free text>_<identifier>=<parts>", the parts
// separated by "||". Files are read in UTF-8 or in UTF-16LE with a byte-order mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace qvr::lang {

/* One text entry: a caption, a string or a message. */
struct CLangInfoBase {
    std::u16string key;       // the line's key as written
    std::int32_t id = -1;     // identifier after the key's last "_"
    std::u16string text;      // escapes already replaced
    std::int32_t number = -1; // optional trailing number, -1 when the line has none
};

/* One combo box item. */
struct CComboBoxResInfo : CLangInfoBase {
    std::int32_t value = 0; // item data
};

/* Alignment values of a list column. */
enum ListColumnAlignment : std::int32_t { kAlignCenter = 1, kAlignRight = 2 }; // anything else: left

/* One list column. */
struct CListCtrlResInfo : CLangInfoBase {
    std::int32_t column = 0;
    std::int32_t width = -1; // pixels; -1 keeps the current width
    std::int32_t alignment = 0;
};

/* The tables FindText searches. */
enum class TextTable { Captions, Strings, Messages };

/* The language folder: "LANG" in the program folder. */
std::filesystem::path languageFolder();

/* "%04X.DAT" of the language: upper-case hexadecimal, at least four digits. */
std::string languageFileName(std::uint32_t language);

/* Reads an identifier or number: hexadecimal when the text contains "0x" or "0X" anywhere, else
 * decimal; leading blanks and a sign are accepted, reading stops at the first character that is not
 * part of the number, no digits give 0, and the result is clamped to the 32-bit range. */
std::int32_t parseLangNumber(std::u16string_view text);

/* Replaces, in this order, "\n" by CR LF, "\t" by a tab and "\s" by a space. */
std::u16string applyLangEscapes(std::u16string_view text);

/* Decodes a language file's bytes to UTF-8: UTF-16LE when it starts with the byte-order mark FF FE
 * (an odd last byte is dropped), otherwise taken as UTF-8. */
std::string decodeLanguageFile(std::string_view bytes);

class CLangResMgr {
public:
    /* Largest language file that is read; a larger one reads as empty. */
    static constexpr std::size_t kMaxFileBytes = 4u << 20;

    CLangResMgr() = default;
    CLangResMgr(const CLangResMgr &) = delete;
    CLangResMgr &operator=(const CLangResMgr &) = delete;

    /* Empties the tables and opens the language's file in the folder, or the fallback language's
     * file when the first does not exist. False when the folder is empty or neither file exists. */
    bool OpenLanguageFile(const std::filesystem::path &folder, std::uint32_t language,
                          std::uint32_t fallback);

    /* Adds the COMMON sections and the screen's own sections to the tables. False when the name is
     * empty or no file is open; true otherwise, whatever the sections held. */
    bool LoadSection(std::string_view screen);

    /* The entry's text into out (emptied first); false when the identifier is not in the table. */
    bool FindText(TextTable table, std::int32_t id, std::u16string &out) const;

    /* Messages first, first + 1, ... up to the first missing one, each followed by CR LF. */
    void GetMessageLines(std::int32_t first, std::u16string &out) const;

    /* Text of the control's first item (in file order) with that value; out unchanged when none. */
    bool GetComboText(std::int32_t control, std::int32_t value, std::u16string &out) const;

    const std::filesystem::path &folder() const { return folder_; }
    const std::string &fileName() const { return fileName_; }
    std::uint32_t language() const { return language_; }
    bool isOpen() const { return open_ != 0; }

    const std::map<std::int32_t, CLangInfoBase> &captions() const { return captions_; }
    const std::map<std::int32_t, CLangInfoBase> &strings() const { return strings_; }
    const std::map<std::int32_t, CLangInfoBase> &messages() const { return messages_; }
    const std::multimap<std::int32_t, CListCtrlResInfo> &listColumns() const { return listColumns_; }
    const std::multimap<std::int32_t, CComboBoxResInfo> &comboItems() const { return comboItems_; }

private:
    void clearTables();

    std::filesystem::path folder_;
    std::string fileName_;
    std::uint32_t language_ = 0x0409;
    std::int32_t open_ = 0;
    std::map<std::int32_t, CLangInfoBase> captions_;
    std::map<std::int32_t, CLangInfoBase> strings_;
    std::map<std::int32_t, CLangInfoBase> messages_;
    std::multimap<std::int32_t, CListCtrlResInfo> listColumns_;
    std::multimap<std::int32_t, CComboBoxResInfo> comboItems_;
};

} // namespace qvr::lang
