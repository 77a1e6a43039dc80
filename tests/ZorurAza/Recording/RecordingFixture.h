#pragma once

#include <gtest/gtest.h>

#include "tests/Support/RunTool.h"
#include "tests/Support/TemporaryFolder.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace TestSupport {

// A fresh folder per test, removed afterwards.
class RecordingFixture : public ::testing::Test {
protected:
    TemporaryFolder folder_{"recording"};
    std::filesystem::path root = folder_.path();
};

inline std::vector<std::uint8_t> readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::uint32_t read32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes.at(at)) | static_cast<std::uint32_t>(bytes.at(at + 1)) << 8 |
           static_cast<std::uint32_t>(bytes.at(at + 2)) << 16 | static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}

// One soxi field ("-r", "-c", "-b", "-s", "-t") of a file, as soxi prints it.
inline std::string soxi(const std::string& option, const std::filesystem::path& file) {
    auto result = runTool({"soxi", option, file.string()});
    auto out = result.output + result.errors;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    if (!result.status.succeeded()) return "soxi failed: " + out;
    return out;
}

// The recording opens in sox as 16 kHz, one channel, 16 bits, WAV, with
// exactly `samples` samples.
inline void expectSoxReads(const std::filesystem::path& file, std::int64_t samples) {
    EXPECT_EQ(soxi("-t", file), "wav") << file;
    EXPECT_EQ(soxi("-r", file), "16000") << file;
    EXPECT_EQ(soxi("-c", file), "1") << file;
    EXPECT_EQ(soxi("-b", file), "16") << file;
    EXPECT_EQ(soxi("-s", file), std::to_string(samples)) << file;
}

}  // namespace TestSupport
