// INI parsing: any input parses; writing it out and parsing it again gives the same lookups; a key set
// through the writer reads back as stored and changes nothing else.
#include "platform/private_profile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using qvr::platform::ProfileFile;

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

bool sameName(std::string_view a, std::string_view b)
{
    const auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](char x, char y) { return fold(static_cast<unsigned char>(x)) == fold(static_cast<unsigned char>(y)); });
}

std::string keyOf(const std::string &line) { return line.substr(0, line.find('=')); }

/* Same sections in the same order, and every key of every section reads the same. */
void requireSameLookups(const ProfileFile &a, const ProfileFile &b)
{
    require(a.sectionNames() == b.sectionNames());
    for (const std::string &section : a.sectionNames()) {
        const auto lines = a.sectionLines(section);
        require(lines == b.sectionLines(section));
        for (const std::string &line : lines) {
            require(a.value(section, keyOf(line)) == b.value(section, keyOf(line)));
            require(a.integer(section, keyOf(line), -1) == b.integer(section, keyOf(line), -1));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const ProfileFile parsed = ProfileFile::parse(text);
    const std::string written = parsed.serialize();
    const ProfileFile reparsed = ProfileFile::parse(written);
    requireSameLookups(parsed, reparsed);

    // Set a key: the first line of the input names the section, the second the key, the rest is the value.
    const std::string_view section = text.substr(0, text.find('\n'));
    const std::string_view rest = text.substr(std::min(text.size(), section.size() + 1));
    const std::string_view key = rest.substr(0, rest.find('\n'));
    const std::string_view value = rest.substr(std::min(rest.size(), key.size() + 1));

    ProfileFile changed = parsed;
    changed.set(section, key, value);
    const std::string rewritten = changed.serialize();
    if (rewritten == written)
        return 0; // refused, or set to the value it had
    const ProfileFile back = ProfileFile::parse(rewritten);
    requireSameLookups(changed, back);
    const auto stored = back.value(section, key);
    require(stored.has_value() && stored->find('\n') == std::string::npos);

    auto names = parsed.sectionNames();
    if (!parsed.hasSection(section))
        names.emplace_back(section);
    require(back.sectionNames() == names);
    for (const std::string &name : parsed.sectionNames())
        for (const std::string &line : parsed.sectionLines(name))
            if (!(sameName(name, section) && sameName(keyOf(line), key)))
                require(back.value(name, keyOf(line)) == parsed.value(name, keyOf(line)));
    return 0;
}
