#pragma once

#include <string>
#include <string_view>

namespace Platform {

// `bytes` as UTF-8 text, each maximal ill-formed part replaced by U+FFFD,
// so that a stored text always travels on as well-formed JSON.
std::string lossyUtf8(std::string_view bytes);

}  // namespace Platform
