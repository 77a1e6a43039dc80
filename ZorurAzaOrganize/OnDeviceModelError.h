#pragma once

#include <exception>
#include <string>

namespace ZorurAzaOrganize {

// A failure of the on-device model, mapped onto the three codes the core
// understands.
class OnDeviceModelError : public std::exception {
public:
    enum class Kind { unavailable, context, refused };

    static OnDeviceModelError unavailable(std::string reason) { return {Kind::unavailable, std::move(reason)}; }
    static OnDeviceModelError context() { return {Kind::context, {}}; }
    static OnDeviceModelError refused() { return {Kind::refused, {}}; }

    Kind kind() const { return kind_; }
    const std::string& reason() const { return reason_; }
    // "unavailable", "context" or "refused".
    const char* code() const;
    // "context", "refused", or unavailable("<reason>").
    const char* what() const noexcept override { return printed_.c_str(); }

    friend bool operator==(const OnDeviceModelError& a, const OnDeviceModelError& b) {
        return a.kind_ == b.kind_ && (a.kind_ != Kind::unavailable || a.reason_ == b.reason_);
    }

private:
    OnDeviceModelError(Kind kind, std::string reason);
    Kind kind_;
    std::string reason_;
    std::string printed_;
};

}  // namespace ZorurAzaOrganize
