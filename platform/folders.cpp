#include "folders.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qvr::platform {
namespace {

const char *envOrNull(const char *name)
{
    const char *v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

/* The test root, or empty when the machine's own folders are meant. */
fs::path testRoot()
{
    const char *root = envOrNull("QVR_ROOT");
    return root ? fs::path(root) : fs::path();
}

/* A folder made inside a group-shared folder (one with the set-group-id bit, as the package makes
 * the all-users data folder for its operator group) is shared the same way, so that whoever of the
 * group creates it first does not lock the others out. */
void shareWithGroup(const fs::path &dir)
{
    struct stat parent {};
    if (::stat(dir.parent_path().c_str(), &parent) == 0 && (parent.st_mode & S_ISGID) && (parent.st_mode & S_IWGRP))
        ::chmod(dir.c_str(), 02775);
}

} // namespace

fs::path allUsersDataDir()
{
    fs::path root = testRoot();
    return root.empty() ? fs::path("/var/lib") : root / "var/lib";
}

fs::path userDataDir()
{
    fs::path root = testRoot();
    if (!root.empty())
        return root / "home/.local/share";
    if (const char *xdg = envOrNull("XDG_DATA_HOME"))
        return xdg;
    if (const char *home = envOrNull("HOME"))
        return fs::path(home) / ".local/share";
    return fs::temp_directory_path();
}

fs::path runtimeDir()
{
    fs::path root = testRoot();
    if (!root.empty())
        return root / "run";
    if (const char *xdg = envOrNull("XDG_RUNTIME_DIR"))
        return xdg;
    fs::path user = fs::path("/run/user") / std::to_string(::getuid());
    std::error_code ec;
    if (fs::is_directory(user, ec))
        return user;
    return fs::temp_directory_path();
}

fs::path programDir()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

bool ensureDir(const fs::path &dir, bool ownerOnly)
{
    if (dir.empty())
        return false;
    std::error_code ec;
    if (fs::is_directory(dir, ec))
        return true;
    if (dir.has_parent_path() && dir.parent_path() != dir && !ensureDir(dir.parent_path(), ownerOnly))
        return false;
    if (::mkdir(dir.c_str(), ownerOnly ? 0700 : 0755) != 0) {
        if (errno != EEXIST)
            return false;
    } else if (!ownerOnly) {
        shareWithGroup(dir);
    }
    return fs::is_directory(dir, ec);
}

} // namespace qvr::platform
