#pragma once

namespace Platform {

// Whether the helper opens when the person logs in.
enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound };

// The system's login items for the helper itself. Blocking (file work).
class LoginItemService {
public:
    virtual ~LoginItemService() = default;
    virtual LoginItemStatus status() = 0;
    // Both throw std::system_error (or std::filesystem::filesystem_error)
    // when the change cannot be made.
    virtual void registerItem() = 0;
    virtual void unregisterItem() = 0;
};

}  // namespace Platform
