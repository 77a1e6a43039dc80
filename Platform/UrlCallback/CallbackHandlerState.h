#pragma once

namespace Platform {

// Whether the desktop hands tavo-helper:// addresses to the running copy:
// still being made its handler, made so, or not (the handler could not be
// registered or cannot start from this install; the reason is logged).
enum class CallbackHandlerState { registering, registered, unavailable };

}  // namespace Platform
