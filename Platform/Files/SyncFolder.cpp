/*
 * Flushes a directory through a read-only descriptor; when the open fails, the sync is not tried
 * and errno stays the open's.
 */
#include "Platform/Files/SyncFolder.h"

#include "Platform/Files/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace Platform {

void syncFolder(const std::filesystem::path& folder) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir || ::fsync(dir.get()) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot flush " + folder.string());
    }
}

}  // namespace Platform
