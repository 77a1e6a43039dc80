#include "ZorurAza/Recording/TrimmedCopy.h"

#include "Platform/Files/OwnFile.h"
#include "Platform/Files/ReplacementFile.h"
#include "Platform/Files/UniqueFd.h"
#include "Platform/Files/WriteAll.h"
#include "ZorurAza/Recording/FileErrors.h"
#include "ZorurAza/Recording/PCM.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace ZorurAza {
namespace {

constexpr std::int64_t blockBytes = 1 << 20;

}  // namespace

void trimmedCopy(const std::filesystem::path& source, std::int64_t untilMs, const std::filesystem::path& destination) {
    // 32 bytes a millisecond, in whole samples.
    std::int64_t left = 0;
    if (untilMs > 0) {
        left = untilMs > std::numeric_limits<std::int64_t>::max() / PCM::bytesPerMillisecond
                   ? std::numeric_limits<std::int64_t>::max()
                   : untilMs * PCM::bytesPerMillisecond;
    }

    const auto in = Platform::openOwnFile(source, O_RDONLY);

    Platform::ReplacementFile temporary(destination);
    auto& out = temporary.fd();

    const PCM::Header header = PCM::header(0);
    if (!Platform::writeAll(out.get(), header.data(), header.size())) throwFileError("cannot write", temporary.path());
    if (::lseek(in.get(), PCM::headerBytes, SEEK_SET) < 0) throwFileError("cannot move past the header of", source);

    if (left > 0) {
        std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min(left, blockBytes)));
        while (left > 0) {
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, blockBytes));
            const ssize_t got = ::read(in.get(), block.data(), want);
            if (got < 0) {
                if (errno == EINTR) continue;
                throwFileError("cannot read", source);
            }
            if (got == 0) break;
            if (!Platform::writeAll(out.get(), block.data(), static_cast<std::size_t>(got))) {
                throwFileError("cannot write", temporary.path());
            }
            left -= got;
        }
    }

    if (::fdatasync(out.get()) != 0) throwFileError("cannot push to disk", temporary.path());
    if (::close(out.release()) != 0) throwFileError("cannot close", temporary.path());
    PCM::repair(temporary.path());
    temporary.replace();
}

}  // namespace ZorurAza
