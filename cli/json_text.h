// The small JSON output of qvrctl: escaped strings and one flat object per command.
#pragma once

#include <string>
#include <string_view>

namespace qvr::cli {

/* A JSON string literal: quotes, backslashes and control characters escaped. */
std::string jsonString(std::string_view text);

/* One flat JSON object, built field by field in the order given. */
class JsonObject {
public:
    JsonObject &add(std::string_view key, std::string_view value);
    JsonObject &add(std::string_view key, const char *value) { return add(key, std::string_view(value)); }
    JsonObject &add(std::string_view key, long long value);
    JsonObject &add(std::string_view key, int value) { return add(key, static_cast<long long>(value)); }
    JsonObject &add(std::string_view key, bool value);
    /* A value that is already JSON text (an array or an object). */
    JsonObject &addRaw(std::string_view key, std::string_view json);
    std::string text() const { return "{" + fields_ + "}"; }

private:
    void key(std::string_view key);
    std::string fields_;
};

} // namespace qvr::cli
