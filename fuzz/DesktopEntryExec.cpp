// Desktop entries' Exec lines, as the login item reads the autostart entry
// back: any text must read or be refused with std::runtime_error. And the
// writing: the input cut at NUL bytes into a program and its arguments;
// each either is refused as unwritable or, written into an entry, reads
// back as exactly itself.
#include "Platform/Desktop/DesktopEntryExec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        (void)Platform::DesktopEntryExec::command(text, std::string("file"));
    } catch (const std::runtime_error&) {
    }

    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    parts.push_back(text.substr(start));
    try {
        std::string exec = Platform::DesktopEntryExec::program(parts[0]);
        for (std::size_t i = 1; i < parts.size(); ++i)
            exec += " " + Platform::DesktopEntryExec::quotedArgument(parts[i]);
        std::vector<std::string> expected;
        if (parts[0].find('%') != std::string::npos) expected = {"sh", "-c", Platform::DesktopEntryExec::throughShell};
        expected.insert(expected.end(), parts.begin(), parts.end());
        if (Platform::DesktopEntryExec::command("[Desktop Entry]\nExec=" + exec + "\n") != expected) std::abort();
    } catch (const Platform::UnwritableExecArgument&) {
    }
    return 0;
}
