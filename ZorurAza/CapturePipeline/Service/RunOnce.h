#pragma once

#include <mutex>

namespace ZorurAza {

// Says yes to its first caller only, whichever thread asks first.
class RunOnce {
public:
    bool take() {
        std::lock_guard guard(lock_);
        const bool clear = !taken_;
        taken_ = true;
        return clear;
    }

private:
    std::mutex lock_;
    bool taken_ = false;
};

}  // namespace ZorurAza
