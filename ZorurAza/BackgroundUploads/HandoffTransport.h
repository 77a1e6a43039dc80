#pragma once

#include "Platform/Http/HttpTransport.h"

#include <filesystem>
#include <set>
#include <string>

namespace ZorurAza {

// Where the background hand-off starts its uploads. A task's description is
// the hand-off's own text; the transport treats it as opaque. None of the
// operations fails: outcomes reach the hand-off through its completion
// callback.
class HandoffTransport {
public:
    virtual ~HandoffTransport() = default;
    // The descriptions of the uploads still running or suspended.
    virtual std::set<std::string> inFlight() = 0;
    // Starts an upload of the file's bytes with `request` (whose own body is
    // not sent).
    virtual void upload(const Platform::HttpRequest& request, const std::filesystem::path& file,
                        const std::string& description) = 0;
    // Cancels every upload with that description.
    virtual void cancel(const std::string& description) = 0;
};

}  // namespace ZorurAza
