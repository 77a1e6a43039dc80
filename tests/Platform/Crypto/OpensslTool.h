#pragma once

// Runs the openssl command line on files in a private temporary folder, the
// independent implementation the known-answer tests compare with.

#include "Platform/Bytes.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <unistd.h>

namespace TestSupport {

class OpensslTool {
public:
    OpensslTool() {
        std::string pattern = (std::filesystem::temp_directory_path() / "openssl-tool-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
    }
    ~OpensslTool() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    OpensslTool(const OpensslTool&) = delete;
    OpensslTool& operator=(const OpensslTool&) = delete;

    // Runs "openssl <arguments> -in <input file> -out <output file>" and gives
    // the output, or none when the command fails. The arguments are built by
    // the tests themselves (hex digits and option names only).
    std::optional<Platform::Bytes> run(const std::string& arguments, Platform::BytesView input) {
        const auto in = folder_ / "in";
        const auto out = folder_ / "out";
        std::filesystem::remove(out);
        {
            std::ofstream file(in, std::ios::binary);
            file.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
        }
        const auto command =
            "openssl " + arguments + " -in '" + in.string() + "' -out '" + out.string() + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0) return std::nullopt;
        return readFile(out);
    }

    // Runs "openssl <arguments> -out <output file> <last>" (for commands
    // without input that end with a name, such as kdf).
    std::optional<Platform::Bytes> runWithoutInput(const std::string& arguments, const std::string& last) {
        const auto out = folder_ / "out";
        std::filesystem::remove(out);
        const auto command = "openssl " + arguments + " -out '" + out.string() + "' " + last + " 2>/dev/null";
        if (std::system(command.c_str()) != 0) return std::nullopt;
        return readFile(out);
    }

private:
    static std::optional<Platform::Bytes> readFile(const std::filesystem::path& path) {
        std::ifstream file(path, std::ios::binary);
        if (!file) return std::nullopt;
        return Platform::Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    std::filesystem::path folder_;
};

}  // namespace TestSupport
