#pragma once

#include <cstddef>

namespace Platform {

// Where the running copy takes tavo-helper:// addresses on the session bus:
// one method, Open(s address), on one object under one well-known name.
namespace CallbackBus {

inline constexpr const char* name = "com.quillmere.notes.helper.UrlCallback";
inline constexpr const char* path = "/com/quillmere/notes/helper/UrlCallback";
inline constexpr const char* interface = "com.quillmere.notes.helper.UrlCallback";
inline constexpr const char* method = "Open";
// The only scheme taken, without its colon.
inline constexpr const char* scheme = "tavo-helper";
// Longer addresses are refused: no sign-in answer comes near it.
inline constexpr std::size_t longestAddress = 8192;

}  // namespace CallbackBus

}  // namespace Platform
