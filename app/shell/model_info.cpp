/*
 * Loads model information files named ModelInfo_<model>.json from a model folder and answers value
 * lookups for the current model. CModelInfo wraps one CJSONParser and reads each setting as an
 * object that holds a string "val" and an optional string "opt". CModelInfoManager holds at most
 * one loaded model, the current one, which LoadModel replaces. SetModelFolder must run first,
 * since every file path is that folder with the file name appended. Model names may carry a
 * variant after "/", which IsModel, IsKnownModel and StripVariant separate from the base name.
 */
#include "app/shell/model_info.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/utf.h"

namespace qvr::shell {

namespace {

constexpr std::string_view kFilePrefix = "ModelInfo_";
constexpr std::string_view kFileExtension = ".json";

/* A model name becomes part of a file name: it must not reach into another folder. */
bool usableModelName(std::string_view name)
{
    // The three-character set includes the NUL character, so an embedded zero is refused as well
    // as both slashes.
    return !name.empty() && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

/* Copies text and its terminator into a zeroed buffer; false when it does not fit. */
bool copyText(const std::string &text, char *buffer, std::size_t size)
{
    std::memset(buffer, 0, size);
    // Size 0, or a text as long as the buffer, fails and leaves the buffer zeroed: "abc" needs at
    // least 4.
    if (text.size() >= size)
        return false;
    std::memcpy(buffer, text.data(), text.size());
    return true;
}

} // namespace

bool CModelInfo::Load(const std::u16string &folder, const std::string &modelName)
{
    if (!usableModelName(modelName))
        return false;
    // The folder is used as given, so it must already end with "/"; SetModelFolder ensures that.
    std::u16string file = folder;
    file += platform::utf8ToUtf16(kFilePrefix);
    file += platform::utf8ToUtf16(modelName);
    file += platform::utf8ToUtf16(kFileExtension);
    if (!parser_.LoadFile(std::filesystem::path(file)))
        return false;
    modelName_ = modelName;
    return true;
}

bool CModelInfo::GetValue(const std::string &keyPath, std::string &val, std::string *opt)
{
    val.clear();
    if (opt)
        opt->clear();
    // A key path "a/b" reads the string at "a/b/val"; anything else makes the whole lookup fail.
    if (!parser_.GetString(keyPath + "/val", val))
        return false;
    // A missing or non-string opt still succeeds, with opt left empty.
    if (opt && !parser_.GetString(keyPath + "/opt", *opt))
        opt->clear();
    return true;
}

bool CModelInfo::HasString(const std::string &keyPath)
{
    std::string value;
    return parser_.GetString(keyPath, value);
}

CModelInfo *CModelInfoManager::current()
{
    const auto model = models_.find(currentModel_);
    return model == models_.end() ? nullptr : &model->second;
}

bool CModelInfoManager::CopyModelName(char *buffer, std::size_t size)
{
    if (buffer && size > 0) {
        // Truncates to size - 1: "X100" in a 4-byte buffer gives "X10".
        const std::size_t length = std::min(currentModel_.size(), size - 1);
        std::memcpy(buffer, currentModel_.data(), length);
        buffer[length] = '\0';
    }
    return false;
}

bool CModelInfoManager::GetValueText(const char *keyPath, char *val, std::size_t valSize, char *opt,
                                     std::size_t optSize)
{
    if (!val || valSize == 0)
        return false;
    // The buffers are zeroed before the key path is checked, so every later failure leaves empty
    // strings.
    std::memset(val, 0, valSize);
    const bool wantOpt = opt && optSize > 0;
    if (wantOpt)
        std::memset(opt, 0, optSize);
    if (!keyPath)
        return false;
    std::string valText;
    std::string optText;
    if (!GetValue(keyPath, valText, wantOpt ? &optText : nullptr))
        return false;
    bool fitted = copyText(valText, val, valSize);
    if (wantOpt)
        fitted = copyText(optText, opt, optSize) && fitted;
    return fitted;
}

bool CModelInfoManager::HasKey(const char *keyPath)
{
    CModelInfo *model = current();
    return keyPath && model && model->HasString(keyPath);
}

bool CModelInfoManager::IsModel(std::u16string_view name)
{
    if (currentModel_.empty())
        return false;
    const std::string text = platform::utf16ToUtf8(name);
    // With current model "X1", both "X1" and "X1/b" match.
    return text == currentModel_ || text.substr(0, text.find('/')) == currentModel_;
}

bool CModelInfoManager::SelectModel(std::u16string_view name)
{
    if (name.empty())
        return false;
    return LoadModel(platform::utf16ToUtf8(name));
}

bool CModelInfoManager::IsKnownModel(std::u16string_view name)
{
    std::vector<std::string> installed;
    if (name.empty() || !ListModels(installed))
        return false;
    const std::string text = platform::utf16ToUtf8(name);
    const auto slash = text.find('/');
    // A name with a variant matches a model whose name starts with the part before "/"; an empty
    // part would match every model and is refused.
    const std::string base = slash == std::string::npos ? std::string() : text.substr(0, slash);
    return std::any_of(installed.begin(), installed.end(), [&](const std::string &model) {
        return model == text || (!base.empty() && model.starts_with(base));
    });
}

void CModelInfoManager::StripVariant(std::u16string &name)
{
    const auto slash = name.find(u'/');
    // e.g. "X1/b" becomes "X1"; a name without "/" is unchanged.
    if (slash != std::u16string::npos)
        name.erase(slash);
}

bool CModelInfoManager::GetModelNameString(std::string &out)
{
    out = currentModel_;
    return true;
}

bool CModelInfoManager::GetValue(const std::string &keyPath, std::string &val, std::string *opt)
{
    val.clear();
    if (opt)
        opt->clear();
    CModelInfo *model = current();
    return model && model->GetValue(keyPath, val, opt);
}

void CModelInfoManager::SetModelFolder(std::u16string_view folder)
{
    modelFolder_.assign(folder);
    if (!modelFolder_.empty() && modelFolder_.back() != u'/')
        modelFolder_ += u'/';
}

bool CModelInfoManager::LoadModel(const std::string &name)
{
    // Cleared first, so a failed load leaves no current model rather than the previous one.
    models_.clear();
    currentModel_.clear();
    if (name.empty())
        return false;
    CModelInfo model;
    if (!model.Load(modelFolder_, name))
        return false;
    models_.emplace(name, std::move(model));
    currentModel_ = name;
    return true;
}

bool CModelInfoManager::ListModels(std::vector<std::string> &names)
{
    names.clear();
    std::error_code error;
    std::filesystem::directory_iterator entries(std::filesystem::path(modelFolder_), error);
    // The folder must be set and must open for iteration.
    if (error || modelFolder_.empty())
        return false;
    for (const auto &entry : entries) {
        if (!entry.is_regular_file(error))
            continue;
        const std::string file = entry.path().filename().string();
        // The length check drops "ModelInfo_.json", whose model name would be empty.
        if (!file.starts_with(kFilePrefix) || !file.ends_with(kFileExtension) ||
            file.size() <= kFilePrefix.size() + kFileExtension.size())
            continue;
        const std::string model = file.substr(kFilePrefix.size(),
                                              file.size() - kFilePrefix.size() - kFileExtension.size());
        CModelInfo probe;
        // A file is listed only if it loads and parses, so each candidate is read in full.
        if (probe.Load(modelFolder_, model))
            names.push_back(model);
    }
    std::sort(names.begin(), names.end());
    return true;
}

} // namespace qvr::shell
