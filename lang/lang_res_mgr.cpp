/*
 * Reads one language file into a CLangResMgr's five tables. OpenLanguageFile picks the file (the
 * language's own, else the fallback's), empties the tables and marks the manager open. LoadSection
 * needs that open state: on every call it re-reads and decodes the whole file and parses the
 * COMMON and screen sections into entries. Captions, strings and messages are maps keyed by
 * identifier, so a later line with the same identifier replaces an earlier one. Combo items and
 * list columns are multimaps that keep every line. FindText, GetMessageLines and GetComboText only
 * read these tables.
 */
#include "lang/lang_res_mgr.h"

#include "platform/folders.h"
#include "platform/private_profile.h"
#include "platform/utf.h"

#include <cstdio>
#include <fstream>
#include <limits>
#include <system_error>
#include <vector>

namespace qvr::lang {

namespace {

// The kind picks which table an entry goes to, and which branch of LoadSection's switch parses its
// parts.
enum class Kind { Caption, Combo, ListColumn, String, Message };

struct SectionKind {
    const char *suffix;
    Kind kind;
};

// The suffixes are in the order LoadSection reads them for each prefix: COMMON_CAP, COMMON_CMB,
// COMMON_LSTCTRL, COMMON_STR and COMMON_MSG, then the same five for the screen.
constexpr SectionKind kSectionKinds[] = {
    {"CAP", Kind::Caption}, {"CMB", Kind::Combo}, {"LSTCTRL", Kind::ListColumn},
    {"STR", Kind::String},  {"MSG", Kind::Message},
};

/* Splits at every "||"; empty parts are kept. */
std::vector<std::u16string_view> splitParts(std::u16string_view value)
{
    // The result always holds at least one part: "a||b||" gives "a", "b" and an empty third part,
    // and a value with no separator is its own single part. The parts are views into the caller's
    // text, so they are valid only while that text lives.
    std::vector<std::u16string_view> parts;
    for (;;) {
        const std::size_t sep = value.find(u"||");
        if (sep == std::u16string_view::npos) {
            parts.push_back(value);
            return parts;
        }
        parts.push_back(value.substr(0, sep));
        value.remove_prefix(sep + 2);
    }
}

std::u16string replaceAll(std::u16string text, std::u16string_view from, std::u16string_view to)
{
    // The search resumes after the inserted text, so a replacement is not scanned again. For
    // example, the backslash-n in "a" backslash-n "b" becomes CR LF in a single pass.
    for (std::size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

/* The whole file as bytes; empty when it cannot be read or exceeds the bound. */
std::string readBounded(const std::filesystem::path &file, std::size_t maxBytes)
{
    std::error_code ec;
    // file_size reports failure through ec instead of throwing. A missing file, or one larger than
    // maxBytes, yields empty bytes, which parse as an empty profile.
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > maxBytes)
        return {};
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The string shrinks to what was actually read, in case the file got shorter between the size
    // query and the read.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

bool fileExists(const std::filesystem::path &file)
{
    std::error_code ec;
    // Directories and other non-regular entries count as missing, and errors come back through ec
    // rather than as exceptions.
    return std::filesystem::is_regular_file(file, ec);
}

} // namespace

std::filesystem::path languageFolder()
{
    return platform::programDir() / "LANG";
}

std::string languageFileName(std::uint32_t language)
{
    char name[16];
    // For example, 0x407 gives "0407.DAT". Eight hex digits plus ".DAT" and the terminator still
    // fit in the 16 bytes.
    std::snprintf(name, sizeof name, "%04X.DAT", static_cast<unsigned>(language));
    return name;
}

std::int32_t parseLangNumber(std::u16string_view text)
{
    // Hex is decided from the whole text before anything is skipped, so "12 0x" reads its digits
    // as hexadecimal: 0x12 = 18.
    const bool hex = text.find(u"0x") != std::u16string_view::npos || text.find(u"0X") != std::u16string_view::npos;
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    const int base = hex ? 16 : 10;
    // The prefix is skipped only right after the blanks and sign. For "-0x1F" the sign sets
    // negative, i moves past "0x", and the digits 1 and F give 31, so the result is -31.
    if (hex && i + 1 < text.size() && text[i] == u'0' &&
        (text[i + 1] == u'x' || text[i + 1] == u'X'))
        i += 2;
    std::int64_t magnitude = 0;
    // The bound is 2^31, one above the int32 maximum, so that "-2147483648" still reaches the
    // int32 minimum. Positive values above the maximum are clamped further down.
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i];
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (hex && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (hex && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            break;
        // The 64-bit accumulator absorbs one more digit after saturation without overflowing: at
        // most 2^31 * 16 + 15.
        magnitude = magnitude * base + digit;
        if (magnitude > kLimit)
            magnitude = kLimit; // saturate; further digits cannot bring it back
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    // Only the positive side can exceed the range, because the negative side stops at -2^31, which
    // is exactly the int32 minimum.
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

std::u16string applyLangEscapes(std::u16string_view text)
{
    std::u16string out(text);
    // Each escape is a backslash followed by one of these three letters. Any other backslash
    // sequence is kept as written.
    out = replaceAll(std::move(out), u"\\n", u"\r\n");
    out = replaceAll(std::move(out), u"\\t", u"\t");
    out = replaceAll(std::move(out), u"\\s", u" ");
    return out;
}

std::string decodeLanguageFile(std::string_view bytes)
{
    // Without the FF FE mark, the bytes are returned unchanged and taken as UTF-8.
    if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
        static_cast<unsigned char>(bytes[1]) != 0xFE)
        return std::string(bytes);
    std::u16string units;
    units.reserve((bytes.size() - 2) / 2);
    // Pairs are read little-endian, low byte first: bytes 0x41 0x00 become unit 0x0041. A lone
    // last byte has no partner and is left out by the i + 1 bound.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                              (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return platform::utf16ToUtf8(units);
}

void CLangResMgr::clearTables()
{
    captions_.clear();
    strings_.clear();
    messages_.clear();
    listColumns_.clear();
    comboItems_.clear();
}

bool CLangResMgr::OpenLanguageFile(const std::filesystem::path &folder, std::uint32_t language,
                                   std::uint32_t fallback)
{
    clearTables();
    // The manager is closed before any check, so a failed call leaves it closed with empty tables,
    // and LoadSection then refuses to run.
    open_ = 0;
    if (folder.empty())
        return false;
    // Only existence is checked here. The file's contents are read later, by LoadSection.
    if (fileExists(folder / languageFileName(language)))
        language_ = language;
    else if (fileExists(folder / languageFileName(fallback)))
        language_ = fallback;
    else
        return false;
    folder_ = folder;
    fileName_ = languageFileName(language_);
    open_ = 1;
    return true;
}

bool CLangResMgr::LoadSection(std::string_view screen)
{
    if (screen.empty() || open_ == 0)
        return false;
    // The file is read afresh on each call. An unreadable or oversized file gives no lines, and
    // the call still returns true.
    const platform::ProfileFile profile =
        platform::ProfileFile::parse(decodeLanguageFile(readBounded(folder_ / fileName_, kMaxFileBytes)));

    // COMMON is read before the screen. For captions, strings and messages, a screen line with the
    // same identifier therefore replaces the COMMON one, while combo and list lines from both are
    // kept.
    for (const std::string_view prefix : {std::string_view("COMMON"), screen}) {
        for (const SectionKind &sk : kSectionKinds) {
            const std::string section = std::string(prefix) + "_" + sk.suffix;
            for (const std::string &line8 : profile.sectionLines(section)) {
                const std::u16string line = platform::utf8ToUtf16(line8);
                const std::size_t eq = line.find(u'=');
                // Lines without "=" or with an empty key are skipped.
                if (eq == std::u16string::npos || eq == 0)
                    continue;
                const std::u16string_view key = std::u16string_view(line).substr(0, eq);
                const std::vector<std::u16string_view> parts =
                    splitParts(std::u16string_view(line).substr(eq + 1));
                // The identifier is whatever follows the last underscore: "IDC_OK_1001" gives
                // 1001. A key with no underscore, or one that ends in an underscore, is skipped.
                const std::size_t underscore = key.rfind(u'_');
                if (underscore == std::u16string_view::npos || underscore + 1 == key.size())
                    continue;

                CLangInfoBase base;
                base.key = std::u16string(key);
                base.id = parseLangNumber(key.substr(underscore + 1));
                // parts[0] always exists, since splitParts returns at least one part.
                base.text = applyLangEscapes(parts[0]);

                switch (sk.kind) {
                case Kind::Caption:
                    if (parts.size() > 1)
                        base.number = parseLangNumber(parts[1]);
                    // Because of insert_or_assign, a repeated identifier within one section also
                    // keeps the later line.
                    captions_.insert_or_assign(base.id, std::move(base));
                    break;
                case Kind::String:
                    strings_.insert_or_assign(base.id, std::move(base));
                    break;
                case Kind::Message:
                    messages_.insert_or_assign(base.id, std::move(base));
                    break;
                case Kind::Combo: {
                    // A combo line needs a text and a value: "Red||0x10" gives value 16, and an
                    // optional third part sets number.
                    if (parts.size() < 2)
                        break;
                    CComboBoxResInfo item;
                    static_cast<CLangInfoBase &>(item) = std::move(base);
                    item.value = parseLangNumber(parts[1]);
                    if (parts.size() > 2)
                        item.number = parseLangNumber(parts[2]);
                    // emplace appends after any items already stored for the same control, which
                    // keeps file order for GetComboText.
                    comboItems_.emplace(item.id, std::move(item));
                    break;
                }
                case Kind::ListColumn: {
                    // A list column line needs text, column, width and alignment; shorter lines
                    // are dropped.
                    if (parts.size() < 4)
                        break;
                    CListCtrlResInfo column;
                    static_cast<CLangInfoBase &>(column) = std::move(base);
                    column.column = parseLangNumber(parts[1]);
                    column.width = parseLangNumber(parts[2]);
                    column.alignment = parseLangNumber(parts[3]);
                    if (parts.size() > 4)
                        column.number = parseLangNumber(parts[4]);
                    listColumns_.emplace(column.id, std::move(column));
                    break;
                }
                }
            }
        }
    }
    return true;
}

bool CLangResMgr::FindText(TextTable table, std::int32_t id, std::u16string &out) const
{
    out.clear();
    // Any table other than Captions and Strings selects the messages.
    const auto &map = table == TextTable::Captions ? captions_ : table == TextTable::Strings ? strings_ : messages_;
    const auto it = map.find(id);
    if (it == map.end())
        return false;
    out = it->second.text;
    return true;
}

void CLangResMgr::GetMessageLines(std::int32_t first, std::u16string &out) const
{
    out.clear();
    // A 64-bit counter lets the loop pass INT32_MAX without overflowing. For example, with
    // messages 10 and 11 present and 12 missing, first = 10 gives both texts, each followed by CR
    // LF. A missing first message gives an empty result.
    for (std::int64_t id = first; id <= std::numeric_limits<std::int32_t>::max(); ++id) {
        const auto it = messages_.find(static_cast<std::int32_t>(id));
        if (it == messages_.end())
            return;
        out += it->second.text;
        out += u"\r\n";
    }
}

bool CLangResMgr::GetComboText(std::int32_t control, std::int32_t value, std::u16string &out) const
{
    // Items of one control are kept in insertion order, so the first match is the earliest line,
    // with COMMON lines before the screen's.
    const auto [begin, end] = comboItems_.equal_range(control);
    for (auto it = begin; it != end; ++it)
        if (it->second.value == value) {
            // out is written only when a match is found.
            out = it->second.text;
            return true;
        }
    return false;
}

} // namespace qvr::lang
