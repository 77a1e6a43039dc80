#include "ZorurAza/Recording/PCM.h"

#include "Platform/Files/OwnFile.h"
#include "Platform/Files/WriteAll.h"
#include "ZorurAza/Recording/FileErrors.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <vector>

namespace ZorurAza {
namespace {

void put16(PCM::Header& header, std::size_t at, std::uint16_t value) {
    header[at] = static_cast<std::uint8_t>(value & 0xFF);
    header[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(PCM::Header& header, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i)
        header[at + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
}

void putText(PCM::Header& header, std::size_t at, const char (&text)[5]) {
    for (std::size_t i = 0; i < 4; ++i)
        header[at + i] = static_cast<std::uint8_t>(text[i]);
}

}  // namespace

PCM::Header PCM::header(std::uint32_t dataBytes) {
    Header header{};
    putText(header, 0, "RIFF");
    put32(header, 4, dataBytes + 36u);  // wraps modulo 2^32
    putText(header, 8, "WAVE");
    putText(header, 12, "fmt ");
    put32(header, 16, 16);
    put16(header, 20, 1);
    put16(header, 22, 1);
    put32(header, 24, static_cast<std::uint32_t>(sampleRate));
    put32(header, 28, static_cast<std::uint32_t>(bytesPerSecond));
    put16(header, 32, 2);
    put16(header, 34, 16);
    putText(header, 36, "data");
    put32(header, 40, dataBytes);
    return header;
}

std::int64_t PCM::repair(const std::filesystem::path& file) {
    // A link or a FIFO in a recording's place is never written through.
    const auto fd = Platform::openOwnFile(file, O_RDWR);
    const off_t size = ::lseek(fd.get(), 0, SEEK_END);
    if (size < 0) throwFileError("cannot find the size of", file);

    std::int64_t dataBytes = 0;
    if (size < headerBytes) {
        if (::ftruncate(fd.get(), 0) != 0) throwFileError("cannot cut", file);
    } else if (size % 2 != 0) {
        // Half a sample at the end: the process stopped mid-write.
        if (::ftruncate(fd.get(), size - 1) != 0) throwFileError("cannot cut", file);
        dataBytes = size - headerBytes - 1;
    } else {
        dataBytes = size - headerBytes;
    }
    // Beyond what the header can state, it states as much as it can.
    const auto stated = static_cast<std::uint32_t>(std::min(dataBytes, maxDataBytes));
    const Header bytes = header(stated);
    if (!Platform::writeAllAt(fd.get(), bytes.data(), bytes.size(), 0))
        throwFileError("cannot write the header of", file);
    if (::fdatasync(fd.get()) != 0) throwFileError("cannot push to disk", file);
    return static_cast<std::int64_t>(stated) / bytesPerMillisecond;
}

bool PCM::holdsOnlyZeros(const std::filesystem::path& file) {
    Platform::UniqueFd fd;
    try {
        fd = Platform::openOwnFile(file, O_RDONLY);
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::no_such_file_or_directory) return false;
        throw;
    }
    if (::lseek(fd.get(), headerBytes, SEEK_SET) != headerBytes) return false;
    std::vector<std::uint8_t> block(65536);
    bool sawSample = false;
    for (;;) {
        const ssize_t got = ::read(fd.get(), block.data(), block.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) break;
        sawSample = true;
        if (!std::all_of(block.begin(), block.begin() + got, [](std::uint8_t byte) { return byte == 0; })) {
            return false;
        }
    }
    return sawSample;
}

}  // namespace ZorurAza
