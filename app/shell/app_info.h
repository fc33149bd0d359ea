// Read-only facts about this build and its data folders, from "AppInfo.ini" in the program folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace qvr::shell {

class IAppInfo {
public:
    virtual ~IAppInfo() = default;

    virtual std::u16string GetUtilityName() = 0;
    virtual std::u16string GetUtilityVersion() = 0;
    virtual std::u16string GetModelName() = 0;
    virtual std::u16string GetAutoSaveTLGFile() = 0;
    /* 0 program folder, 1 shared data folder, 2 temporary folder, 3 user data folder; null otherwise. */
    virtual const char16_t *GetFolder(unsigned kind) = 0;
    /* Empties the buffer and reads the value (empty default, cut to fit); false only for a null
     * argument or a zero size. */
    virtual bool ReadAppInfo(const char16_t *section, const char16_t *key, char16_t *buffer,
                             std::size_t size) = 0;
    virtual std::u16string GetDriverName() = 0;
};

class CAppInfo : public IAppInfo {
public:
    /* Longest value read from the file, in UTF-16 units (a 260-unit buffer with its zero). */
    static constexpr std::size_t kMaxValueUnits = 259;

    /* Uses the folder of the running executable as the program folder. */
    CAppInfo();
    explicit CAppInfo(const std::filesystem::path &programFolder);

    std::u16string GetUtilityName() override;
    std::u16string GetUtilityVersion() override;
    std::u16string GetModelName() override;
    std::u16string GetAutoSaveTLGFile() override;
    const char16_t *GetFolder(unsigned kind) override;
    bool ReadAppInfo(const char16_t *section, const char16_t *key, char16_t *buffer,
                     std::size_t size) override;
    std::u16string GetDriverName() override;

    /* Creates the shared data, temporary and user data folders and stores those that exist; a
     * folder that cannot be created leaves it and the ones after it empty. */
    bool PrepareFolders();

    const std::filesystem::path &AppInfoPath() const { return appInfoPath_; }

private:
    std::u16string read(const char *section, const char *key);
    std::filesystem::path dataFolderUnder(const std::filesystem::path &base);

    std::u16string programFolder_;
    std::u16string sharedFolder_;
    std::u16string tempFolder_;
    std::u16string userFolder_;
    std::filesystem::path appInfoPath_;
};

} // namespace qvr::shell
