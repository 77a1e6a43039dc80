#include "Platform/Files/AtomicFile.h"

#include "Platform/Files/ReplacementFile.h"
#include "Platform/Files/SyncFolder.h"
#include "Platform/Files/WriteAll.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace Platform {
namespace {

[[noreturn]] void throwErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

void replaceFileAtomically(const std::filesystem::path& path, std::string_view contents, std::filesystem::perms mode) {
    ReplacementFile temporary(path);
    if (::fchmod(temporary.fd().get(), static_cast<mode_t>(mode)) != 0) {
        throwErrno("cannot set the mode of " + temporary.path());
    }
    if (!writeAll(temporary.fd().get(), contents.data(), contents.size())) {
        throwErrno("cannot write " + temporary.path());
    }
    if (::fsync(temporary.fd().get()) != 0) throwErrno("cannot flush " + temporary.path());
    temporary.fd().reset();
    temporary.replace();
}

void createPrivateFolder(const std::filesystem::path& folder, std::filesystem::perms mode) {
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) return;
    if (folder.has_parent_path() && folder.parent_path() != folder) createPrivateFolder(folder.parent_path(), mode);
    if (::mkdir(folder.c_str(), static_cast<mode_t>(mode)) == 0) {
        // The folder's name is durable only once its parent is synced: until
        // then a power loss takes it, and every file later synced in it, away.
        syncFolder(folder.has_parent_path() ? folder.parent_path() : std::filesystem::path("."));
        return;
    }
    if (errno != EEXIST) throwErrno("cannot create " + folder.string());
    // Made by someone else meanwhile is fine; a file (or a dangling link)
    // in the folder's place is not, or every later write into it fails.
    if (!std::filesystem::is_directory(folder, error)) {
        throw std::system_error(ENOTDIR, std::generic_category(), "cannot create " + folder.string());
    }
}

}  // namespace Platform
