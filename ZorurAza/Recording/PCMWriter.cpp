#include "ZorurAza/Recording/PCMWriter.h"

#include "Platform/Files/OwnFile.h"
#include "Platform/Files/SyncFolder.h"
#include "Platform/Files/WriteAll.h"
#include "ZorurAza/Recording/FileErrors.h"
#include "ZorurAza/Recording/PCM.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <vector>

namespace ZorurAza {

using Platform::writeAll;

PCMWriter::PCMWriter(std::filesystem::path url, std::int64_t syncEvery, Write write)
    : url_(std::move(url)), syncEvery_(syncEvery), write_(write ? std::move(write) : Write(&writeAll)) {
    // A link or a FIFO already in the recording's place is refused, never
    // written through or waited on.
    handle_ = Platform::openOwnFile(url_, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const PCM::Header header = PCM::header(0);
    if (!writeAll(handle_.get(), header.data(), header.size())) throwFileError("cannot write", url_);
    if (::lseek(handle_.get(), 0, SEEK_END) < 0) throwFileError("cannot move to the end of", url_);
    if (::fdatasync(handle_.get()) != 0) throwFileError("cannot push to disk", url_);
    // The file's name is durable only once its folder is synced: until then
    // a power loss takes the whole recording away, however often it synced.
    Platform::syncFolder(url_.has_parent_path() ? url_.parent_path() : std::filesystem::path("."));
}

void PCMWriter::append(std::span<const std::int16_t> samples) {
    if (samples.empty()) return;
    const auto byteCount = static_cast<std::int64_t>(samples.size_bytes());
    std::lock_guard guard(lock_);
    if (dataBytes_ + byteCount > PCM::maxDataBytes) {
        // The header could not state the size: the recording is full.
        errno = EFBIG;
        throwFileError("the recording is full:", url_);
    }
    bool written = false;
    if constexpr (std::endian::native == std::endian::little) {
        written = write_(handle_.get(), samples.data(), samples.size_bytes());
    } else {
        std::vector<std::uint8_t> bytes;
        bytes.reserve(samples.size_bytes());
        for (std::int16_t sample : samples) {
            const auto value = static_cast<std::uint16_t>(sample);
            bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>(value >> 8));
        }
        written = write_(handle_.get(), bytes.data(), bytes.size());
    }
    if (!written) throwFileError("cannot write", url_);
    dataBytes_ += byteCount;
    unsynced_ += byteCount;
    if (unsynced_ >= syncEvery_) {
        if (::fdatasync(handle_.get()) != 0) throwFileError("cannot push to disk", url_);
        unsynced_ = 0;
    }
}

std::int64_t PCMWriter::durationMs() const {
    std::lock_guard guard(lock_);
    return dataBytes_ * 1000 / PCM::bytesPerSecond;
}

std::int64_t PCMWriter::finish() {
    {
        std::lock_guard guard(lock_);
        if (::fdatasync(handle_.get()) != 0) throwFileError("cannot push to disk", url_);
        if (::close(handle_.release()) != 0) throwFileError("cannot close", url_);
    }
    return PCM::repair(url_);
}

}  // namespace ZorurAza
