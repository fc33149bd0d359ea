/*
 * Reads and writes the program's settings INI through platform profile files, converting between
 * the UTF-16 interface and the UTF-8 profile calls. defaultPath builds the per-user file path from
 * the program folder's name. Each read loads the file afresh, and each write reloads it, changes
 * one key and saves atomically, so only the path is kept between calls. The language identifier is
 * stored as hexadecimal text under LANGUAGE/LANGID.
 */
#include "app/shell/setting_ini.h"

#include <algorithm>
#include <cstdio>

#include "platform/folders.h"
#include "platform/private_profile.h"
#include "platform/utf.h"

namespace qvr::shell {
namespace {

std::string narrow(const char16_t *text)
{
    // A null pointer becomes an empty string, so a null section, key or default is read as empty.
    return platform::utf16ToUtf8(text == nullptr ? std::u16string_view() : std::u16string_view(text));
}

} // namespace

std::filesystem::path CSettingIni::defaultPath()
{
    return defaultPath(platform::programDir());
}

std::filesystem::path CSettingIni::defaultPath(const std::filesystem::path &programFolder)
{
    const std::filesystem::path program = programFolder.filename();
    // filename() is empty for a path that ends in a separator, such as "/opt/qvr/", which gives no
    // settings path.
    if (program.empty())
        return {};
    return platform::userDataDir() / "KAVEL" / program / "Settings.Ini";
}

void CSettingIni::ReadValue(const char16_t *section, const char16_t *key, const char16_t *fallback,
                            std::u16string &out) const
{
    const auto file = platform::ProfileFile::load(iniPath_);
    out = platform::utf8ToUtf16(file.string(narrow(section), narrow(key), narrow(fallback)));
    // Longer values are cut rather than rejected: a 300-unit value comes back as its first 259
    // units.
    if (out.size() > kMaxValueUnits)
        out.resize(kMaxValueUnits);
}

void CSettingIni::ReadString(const char16_t *section, const char16_t *key, char16_t *buffer,
                             std::size_t count)
{
    if (buffer == nullptr || count == 0)
        return;
    std::u16string value;
    ReadValue(section, key, u"", value);
    // A 5-unit value needs a count of at least 6.
    if (value.size() + 1 > count)
        return;
    std::copy(value.begin(), value.end(), buffer);
    buffer[value.size()] = u'\0';
}

void CSettingIni::WriteString(const char16_t *section, const char16_t *key, const char16_t *value,
                              std::size_t count)
{
    // count is only checked for zero; the value itself is read up to its terminator.
    if (value == nullptr || count == 0)
        return;
    // A file that exists but cannot be read is left alone rather than replaced by one key.
    if (iniPath_.empty() || !platform::ensureDir(iniPath_.parent_path()))
        return;
    auto file = platform::ProfileFile::tryLoad(iniPath_);
    if (!file)
        return;
    file->set(narrow(section), narrow(key), narrow(value));
    file->saveAtomic(iniPath_);
}

std::uint16_t CSettingIni::ReadLanguageId() const
{
    std::u16string text;
    ReadValue(u"LANGUAGE", u"LANGID", u"0409", text);
    // Values of more than 8 digits are rejected before parsing, so the 32-bit accumulator cannot
    // overflow.
    if (text.empty() || text.size() > 8)
        return kDefaultLanguageId;
    std::uint32_t id = 0;
    for (char16_t c : text) {
        unsigned digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return kDefaultLanguageId;
        // For "409": ((4×16)+0)×16+9 = 0x409; "0409" gives the same.
        id = id * 16 + digit;
    }
    // Zero, and anything above 16 bits such as "10000", falls back to the default.
    if (id == 0 || id > 0xFFFF)
        return kDefaultLanguageId;
    return static_cast<std::uint16_t>(id);
}

void CSettingIni::WriteLanguageId(std::uint16_t languageId)
{
    char text[8];
    // At most four hex digits plus the terminator, so 8 bytes suffice; 0x0409 is written as "409".
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(languageId));
    const std::u16string value = platform::utf8ToUtf16(text);
    // The count passed includes the terminator.
    WriteString(u"LANGUAGE", u"LANGID", value.c_str(), value.size() + 1);
}

} // namespace qvr::shell
