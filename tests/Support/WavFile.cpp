/*
 * Writes a WAV header and its samples byte by byte, lowest byte first, so the result does not
 * depend on the host's byte order.
 */
#include "tests/Support/WavFile.h"

#include <fstream>

namespace TestSupport {

void writeWav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples, int rate, int channels) {
    std::ofstream out(path, std::ios::binary);
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.put(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    auto put16 = [&](std::uint16_t v) {
        out.put(static_cast<char>(v & 0xff));
        out.put(static_cast<char>(v >> 8));
    };
    auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    // The RIFF size leaves out the first 8 of the 44 header bytes: 100 samples give 200 data bytes
    // and 236 here.
    put32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(static_cast<std::uint16_t>(channels));
    put32(static_cast<std::uint32_t>(rate));
    // Bytes per second: 16000 Hz mono gives 32000.
    put32(static_cast<std::uint32_t>(rate * channels * 2));
    put16(static_cast<std::uint16_t>(channels * 2));
    put16(16);
    out.write("data", 4);
    put32(dataBytes);
    for (auto s : samples)
        put16(static_cast<std::uint16_t>(s));
}

}  // namespace TestSupport
