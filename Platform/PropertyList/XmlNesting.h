#pragma once

#include <cstddef>
#include <string_view>

namespace Platform::PropertyList {

// Whether an XML property list may be handed to libplist: its arrays and
// dictionaries nest at most `maxDepth` deep (libplist frees a parsed tree by
// recursion, so a deeper one overflows the stack, even one that fails to
// parse), and it holds no NUL byte (XML has none, and a key with one makes
// libplist's key accessor abort). The scan follows libplist's own reading of
// tags, comments and quoted attribute values, and turns down what it cannot
// follow for certain: markup inside a text (comments, CDATA), text between
// tags, an unknown tag, a close that matches no open.
bool xmlNestsWithin(std::string_view xml, std::size_t maxDepth);

}  // namespace Platform::PropertyList
