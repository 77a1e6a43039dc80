#include "Platform/Files/ReplacementFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace Platform {

ReplacementFile::ReplacementFile(std::filesystem::path destination)
    : destination_(std::move(destination)),
      folder_(destination_.has_parent_path() ? destination_.parent_path() : std::filesystem::path(".")),
      path_((folder_ / ("." + destination_.filename().string() + ".XXXXXX")).string()) {
    fd_.reset(::mkostemp(path_.data(), O_CLOEXEC));
    if (!fd_) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot create a temporary file beside " + destination_.string());
    }
}

ReplacementFile::~ReplacementFile() {
    fd_.reset();
    if (!replaced_) ::unlink(path_.c_str());
}

void ReplacementFile::replace() {
    if (::rename(path_.c_str(), destination_.c_str()) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot replace " + destination_.string());
    }
    replaced_ = true;
    // Make the rename itself durable.
    UniqueFd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
}

}  // namespace Platform
