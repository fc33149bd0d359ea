// The values the program remembers between runs, in "Settings.Ini" in the user's data folder (the
// program folder is read-only once installed, and the language and the last backup file are each
// user's own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

namespace qvr::shell {

class ISettingIni {
public:
    virtual ~ISettingIni() = default;

    /* Copies the value (empty default) when it fits with its terminating zero; otherwise the
     * buffer stays as it was. Nothing happens for a null buffer or a zero count. */
    virtual void ReadString(const char16_t *section, const char16_t *key, char16_t *buffer,
                            std::size_t count) = 0;
    /* Writes the value unless it is null or the count is 0. */
    virtual void WriteString(const char16_t *section, const char16_t *key, const char16_t *value,
                             std::size_t count) = 0;
};

class CSettingIni : public ISettingIni {
public:
    static constexpr std::size_t kMaxValueUnits = 259;
    static constexpr std::uint16_t kDefaultLanguageId = 0x0409;

    explicit CSettingIni(std::filesystem::path iniPath) : iniPath_(std::move(iniPath)) {}

    /* The program's "Settings.Ini": the user data folder, "KAVEL", the name of the program folder
     * (as the saved-port list is kept per program folder), "Settings.Ini". Empty when the program
     * folder cannot be found. */
    static std::filesystem::path defaultPath();
    /* The same for the program in programFolder. */
    static std::filesystem::path defaultPath(const std::filesystem::path &programFolder);

    void ReadString(const char16_t *section, const char16_t *key, char16_t *buffer,
                    std::size_t count) override;
    void WriteString(const char16_t *section, const char16_t *key, const char16_t *value,
                     std::size_t count) override;

    /* Reads the value (cut to 259 units) with the given default. */
    void ReadValue(const char16_t *section, const char16_t *key, const char16_t *fallback,
                   std::u16string &out) const;

    /* "LANGUAGE"/"LANGID" read as hexadecimal ("409" and "0409" alike); a value that is not a
     * 16-bit hexadecimal number gives 0x0409. */
    std::uint16_t ReadLanguageId() const;
    /* Writes the identifier in lower-case hexadecimal without leading zeros. */
    void WriteLanguageId(std::uint16_t languageId);

private:
    std::filesystem::path iniPath_;
};

} // namespace qvr::shell
