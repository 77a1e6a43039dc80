/*
 * Ties a uniquely named folder on disk to an object's lifetime.
 */
#include "tests/Support/TemporaryFolder.h"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

namespace TestSupport {

TemporaryFolder::TemporaryFolder(const std::string& prefix) {
    // mkdtemp replaces the six X's in place, so the pattern must be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "cannot make a temporary folder");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace TestSupport
