/*
 * Builds qvrctl's JSON text by plain string concatenation: jsonString quotes and escapes one
 * value, and each JsonObject::add appends a key and value to fields_ through key, which puts a
 * comma before every field except the first.
 */
#include "cli/json_text.h"

#include <cstdio>

namespace qvr::cli {

std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void JsonObject::key(std::string_view key)
{
    if (!fields_.empty())
        fields_ += ',';
    fields_ += jsonString(key);
    fields_ += ':';
}

JsonObject &JsonObject::add(std::string_view name, std::string_view value)
{
    key(name);
    fields_ += jsonString(value);
    return *this;
}

JsonObject &JsonObject::add(std::string_view name, long long value)
{
    key(name);
    fields_ += std::to_string(value);
    return *this;
}

JsonObject &JsonObject::add(std::string_view name, bool value)
{
    key(name);
    fields_ += value ? "true" : "false";
    return *this;
}

JsonObject &JsonObject::addRaw(std::string_view name, std::string_view json)
{
    key(name);
    fields_ += json;
    return *this;
}

} // namespace qvr::cli
