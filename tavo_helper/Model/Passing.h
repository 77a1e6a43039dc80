#pragma once

#include <exception>

namespace tavo_helper {

// A failure that says nothing about the one item being handed over (the core
// is gone, timed out, or the person is signed out): it ends a hand-over pass.
// A refusal of the item itself does not, so one bad item cannot hold back the rest.
bool isPassing(const std::exception_ptr& failure);

}  // namespace tavo_helper
