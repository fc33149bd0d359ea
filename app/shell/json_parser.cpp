/*
 * Keeps one parsed JSON object in memory and reads, changes and writes it through slash-separated
 * key paths. Input from bytes or a file is checked for size and nesting depth before picojson
 * parses it, and only an object root followed by white space is kept. Lookups split the path with
 * splitPath and descend with walk, which find wraps with a type check on the last value. The
 * raw-buffer methods wrap the string methods and copy their results out through copyOut, which
 * reports the size needed.
 */
#include "app/shell/json_parser.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <fstream>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

namespace qvr::shell {

namespace {

/* Splits a key path at every "/"; an empty path or a trailing "/" yields an empty segment, which no
 * lookup finds. */
std::vector<std::string> splitPath(std::string_view path)
{
    std::vector<std::string> segments;
    for (;;) {
        const auto slash = path.find('/');
        // substr with npos takes the rest, so "a/b" yields "a" and "b", and "a/" yields "a" and an
        // empty segment.
        segments.emplace_back(path.substr(0, slash));
        if (slash == std::string_view::npos)
            return segments;
        path.remove_prefix(slash + 1);
    }
}

/* Walks the path from an object; on kFound, target points at the last segment's value. */
template <typename Object, typename Value>
int walk(Object &root, std::string_view path, Value *&target)
{
    // Reset first so a failed walk never leaves the caller a pointer from an earlier lookup.
    target = nullptr;
    const auto segments = splitPath(path);
    Object *current = &root;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (segments[i].empty())
            return CJSONParser::kNotFound;
        const auto member = current->find(segments[i]);
        if (member == current->end())
            return CJSONParser::kNotFound;
        if (i + 1 == segments.size()) {
            target = &member->second;
            return CJSONParser::kFound;
        }
        // A value on the path that is not an object ends the walk: in {"a":5}, "a/b" gives
        // kWrongType while "x/b" gives kNotFound.
        if (!member->second.template is<picojson::object>())
            return CJSONParser::kWrongType;
        current = &member->second.template get<picojson::object>();
    }
    // splitPath returns at least one segment, so the loop has already returned before this line is
    // reached.
    return CJSONParser::kNotFound;
}

template <typename T, typename Object>
int find(Object &root, std::string_view path, const picojson::value *&target)
{
    // Walks as const so a lookup cannot create members; the type test applies only to the last
    // value, so with {"a":{"b":1}} find<std::string> on "a/b" gives kWrongType.
    const int status = walk<const Object, const picojson::value>(root, path, target);
    if (status == CJSONParser::kFound && !target->is<T>()) {
        target = nullptr;
        return CJSONParser::kWrongType;
    }
    return status;
}

/* Largest nesting of arrays and objects in the text, counted outside strings; stops counting as soon
 * as the limit is passed. */
std::size_t nestingDepth(const std::vector<std::uint8_t> &bytes, std::size_t limit)
{
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const std::uint8_t c : bytes) {
        // Brackets inside strings are not counted, and a backslash makes the next character count
        // as text, so an escaped quote does not end the string.
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            // Stopping here keeps a huge, deeply nested input from being scanned to its end; the
            // result is then limit + 1, which is all the caller compares.
            if (deepest > limit)
                break;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

/* Copies text and its terminator into a zeroed buffer when it fits; needed gets the length plus one. */
bool copyOut(const std::string &text, char *buffer, std::size_t size, std::size_t *needed)
{
    // The buffer is zeroed even when it is too small, so a failed copy still leaves an empty
    // string behind.
    if (buffer && size > 0)
        std::memset(buffer, 0, size);
    *needed = text.size() + 1;
    // e.g. "abc" needs 4; with size 3 the result is false and the buffer stays zeroed.
    if (!buffer || size < *needed)
        return false;
    std::memcpy(buffer, text.data(), text.size());
    return true;
}

} // namespace

void CJSONParser::Clear()
{
    object_.clear();
    memberCount_ = 0;
}

bool CJSONParser::ParseBytes(const std::uint8_t *data, std::size_t size)
{
    // Null, empty or oversized input is refused before the bytes are copied into the vector that
    // ParseBuffer takes.
    if (!data || size == 0 || size > kMaxInputBytes)
        return false;
    return ParseBuffer(std::vector<std::uint8_t>(data, data + size));
}

bool CJSONParser::SerializeTo(char *buffer, std::size_t size, std::size_t *needed)
{
    if (!needed)
        return false;
    std::vector<std::uint8_t> text;
    // needed is the serialized length with no terminator counted or written: an empty object
    // serializes as "{}" and needs 2.
    Serialize(text);
    *needed = text.size();
    if (!buffer || size < text.size())
        return false;
    std::copy(text.begin(), text.end(), buffer);
    return true;
}

bool CJSONParser::GetStringA(const char *path, int pathGiven, char *buffer, std::size_t size,
                             std::size_t *needed)
{
    // A zero pathGiven is refused like a null path; when the lookup fails, neither the buffer nor
    // needed is touched.
    if (!path || pathGiven == 0 || !needed)
        return false;
    std::string value;
    if (!GetString(path, value))
        return false;
    return copyOut(value, buffer, size, needed);
}

int CJSONParser::CheckArguments(const void *pointer, int flag)
{
    // Uses no state: -1 for a null pointer or a zero flag, else 0.
    return (!pointer || flag == 0) ? -1 : 0;
}

bool CJSONParser::GetArrayItemStringA(const char *arrayPath, int arrayPathGiven, int index,
                                      const char *itemPath, int itemPathGiven, char *buffer,
                                      std::size_t size, std::size_t *needed)
{
    if (!arrayPath || arrayPathGiven == 0 || !itemPath || itemPathGiven == 0 || !needed)
        return false;
    std::string value;
    if (!GetArrayItemString(arrayPath, index, itemPath, value))
        return false;
    return copyOut(value, buffer, size, needed);
}

bool CJSONParser::SetStringA(const char *path, std::size_t pathLength, const char *value,
                             std::size_t valueLength)
{
    if (!path || !value)
        return false;
    // Both strings are taken by the lengths given, so neither needs a terminator.
    return SetString(std::string(path, pathLength), std::string(value, valueLength));
}

bool CJSONParser::AddStringA(const char *path, std::size_t pathLength, const char *value,
                             std::size_t valueLength)
{
    if (!path || !value)
        return false;
    return AddString(std::string(path, pathLength), std::string(value, valueLength));
}

bool CJSONParser::RemoveKey(const char *path, std::size_t pathLength)
{
    if (!path)
        return false;
    const std::string_view text(path, pathLength);
    const auto slash = text.rfind('/');
    // A path without a slash removes a member of the root object.
    picojson::object *parent = &object_;
    if (slash != std::string_view::npos) {
        picojson::value *holder = nullptr;
        // The parent must exist and be an object: with {"a":"x"}, removing "a/b" finds a string
        // and changes nothing.
        if (walk<picojson::object, picojson::value>(object_, text.substr(0, slash), holder) != kFound ||
            !holder->is<picojson::object>())
            return false;
        parent = &holder->get<picojson::object>();
    }
    const std::string name(slash == std::string_view::npos ? text : text.substr(slash + 1));
    // memberCount_ counts only top-level members, so only a removal from the root refreshes it.
    if (!name.empty() && parent->erase(name) > 0 && parent == &object_)
        memberCount_ = object_.size();
    // Callers learn of a removal only by looking the key up again: the result is false either way.
    return false;
}

bool CJSONParser::ParseBuffer(const std::vector<std::uint8_t> &bytes)
{
    // Clearing first means every failure below leaves an empty document, not the previous one.
    Clear();
    // The depth pre-scan runs before picojson, so over-deep text never reaches the recursive
    // parser; the parse context is also capped at kMaxDepth.
    if (bytes.empty() || bytes.size() > kMaxInputBytes || nestingDepth(bytes, kMaxDepth) > kMaxDepth)
        return false;
    picojson::value root;
    picojson::default_parse_context context(&root, kMaxDepth);
    std::string error;
    auto end = bytes.end();
    try {
        end = picojson::_parse(context, bytes.begin(), bytes.end(), &error);
    } catch (const std::exception &) {
        // picojson throws for a number outside the double range (such as 1e999).
        return false;
    }
    // The root must be an object: "[1]" or "5" parse without error but are refused.
    if (!error.empty() || !root.is<picojson::object>())
        return false;
    // Only white space may follow the document.
    const auto blank = [](std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    if (!std::all_of(end, bytes.end(), blank))
        return false;
    // Moved out of the parsed value so the object is not copied.
    object_ = std::move(root.get<picojson::object>());
    memberCount_ = object_.size();
    return true;
}

bool CJSONParser::Serialize(std::vector<std::uint8_t> &out)
{
    const std::string text = picojson::value(object_).serialize();
    out.assign(text.begin(), text.end());
    return true;
}

bool CJSONParser::GetString(const std::string &path, std::string &out)
{
    const picojson::value *target = nullptr;
    // as_const selects the const walk, which cannot insert members.
    if (find<std::string>(std::as_const(object_), path, target) != kFound)
        return false;
    out = target->get<std::string>();
    return true;
}

int CJSONParser::GetArraySize(const std::string &path, int &count)
{
    count = 0;
    const picojson::value *target = nullptr;
    const int status = find<picojson::array>(std::as_const(object_), path, target);
    if (status == kFound)
        count = static_cast<int>(std::min<std::size_t>(target->get<picojson::array>().size(),
                                                       std::numeric_limits<int>::max()));
    return status;
}

bool CJSONParser::GetArrayItemString(const std::string &arrayPath, int index, const std::string &itemPath,
                                     std::string &out)
{
    const picojson::value *target = nullptr;
    if (find<picojson::array>(std::as_const(object_), arrayPath, target) != kFound)
        return false;
    const auto &array = target->get<picojson::array>();
    // The element must be an object because the item path is looked up inside it: for
    // {"l":[{"n":"x"}]}, array "l", index 0 and item "n" give "x".
    if (index < 0 || static_cast<std::size_t>(index) >= array.size() || !array[index].is<picojson::object>())
        return false;
    const picojson::value *item = nullptr;
    if (find<std::string>(array[index].get<picojson::object>(), itemPath, item) != kFound)
        return false;
    out = item->get<std::string>();
    return true;
}

bool CJSONParser::SetString(const std::string &path, const std::string &value)
{
    picojson::value *target = nullptr;
    // Only replaces a string that already exists; a missing key or a value of another type is
    // refused, and nothing is created.
    if (walk<picojson::object, picojson::value>(object_, path, target) != kFound || !target->is<std::string>())
        return false;
    *target = picojson::value(value);
    return true;
}

bool CJSONParser::AddString(const std::string &path, const std::string &value)
{
    const auto segments = splitPath(path);
    // An empty segment, as in "", "a//b" or "a/", refuses the addition.
    if (std::any_of(segments.begin(), segments.end(), [](const std::string &s) { return s.empty(); }))
        return false;
    // Check the whole path first so that a refused addition leaves the object unchanged.
    const picojson::object *probe = &object_;
    // The probe stops at the first missing segment; an existing last segment or an existing
    // non-object on the way refuses. With {"a":{}}, "a/b/c" passes, while "a" or {"a":1} with
    // "a/b" is refused.
    for (std::size_t i = 0; i < segments.size() && probe; ++i) {
        const auto member = probe->find(segments[i]);
        if (member == probe->end())
            break;
        if (i + 1 == segments.size() || !member->second.is<picojson::object>())
            return false;
        probe = &member->second.get<picojson::object>();
    }
    picojson::object *current = &object_;
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
        // operator[] inserts a null value for a missing segment, which the next line turns into an
        // empty object; the probe has already made sure existing members on the path are objects.
        auto &member = (*current)[segments[i]];
        if (!member.is<picojson::object>())
            member = picojson::value(picojson::object());
        current = &member.get<picojson::object>();
    }
    (*current)[segments.back()] = picojson::value(value);
    // Recounted because the first segment may be a new top-level member.
    memberCount_ = object_.size();
    return true;
}

bool CJSONParser::LoadFile(const std::filesystem::path &file)
{
    if (file.empty())
        return false;
    std::error_code error;
    // The size is read first so that an empty or oversized file is refused before any read.
    const auto size = std::filesystem::file_size(file, error);
    if (error || size == 0 || size > kMaxInputBytes)
        return false;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Trimmed to what was actually read, in case the file is shorter than its reported size.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return ParseBuffer(bytes);
}

} // namespace qvr::shell
