#pragma once

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace ZorurAza {

// The file system's error of the last call, naming what was tried on which file.
[[noreturn]] inline void throwFileError(const std::string& what, const std::filesystem::path& file) {
    throw std::system_error(errno, std::generic_category(), what + " " + file.string());
}

}  // namespace ZorurAza
