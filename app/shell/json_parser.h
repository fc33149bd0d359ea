// JSON documents addressed by slash-separated key paths: model information files and the device
// information that a printer sends as JSON text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <picojson.h>

namespace qvr::shell {

// In CJSONParser the raw-buffer methods (the A-suffixed ones and SerializeTo) wrap the std::string
// ones with argument checks and copying.
class IJSONParser {
public:
    virtual ~IJSONParser() = default;
    virtual void Clear() = 0;
    virtual bool ParseBytes(const std::uint8_t *data, std::size_t size) = 0;
    // needed receives the serialized length with no terminator; false when the buffer is null or
    // smaller, leaving it unchanged.
    virtual bool SerializeTo(char *buffer, std::size_t size, std::size_t *needed) = 0;
    // A zero pathGiven is refused like a null path; on success needed is the value's length plus
    // one and the buffer is zeroed before the copy.
    virtual bool GetStringA(const char *path, int pathGiven, char *buffer, std::size_t size,
                            std::size_t *needed) = 0;
    // Returns -1 for a null pointer or a zero flag, else 0.
    virtual int CheckArguments(const void *pointer, int flag) = 0;
    virtual bool GetArrayItemStringA(const char *arrayPath, int arrayPathGiven, int index,
                                     const char *itemPath, int itemPathGiven, char *buffer,
                                     std::size_t size, std::size_t *needed) = 0;
    // Path and value are read by the lengths given, not up to a terminator.
    virtual bool SetStringA(const char *path, std::size_t pathLength, const char *value,
                            std::size_t valueLength) = 0;
    virtual bool AddStringA(const char *path, std::size_t pathLength, const char *value,
                            std::size_t valueLength) = 0;
    // Removes the member named after the last slash from the object that the rest of the path
    // names.
    virtual bool RemoveKey(const char *path, std::size_t pathLength) = 0;
    virtual bool ParseBuffer(const std::vector<std::uint8_t> &bytes) = 0;
    virtual bool Serialize(std::vector<std::uint8_t> &out) = 0;
    virtual bool GetString(const std::string &path, std::string &out) = 0;
    // Returns the walk status and sets count to the array's length, or to 0 when it is not found.
    virtual int GetArraySize(const std::string &path, int &count) = 0;
    virtual bool GetArrayItemString(const std::string &arrayPath, int index, const std::string &itemPath,
                                    std::string &out) = 0;
    // Replaces only a string that already exists; AddString creates missing objects along the path
    // but refuses a key that is already present.
    virtual bool SetString(const std::string &path, const std::string &value) = 0;
    virtual bool AddString(const std::string &path, const std::string &value) = 0;
};

class CJSONParser : public IJSONParser {
public:
    /* Largest JSON text accepted, from a file or from memory. */
    static constexpr std::size_t kMaxInputBytes = 4u << 20;
    /* Deepest nesting of arrays and objects accepted; deeper text is refused, not parsed. */
    static constexpr std::size_t kMaxDepth = 64;

    /* Lookup status of a key path walk. */
    static constexpr int kFound = 1;
    // Also the answer for a path with an empty segment.
    static constexpr int kNotFound = -9995;
    // A value on the path that is not an object, or a last value of the wrong type.
    static constexpr int kWrongType = -5000;

    CJSONParser() = default;

    void Clear() override;
    bool ParseBytes(const std::uint8_t *data, std::size_t size) override;
    bool SerializeTo(char *buffer, std::size_t size, std::size_t *needed) override;
    bool GetStringA(const char *path, int pathGiven, char *buffer, std::size_t size,
                    std::size_t *needed) override;
    int CheckArguments(const void *pointer, int flag) override;
    bool GetArrayItemStringA(const char *arrayPath, int arrayPathGiven, int index, const char *itemPath,
                             int itemPathGiven, char *buffer, std::size_t size,
                             std::size_t *needed) override;
    bool SetStringA(const char *path, std::size_t pathLength, const char *value,
                    std::size_t valueLength) override;
    bool AddStringA(const char *path, std::size_t pathLength, const char *value,
                    std::size_t valueLength) override;
    bool RemoveKey(const char *path, std::size_t pathLength) override;
    bool ParseBuffer(const std::vector<std::uint8_t> &bytes) override;
    bool Serialize(std::vector<std::uint8_t> &out) override;
    bool GetString(const std::string &path, std::string &out) override;
    int GetArraySize(const std::string &path, int &count) override;
    bool GetArrayItemString(const std::string &arrayPath, int index, const std::string &itemPath,
                            std::string &out) override;
    bool SetString(const std::string &path, const std::string &value) override;
    bool AddString(const std::string &path, const std::string &value) override;

    /* Reads a whole file (at most kMaxInputBytes) and parses it as ParseBuffer does. */
    bool LoadFile(const std::filesystem::path &file);

private:
    // The document's root object; emptied by Clear and at the start of every parse, and kept only
    // when a parse succeeds.
    picojson::object object_;
    // Number of top-level members in object_, refreshed by parsing, AddString and removals from
    // the root.
    std::size_t memberCount_ = 0;
};

} // namespace qvr::shell
