/*
 * Builds the variable map that points desktop tools at folders under a given home; it creates none
 * of them.
 */
#include "tests/Support/PrivateDesktop.h"

#include <cstdlib>

namespace TestSupport {

std::map<std::string, std::string> privateDesktopEnvironment(const std::filesystem::path& home) {
    // getenv gives null for an unset PATH, and a string can't be built from null.
    const char* path = std::getenv("PATH");
    return {{"HOME", home.string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_CURRENT_DESKTOP", ""},
            {"PATH", path ? path : ""}};
}

}  // namespace TestSupport
