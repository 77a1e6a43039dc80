#pragma once

#include <string>
#include <string_view>

namespace tavo_helper {

// `text` without white space and line breaks at either end (Unicode's set;
// ASCII white space for text that is not UTF-8).
std::string trimmed(std::string_view text);

}  // namespace tavo_helper
