#include "Platform/Files/WholeFile.h"

#include "Platform/Files/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace Platform {

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::string contents;
    char chunk[16384];
    while (true) {
        const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;  // a folder, or a read error midway
        }
        if (got == 0) return contents;
        contents.append(chunk, static_cast<std::size_t>(got));
    }
}

}  // namespace Platform
