// The language service: the one place that knows the language folder and the language in use.
// Every module fills its text tables through it, so all screens show the same language.
#pragma once

#include "lang/lang_res_mgr.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace qvr::lang {

class ILocalizeManager {
public:
    /* Opens the language file (the current language, else the fallback) into the table and loads
     * the section; true only when a file was opened and the section name is not empty. */
    virtual bool LoadTexts(std::string_view section, CLangResMgr &table) = 0;
    /* Changes the current language; nothing is loaded or saved. */
    virtual void SetLanguage(std::uint32_t language) = 0;
    virtual std::uint32_t GetLanguage() = 0;
    virtual ~ILocalizeManager() = default;
};

class CLocalizeManager final : public ILocalizeManager {
public:
    static constexpr std::uint32_t kFallbackLanguage = 0x0409;

    bool LoadTexts(std::string_view section, CLangResMgr &table) override;
    void SetLanguage(std::uint32_t language) override { language_ = language; }
    std::uint32_t GetLanguage() override { return language_; }

    /* Set once at start-up, before the first LoadTexts. */
    void SetFolder(std::filesystem::path folder) { folder_ = std::move(folder); }
    const std::filesystem::path &folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::uint32_t language_ = 0x0409;
    std::uint32_t fallback_ = kFallbackLanguage;
};

} // namespace qvr::lang
