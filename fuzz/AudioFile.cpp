// Audio files handed in from outside (imports, fixtures, files the person
// drops): whatever libsndfile opens is read whole and in stretches, as
// floats and as 16-bit samples; a file it cannot read fails with AudioError.
#include "Platform/Audio/AudioError.h"
#include "Platform/Audio/AudioFileReader.h"
#include "tests/Support/TemporaryFolder.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const TestSupport::TemporaryFolder folder("fuzz-audio");
    const auto file = folder / "audio";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        Platform::AudioFileReader whole(file);
        (void)whole.readAll();

        Platform::AudioFileReader stretches(file);
        const auto channels = static_cast<std::size_t>(stretches.format().channels);
        std::vector<float> floats(channels * 64);
        std::vector<std::int16_t> shorts(channels * 64);
        for (int turn = 0; turn < 64; ++turn) {
            const auto got = turn % 2 ? stretches.read(std::span<float>(floats), 64)
                                      : stretches.read(std::span<std::int16_t>(shorts), 64);
            if (got == 0) break;
        }
    } catch (const Platform::AudioError&) {
    }
    return 0;
}
