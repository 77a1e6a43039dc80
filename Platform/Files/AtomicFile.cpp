#include "Platform/Files/AtomicFile.h"

#include "Platform/Files/UniqueFd.h"
#include "Platform/Files/WriteAll.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace Platform {
namespace {

[[noreturn]] void throwErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

void replaceFileAtomically(const std::filesystem::path& path, std::string_view contents, std::filesystem::perms mode) {
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    UniqueFd fd(::mkstemp(temporary.data()));
    if (!fd) throwErrno("cannot create a temporary file beside " + path.string());

    auto discard = [&] { ::unlink(temporary.c_str()); };
    if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) {
        discard();
        throwErrno("cannot set the mode of " + temporary);
    }
    if (!writeAll(fd.get(), contents.data(), contents.size())) {
        discard();
        throwErrno("cannot write " + temporary);
    }
    if (::fsync(fd.get()) != 0) {
        discard();
        throwErrno("cannot flush " + temporary);
    }
    fd.reset();
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        discard();
        throwErrno("cannot replace " + path.string());
    }
    // Make the rename itself durable.
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
}

void createPrivateFolder(const std::filesystem::path& folder, std::filesystem::perms mode) {
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) return;
    if (folder.has_parent_path() && folder.parent_path() != folder) createPrivateFolder(folder.parent_path(), mode);
    if (::mkdir(folder.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
        throwErrno("cannot create " + folder.string());
    }
}

}  // namespace Platform
