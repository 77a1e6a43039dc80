// Every open of a recording keeps one rule: no link is followed, nothing
// blocks, only a regular file is read or written. Something else in a
// recording's place (a link to a file outside, a FIFO, a device) is refused
// by each of them, and what a link leads to is left byte for byte.

#include "Platform/Files/UniqueFd.h"
#include "RecordingFixture.h"
#include "ZorurAza/Recording/PCM.h"
#include "ZorurAza/Recording/PCMWriter.h"
#include "ZorurAza/Recording/TrimmedCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <functional>
#include <iostream>
#include <system_error>

using namespace ZorurAza;
using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

using OwnFileRule = RecordingFixture;

TEST_F(OwnFileRule, EveryOpenOfARecordingRefusesWhatIsNotARegularFileOfOurs) {
    const auto outside = root / "outside.bin";
    const std::vector<std::uint8_t> outsideBytes(250, 0x5a);
    const struct {
        const char* name;
        std::function<bool(const fs::path&)> make;  // false: cannot be made here
    } kinds[] = {
        {"a link to a file outside",
         [&](const fs::path& place) {
             writeBytes(outside, outsideBytes);
             fs::create_symlink(outside, place);
             return true;
         }},
        {"a FIFO", [](const fs::path& place) { return ::mkfifo(place.c_str(), 0600) == 0; }},
        // The null device's numbers, made inside the temporary folder.
        {"a character device",
         [](const fs::path& place) { return ::mknod(place.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; }},
    };
    const struct {
        const char* name;
        std::function<void(const fs::path&)> open;
    } opens[] = {
        {"the repair", [](const fs::path& place) { PCM::repair(place); }},
        {"the silence test", [](const fs::path& place) { PCM::holdsOnlyZeros(place); }},
        {"the speech copy's reading", [&](const fs::path& place) { trimmedCopy(place, 1000, root / "copy.wav"); }},
        {"the writer", [](const fs::path& place) { PCMWriter(place, 16000); }},
    };
    for (const auto& kind : kinds) {
        for (const auto& open : opens) {
            SCOPED_TRACE(std::string(kind.name) + ", " + open.name);
            const auto place = root / "r.wav";
            fs::remove(place);
            if (!kind.make(place)) {
                // mknod needs CAP_MKNOD; the FIFO shows the same rule.
                std::cout << "skipped: " << kind.name << " cannot be made here\n";
                continue;
            }
            // A writer held on a FIFO, so that a blocking open would return
            // (and fail this test) instead of waiting for ever.
            Platform::UniqueFd held(::open(place.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
            EXPECT_THROW(open.open(place), std::system_error);
            if (fs::exists(outside)) {
                EXPECT_EQ(readBytes(outside), outsideBytes);
            }
            EXPECT_FALSE(fs::exists(root / "copy.wav"));
            std::error_code error;
            EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(place, error))) << "replaced by a recording";
        }
    }
}

}  // namespace
