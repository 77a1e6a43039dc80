#pragma once

#include "ZorurAza/Capture/CaptureStoreTrouble.h"

#include <filesystem>
#include <string>

namespace tavo_helper {

// What the store's window says: what happened, what the person can do, and
// where the store is.
struct StoreProblemText {
    std::string heading;
    std::string body;
    std::string place;
    bool operator==(const StoreProblemText&) const = default;
};

StoreProblemText storeProblemText(ZorurAza::CaptureStoreTrouble trouble, const std::filesystem::path& store);

}  // namespace tavo_helper
