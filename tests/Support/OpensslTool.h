#pragma once

// Runs the openssl command line on files in a private temporary folder, the
// independent implementation the known-answer tests compare with.

#include "Platform/Bytes.h"
#include "tests/Support/RunTool.h"
#include "tests/Support/TemporaryFolder.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace TestSupport {

class OpensslTool {
public:
    // Runs "openssl <arguments> -in <input file> -out <output file>" and gives
    // the output, or none when the command fails. The arguments are built by
    // the tests themselves (hex digits and option names, one space apart).
    std::optional<Platform::Bytes> run(const std::string& arguments, Platform::BytesView input) {
        const auto in = folder_ / "in";
        const auto out = folder_ / "out";
        std::filesystem::remove(out);
        {
            std::ofstream file(in, std::ios::binary);
            file.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
        }
        auto command = words(arguments);
        for (const auto& word : {std::string("-in"), in.string(), std::string("-out"), out.string()})
            command.push_back(word);
        if (!toolSucceeds(command)) return std::nullopt;
        return readFile(out);
    }

    // Runs "openssl <arguments> -out <output file> <last>" (for commands
    // without input that end with a name, such as kdf).
    std::optional<Platform::Bytes> runWithoutInput(const std::string& arguments, const std::string& last) {
        const auto out = folder_ / "out";
        std::filesystem::remove(out);
        auto command = words(arguments);
        for (const auto& word : {std::string("-out"), out.string(), last})
            command.push_back(word);
        if (!toolSucceeds(command)) return std::nullopt;
        return readFile(out);
    }

private:
    static std::vector<std::string> words(const std::string& arguments) {
        std::vector<std::string> command{"openssl"};
        std::istringstream in(arguments);
        for (std::string word; in >> word;)
            command.push_back(word);
        return command;
    }

    static std::optional<Platform::Bytes> readFile(const std::filesystem::path& path) {
        std::ifstream file(path, std::ios::binary);
        if (!file) return std::nullopt;
        return Platform::Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    TemporaryFolder folder_{"openssl-tool"};
};

}  // namespace TestSupport
