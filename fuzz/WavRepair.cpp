// A recording left behind by a process that died mid-write: any bytes are
// mended into the canonical WAV the rest of the store expects, the header
// telling the file's real size, and the mended file opens as 16 kHz mono.
#include "Platform/Audio/AudioError.h"
#include "Platform/Audio/AudioFileReader.h"
#include "ZorurAza/Recording/PCM.h"
#include "tests/Support/TemporaryFolder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const TestSupport::TemporaryFolder folder("fuzz-wav");
    const auto file = folder / "recording.wav";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    const auto duration = ZorurAza::PCM::repair(file);
    (void)ZorurAza::PCM::holdsOnlyZeros(file);

    const auto length = static_cast<std::int64_t>(size);
    const std::int64_t dataBytes =
        length < ZorurAza::PCM::headerBytes ? 0 : (length - ZorurAza::PCM::headerBytes) & ~1LL;
    if (static_cast<std::int64_t>(std::filesystem::file_size(file)) != ZorurAza::PCM::headerBytes + dataBytes)
        std::abort();
    if (duration != dataBytes / ZorurAza::PCM::bytesPerMillisecond) std::abort();
    std::ifstream in(file, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto header = ZorurAza::PCM::header(static_cast<std::uint32_t>(dataBytes));
    if (written.size() < header.size() || std::memcmp(header.data(), written.data(), header.size()) != 0) std::abort();

    Platform::AudioFileReader reader(file);
    if (reader.format().sampleRate != ZorurAza::PCM::sampleRate || reader.format().channels != 1 ||
        static_cast<std::int64_t>(reader.frames()) != dataBytes / 2 || !reader.sixteenBit())
        std::abort();
    return 0;
}
