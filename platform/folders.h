// The machine folders the program keeps its data in.
//
// All-users data lives under /var/lib, per-user data under $XDG_DATA_HOME (else ~/.local/share),
// runtime files under $XDG_RUNTIME_DIR (else /run/user/UID, else the temporary folder).
// QVR_ROOT, when set, rebases every one of them under a test root.
#pragma once

#include <filesystem>

namespace qvr::platform {

std::filesystem::path allUsersDataDir();
std::filesystem::path userDataDir();
std::filesystem::path runtimeDir();

/* Folder of the running executable (the program folder), empty when it cannot be found. */
std::filesystem::path programDir();

/* Creates the folder and its missing parents, each owner-writable only (0755 for a shared
 * folder, 0700 when ownerOnly). A shared folder made inside a group-writable set-group-id folder
 * becomes 02775 like its parent. An existing folder is accepted as it is. False on failure. */
bool ensureDir(const std::filesystem::path &dir, bool ownerOnly = false);

} // namespace qvr::platform
