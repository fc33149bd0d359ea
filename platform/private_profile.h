// Private-profile (INI) files: the semantics the program's data files rely on.
//
// Section and key names compare without regard to ASCII case; values are taken raw (surrounding
// blanks trimmed, no quotes or escapes processed); a whole section reads as its "key=value" lines in
// file order; writing keeps every section, key and line it did not change; a missing or unreadable
// file reads as empty, so every lookup gives its default.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvr::platform {

class ProfileFile {
public:
    ProfileFile() = default;

    /* Largest file that is read; a larger one counts as unreadable. */
    static constexpr std::size_t kMaxFileBytes = 16u << 20;

    /* Reads the file; a missing or unreadable file gives an empty profile. */
    static ProfileFile load(const std::filesystem::path &file);
    /* Reads the file: an empty profile when it does not exist, nothing when it exists but is not a
     * regular file, cannot be read or is larger than maxBytes; so a caller about to rewrite the file
     * can tell a missing file from one it must leave alone. */
    static std::optional<ProfileFile> tryLoad(const std::filesystem::path &file,
                                              std::size_t maxBytes = kMaxFileBytes);
    /* Parses INI text (UTF-8; leading UTF-8 byte-order marks are skipped). */
    static ProfileFile parse(std::string_view text);

    bool hasSection(std::string_view section) const;
    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    std::string string(std::string_view section, std::string_view key, std::string_view fallback) const;
    /* As GetPrivateProfileInt: the fallback when the key is absent; otherwise the leading decimal
     * number of the value (optional sign), 0 when it has none, clamped to the int range. */
    int integer(std::string_view section, std::string_view key, int fallback) const;
    /* Every "key=value" line of the section in file order (empty when the section is absent). */
    std::vector<std::string> sectionLines(std::string_view section) const;
    std::vector<std::string> sectionNames() const;

    /* Sets a key, appending the section or the key when absent. Line breaks in the value become
     * blanks. A name that would not read back as given is refused and nothing changes: a line break
     * or surrounding blanks in either name, "]" in the section name, an empty key, "=" in the key or
     * "[" or ";" first. */
    void set(std::string_view section, std::string_view key, std::string_view value);
    void removeKey(std::string_view section, std::string_view key);
    void removeSection(std::string_view section);

    std::string serialize() const;
    /* Writes to a temporary file in the same folder and renames it over the target, so readers see
     * the old or the new file, never a half-written one. */
    bool saveAtomic(const std::filesystem::path &file) const;

private:
    struct Line {
        std::string text; // the line as it stood in the file (comments, blanks, unparsable lines)
        std::string key;  // empty for lines that are not key=value
        std::string value;
    };
    struct Section {
        std::string name; // empty for lines before the first section header
        std::vector<Line> lines;
    };
    Section *findSection(std::string_view name);
    const Section *findSection(std::string_view name) const;
    std::vector<Section> sections_;
};

} // namespace qvr::platform
