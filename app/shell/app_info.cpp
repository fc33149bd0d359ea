/*
 * Answers build facts from AppInfo.ini in the program folder and builds the data folders under the
 * shared and user data locations. Each getter reloads the file on every call and cuts values to
 * 259 UTF-16 units. GetFolder gives empty text for kinds 1 to 3 until PrepareFolders has stored
 * them.
 */
#include "app/shell/app_info.h"

#include <algorithm>

#include "platform/folders.h"
#include "platform/private_profile.h"
#include "platform/utf.h"

namespace qvr::shell {
namespace {

constexpr char kMakerFolder[] = "KAVEL";
constexpr char kDefaultDataFolder[] = "ZEVIR";
constexpr char kTempFolder[] = "TMP";

std::u16string cut(std::u16string text, std::size_t units)
{
    if (text.size() > units)
        text.resize(units);
    return text;
}

std::u16string toText(const std::filesystem::path &path)
{
    return platform::utf8ToUtf16(path.string());
}

/* The data folder name must name one folder right under the maker folder. */
bool isSingleFolderName(const std::string &name)
{
    // Rejects names that would climb out or reach deeper, such as "a/b", "..", or one holding a
    // backslash or NUL, so the configured name stays a single path part.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

} // namespace

CAppInfo::CAppInfo() : CAppInfo(platform::programDir()) {}

CAppInfo::CAppInfo(const std::filesystem::path &programFolder)
{
    std::string folder = programFolder.string();
    // The program folder text always ends in '/', e.g. "/opt/q" becomes "/opt/q/"; an empty path
    // stays empty.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    programFolder_ = platform::utf8ToUtf16(folder);
    appInfoPath_ = std::filesystem::path(folder + "AppInfo.ini");
}

std::u16string CAppInfo::read(const char *section, const char *key)
{
    const auto file = platform::ProfileFile::load(appInfoPath_);
    return cut(platform::utf8ToUtf16(file.string(section, key, "")), kMaxValueUnits);
}

std::u16string CAppInfo::GetUtilityName() { return read("common", "UtilityName"); }
std::u16string CAppInfo::GetUtilityVersion() { return read("common", "UtilityVersion"); }
std::u16string CAppInfo::GetModelName() { return read("common", "ModelName"); }
std::u16string CAppInfo::GetAutoSaveTLGFile() { return read("common", "AutoSaveTLGFile"); }
std::u16string CAppInfo::GetDriverName() { return read("Driver", "Name"); }

const char16_t *CAppInfo::GetFolder(unsigned kind)
{
    switch (kind) {
    case 0: return programFolder_.c_str();
    case 1: return sharedFolder_.c_str();
    case 2: return tempFolder_.c_str();
    case 3: return userFolder_.c_str();
    default: return nullptr;
    }
}

bool CAppInfo::ReadAppInfo(const char16_t *section, const char16_t *key, char16_t *buffer,
                           std::size_t size)
{
    // Any null argument or a zero size returns false before the buffer is touched.
    if (section == nullptr || key == nullptr || buffer == nullptr || size == 0)
        return false;
    buffer[0] = u'\0';
    const auto file = platform::ProfileFile::load(appInfoPath_);
    // The limit is one less than size to leave room for the zero: size 10 copies at most 9 units,
    // while size 500 still copies at most 259.
    const std::u16string value =
        cut(platform::utf8ToUtf16(file.string(platform::utf16ToUtf8(section),
                                              platform::utf16ToUtf8(key), "")),
            std::min(kMaxValueUnits, size - 1));
    std::copy(value.begin(), value.end(), buffer);
    buffer[value.size()] = u'\0';
    return true;
}

std::filesystem::path CAppInfo::dataFolderUnder(const std::filesystem::path &base)
{
    if (base.empty())
        return {};
    const std::filesystem::path maker = base / kMakerFolder;
    // Any folder that cannot be created yields an empty path, which PrepareFolders takes as
    // failure.
    if (!platform::ensureDir(maker))
        return {};
    // A missing key gives the default name, and an unusable configured name falls back to it too.
    std::string name = platform::ProfileFile::load(appInfoPath_)
                           .string("path", "ZEVIRFolderName", kDefaultDataFolder);
    if (!isSingleFolderName(name))
        name = kDefaultDataFolder;
    const std::filesystem::path folder = maker / name;
    if (!platform::ensureDir(folder))
        return {};
    return folder;
}

bool CAppInfo::PrepareFolders()
{
    const std::filesystem::path shared = dataFolderUnder(platform::allUsersDataDir());
    if (shared.empty())
        return false;
    sharedFolder_ = toText(shared);

    const std::filesystem::path sharedAgain = dataFolderUnder(platform::allUsersDataDir());
    if (sharedAgain.empty())
        return false;
    const std::filesystem::path temp = sharedAgain / kTempFolder;
    // The creation result is not what decides; the directory check below is.
    platform::ensureDir(temp);
    std::error_code error;
    if (!std::filesystem::is_directory(temp, error))
        return false;
    tempFolder_ = toText(temp);

    const std::filesystem::path user = dataFolderUnder(platform::userDataDir());
    if (user.empty())
        return false;
    userFolder_ = toText(user);
    return true;
}

} // namespace qvr::shell
