#pragma once

#include "ZorurAza/Session/Tokens.h"

#include <optional>

namespace ZorurAza {

// Where a session keeps its tokens across runs.
class TokenVault {
public:
    virtual ~TokenVault() = default;
    // Anything that cannot be read reads as none.
    virtual std::optional<Tokens> load() noexcept = 0;
    // Replaces what is stored; throws when it cannot.
    virtual void save(const Tokens& tokens) = 0;
    // Removes what is stored; nothing stored is fine; never fails.
    virtual void clear() noexcept = 0;
};

}  // namespace ZorurAza
