#pragma once

#include <functional>
#include <string>

namespace ZorurAza {

// Gives the access token for the next request; asked afresh for each one, so
// a token refreshed in the middle of a run is picked up. Throws when there is
// none (AuthError signedOut).
using TokenSource = std::function<std::string()>;

}  // namespace ZorurAza
