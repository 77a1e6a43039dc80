#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ZorurAza {

// What one sync run of the server side sent, uploaded, wrote, set aside and
// refused. Known to the capture service as CaptureService::SyncOutcome.
struct SyncOutcome {
    std::int64_t notesSent = 0;
    std::int64_t audioUploaded = 0;
    std::int64_t capturesWritten = 0;
    std::vector<std::string> setAsideCaptures;
    std::int64_t refused = 0;
    std::map<std::string, std::string> failures;  // capture id -> failure text

    std::int64_t setAside() const { return static_cast<std::int64_t>(setAsideCaptures.size()); }

    bool operator==(const SyncOutcome&) const = default;
};

}  // namespace ZorurAza
