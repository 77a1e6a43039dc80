#pragma once

#include <string>

namespace ZorurAza {

// The notes server: its base address (ending in "/", so that paths resolve
// below it) and its public client key, sent with every request.
struct Endpoint {
    std::string url;
    std::string anonKey;
};

}  // namespace ZorurAza
