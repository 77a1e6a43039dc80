/*
 * Ties a uniquely named folder to an object's lifetime: the constructor creates it, the destructor
 * deletes the tree.
 */
#include "Platform/Files/PrivateTemporaryFolder.h"

#include "Platform/Log/BestEffort.h"

#include <stdlib.h>

#include <cerrno>
#include <exception>
#include <system_error>

namespace Platform {

PrivateTemporaryFolder::PrivateTemporaryFolder(const std::string& prefix) {
    // mkdtemp overwrites the six X's in this buffer, so the string holds the real name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp makes the folder 0700 and fails rather than take one that exists.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "cannot make " + pattern);
    path_ = pattern;
}

PrivateTemporaryFolder::~PrivateTemporaryFolder() {
    std::error_code error;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::filesystem::remove_all(path_, error);
    if (error) logFailure("remove temporary folder", std::make_exception_ptr(std::system_error(error, path_.string())));
}

}  // namespace Platform
