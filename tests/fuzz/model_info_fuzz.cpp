// Model information text: any input either parses or is refused; what parses serialises to text that
// parses again to the same text, and lookups and edits on it stay within their buffers.
#include "app/shell/json_parser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using qvr::shell::CJSONParser;

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    CJSONParser parser;
    if (!parser.ParseBytes(data, size))
        return 0;
    std::vector<std::uint8_t> text;
    require(parser.Serialize(text));
    CJSONParser again;
    require(again.ParseBuffer(text));
    std::vector<std::uint8_t> second;
    again.Serialize(second);
    require(second == text);

    // Use the input's first bytes as a key path for the lookups and edits.
    const std::string path(reinterpret_cast<const char *>(data), size < 24 ? size : 24);
    char buffer[16];
    std::size_t needed = 0;
    if (parser.GetStringA(path.c_str(), 1, buffer, sizeof buffer, &needed))
        require(needed <= sizeof buffer && buffer[needed - 1] == '\0');
    int count = 0;
    parser.GetArraySize(path, count);
    std::string out;
    parser.GetArrayItemString(path, 0, "val", out);
    if (parser.AddString(path + "/val", "1"))
        require(parser.GetString(path + "/val", out) && out == "1");
    parser.RemoveKey(path.data(), path.size());
    return 0;
}
