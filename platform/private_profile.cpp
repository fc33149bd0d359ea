/*
 * Parses INI text into sections that keep each line's original text, and edits and writes that
 * text back. Key, comment and blank lines are written back as read (less a trailing CR), while
 * headers are regenerated as "[name]". The first section holds the lines before any header and is
 * skipped by every lookup by name. set, removeKey and removeSection change the parsed lines, and
 * saveAtomic writes the result through a temporary file. Reading goes through tryLoad, which
 * bounds the file's type and size, and then through parse.
 */
#include "private_profile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvr::platform {
namespace {

// Blanks are space, tab, CR and LF, trimmed from both ends; "  a b " gives "a b", and an all-blank
// text gives empty.
std::string_view trim(std::string_view s)
{
    const char *blanks = " \t\r\n";
    auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    auto last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

// Only ASCII A-Z are folded, so "Port" matches "PORT", while bytes above 127 must match exactly.
bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z')
            y += 'a' - 'A';
        if (x != y)
            return false;
    }
    return true;
}

/* A value ends at the line: a line break inside it would smuggle further keys into the file. */
std::string singleLine(std::string_view v)
{
    std::string out(trim(v));
    for (char &c : out)
        if (c == '\r' || c == '\n')
            c = ' ';
    return out;
}

/* A name is written only when it reads back exactly as given. */
bool storableName(std::string_view name)
{
    // A name with a leading or trailing blank or a line break is refused, because parse would trim
    // the blank or split the line.
    return name.find_first_of("\r\n") == std::string_view::npos && trim(name).size() == name.size();
}

} // namespace

ProfileFile ProfileFile::load(const std::filesystem::path &file)
{
    // Any failure of tryLoad, including a file that is too large or not regular, reads as an empty
    // profile.
    return tryLoad(file).value_or(ProfileFile{});
}

std::optional<ProfileFile> ProfileFile::tryLoad(const std::filesystem::path &file, std::size_t maxBytes)
{
    // Non-blocking open, so a FIFO in the file's place cannot stall the reader.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return (errno == ENOENT || errno == ENOTDIR) ? std::optional<ProfileFile>(ProfileFile{}) : std::nullopt;
    struct stat st {};
    // The size test here rejects a large file before any reading; the loop checks again against
    // the bytes that actually arrive.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) <= maxBytes;
    std::string text;
    if (ok)
        text.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[65536];
    while (ok) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        // The file may have grown since fstat: the bound holds for what is actually read.
        ok = text.size() + static_cast<std::size_t>(n) <= maxBytes;
        if (ok)
            text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return parse(text);
}

ProfileFile ProfileFile::parse(std::string_view text)
{
    ProfileFile p;
    // A loop, so several leading byte-order marks all go.
    while (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    // This nameless first section collects the lines before any header and is never found by name.
    p.sections_.push_back(Section{});
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);

        std::string_view line = trim(raw);
        if (!line.empty() && line.front() == '[') {
            std::string_view name = line.substr(1);
            // Text after ']' is dropped and the header line itself is not kept; "[ Net ] x" gives
            // the section "Net".
            name = trim(name.substr(0, name.find(']')));
            p.sections_.push_back(Section{std::string(name), {}});
            continue;
        }
        Line l{std::string(raw), {}, {}};
        auto eq = line.find('=');
        // Comment lines starting with ';' and lines like "=x" get no key, so lookups skip them
        // while serialize still writes them.
        if (!line.empty() && line.front() != ';' && eq != std::string_view::npos && eq > 0) {
            l.key = std::string(trim(line.substr(0, eq)));
            l.value = std::string(trim(line.substr(eq + 1)));
        }
        p.sections_.back().lines.push_back(std::move(l));
    }
    return p;
}

ProfileFile::Section *ProfileFile::findSection(std::string_view name)
{
    // Starts at 1 to skip the pre-header section; when a section name appears twice, the first one
    // wins.
    for (std::size_t i = 1; i < sections_.size(); ++i)
        if (sameName(sections_[i].name, name))
            return &sections_[i];
    return nullptr;
}

const ProfileFile::Section *ProfileFile::findSection(std::string_view name) const
{
    return const_cast<ProfileFile *>(this)->findSection(name);
}

bool ProfileFile::hasSection(std::string_view section) const
{
    return findSection(section) != nullptr;
}

std::optional<std::string> ProfileFile::value(std::string_view section, std::string_view key) const
{
    const Section *s = findSection(section);
    if (!s)
        return std::nullopt;
    for (const Line &l : s->lines)
        if (!l.key.empty() && sameName(l.key, key))
            return l.value;
    return std::nullopt;
}

std::string ProfileFile::string(std::string_view section, std::string_view key, std::string_view fallback) const
{
    auto v = value(section, key);
    return v ? *v : std::string(fallback);
}

int ProfileFile::integer(std::string_view section, std::string_view key, int fallback) const
{
    auto v = value(section, key);
    if (!v)
        return fallback;
    // Worked: "12abc" gives 12 and "abc" gives 0; "99999999999" stops growing at INT_MAX+1 and
    // ends as INT_MAX; "-2147483648" reaches INT_MAX+1 and negates to INT_MIN.
    std::size_t i = 0;
    bool negative = false;
    if (i < v->size() && ((*v)[i] == '-' || (*v)[i] == '+'))
        negative = (*v)[i++] == '-';
    long long n = 0;
    for (; i < v->size() && (*v)[i] >= '0' && (*v)[i] <= '9'; ++i) {
        n = n * 10 + ((*v)[i] - '0');
        if (n > static_cast<long long>(INT_MAX) + 1)
            n = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        n = -n;
    if (n > INT_MAX)
        n = INT_MAX;
    return static_cast<int>(n);
}

std::vector<std::string> ProfileFile::sectionLines(std::string_view section) const
{
    std::vector<std::string> out;
    if (const Section *s = findSection(section))
        for (const Line &l : s->lines)
            if (!l.key.empty())
                out.push_back(l.key + "=" + l.value);
    return out;
}

std::vector<std::string> ProfileFile::sectionNames() const
{
    std::vector<std::string> out;
    for (std::size_t i = 1; i < sections_.size(); ++i)
        out.push_back(sections_[i].name);
    return out;
}

void ProfileFile::set(std::string_view section, std::string_view key, std::string_view value)
{
    if (!storableName(section) || section.find(']') != std::string_view::npos)
        return;
    if (!storableName(key) || key.empty() || key.find('=') != std::string_view::npos || key.front() == '[' ||
        key.front() == ';')
        return;
    const std::string k(key);
    std::string v = singleLine(value);
    Section *s = findSection(section);
    if (!s) {
        // A default-constructed profile, as from a missing file, has no sections; the placeholder
        // keeps index 0 the pre-header section, which findSection skips and serialize writes
        // without a header.
        if (sections_.empty())
            sections_.push_back(Section{});
        sections_.push_back(Section{std::string(section), {}});
        s = &sections_.back();
    }
    // Only the first line with the key is updated, keeping the stored key's case; that line's
    // original spacing is replaced by "key=value".
    for (Line &l : s->lines) {
        if (!l.key.empty() && sameName(l.key, k)) {
            l.value = v;
            l.text = l.key + "=" + v;
            return;
        }
    }
    // Append after the section's last key, ahead of the blank lines that separate it from the next.
    auto at = s->lines.end();
    while (at != s->lines.begin() && trim((at - 1)->text).empty())
        --at;
    s->lines.insert(at, Line{k + "=" + v, k, v});
}

void ProfileFile::removeKey(std::string_view section, std::string_view key)
{
    Section *s = findSection(section);
    if (!s)
        return;
    // Every line with the key is removed, duplicates included.
    std::erase_if(s->lines, [&](const Line &l) { return !l.key.empty() && sameName(l.key, key); });
}

void ProfileFile::removeSection(std::string_view section)
{
    // begin() + 1 is only valid when at least one section exists.
    if (sections_.empty())
        return;
    auto first = sections_.begin() + 1;
    sections_.erase(std::remove_if(first, sections_.end(), [&](const Section &s) { return sameName(s.name, section); }),
                    sections_.end());
}

std::string ProfileFile::serialize() const
{
    std::string out;
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        if (i > 0)
            out += "[" + sections_[i].name + "]\n";
        for (const Line &l : sections_[i].lines)
            out += l.text + "\n";
    }
    return out;
}

bool ProfileFile::saveAtomic(const std::filesystem::path &file) const
{
    // The temporary file sits in the target's folder, so rename stays within one file system and
    // replaces the target in one step.
    std::string temp = file.string() + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    std::string text = serialize();
    const char *p = text.data();
    std::size_t left = text.size();
    // mkstemp creates the file owner-only; 0644 gives the saved file ordinary read access.
    bool ok = ::fchmod(fd, 0644) == 0;
    while (ok && left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok) {
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    // fsync runs even after a failed write, so the data is on disk before the rename publishes it;
    // if any step fails, the temporary file is removed.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(temp.c_str(), file.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

} // namespace qvr::platform
