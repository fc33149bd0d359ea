// Model information: what differs between display models, one JSON file per model in the program
// folder ("ModelInfo_<model>.json"), read by slash-separated key paths of setting objects.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/json_parser.h"

namespace qvr::shell {

/* One loaded model information file. */
class CModelInfo {
public:
    /* Loads folder + "ModelInfo_" + name + ".json"; false for an empty name, a name holding a path
     * separator or a file that does not load. */
    bool Load(const std::u16string &folder, const std::string &modelName);
    /* Looks up keyPath + "/val" and, when opt is given, keyPath + "/opt" (empty when absent). */
    bool GetValue(const std::string &keyPath, std::string &val, std::string *opt);
    /* Whether a string lies at the key path itself. */
    bool HasString(const std::string &keyPath);

private:
    std::string modelName_;
    std::string secondModelName_; // never filled
    CJSONParser parser_;
};

class IModelInfo {
public:
    virtual ~IModelInfo() = default;
    /* Copies the current model name, cut to fit and always terminated; returns false. */
    virtual bool CopyModelName(char *buffer, std::size_t size) = 0;
    /* Copies the setting's "val" (and "opt" when a buffer is given) as UTF-8; true only when every
     * requested value was found and fitted with its terminator. */
    virtual bool GetValueText(const char *keyPath, char *val, std::size_t valSize, char *opt,
                              std::size_t optSize) = 0;
    virtual bool HasKey(const char *keyPath) = 0;
    virtual bool IsModel(std::u16string_view name) = 0;
};

class IModelInfoManager : public IModelInfo {
public:
    virtual bool SelectModel(std::u16string_view name) = 0;
    virtual bool IsKnownModel(std::u16string_view name) = 0;
    virtual void StripVariant(std::u16string &name) = 0;
    virtual bool GetModelNameString(std::string &out) = 0;
    virtual bool GetValue(const std::string &keyPath, std::string &val, std::string *opt) = 0;
    virtual void SetModelFolder(std::u16string_view folder) = 0;
    virtual bool LoadModel(const std::string &name) = 0;
    virtual bool ListModels(std::vector<std::string> &names) = 0;
};

class CModelInfoManager : public IModelInfoManager {
public:
    bool CopyModelName(char *buffer, std::size_t size) override;
    bool GetValueText(const char *keyPath, char *val, std::size_t valSize, char *opt,
                      std::size_t optSize) override;
    bool HasKey(const char *keyPath) override;
    bool IsModel(std::u16string_view name) override;

    bool SelectModel(std::u16string_view name) override;
    bool IsKnownModel(std::u16string_view name) override;
    void StripVariant(std::u16string &name) override;
    bool GetModelNameString(std::string &out) override;
    bool GetValue(const std::string &keyPath, std::string &val, std::string *opt) override;
    /* The folder of the model files; a missing trailing separator is added. */
    void SetModelFolder(std::u16string_view folder) override;
    bool LoadModel(const std::string &name) override;
    /* The models whose files load, sorted by name. */
    bool ListModels(std::vector<std::string> &names) override;

private:
    CModelInfo *current();

    std::string currentModel_;
    std::u16string modelFolder_;
    std::map<std::string, CModelInfo> models_;
};

} // namespace qvr::shell
