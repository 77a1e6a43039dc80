#pragma once

namespace tavo_helper {

// Whether an assistant may read the person's private notes.
enum class PrivateNotes { excluded, included };

}  // namespace tavo_helper
