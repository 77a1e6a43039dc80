#pragma once

#include "ZorurAza/Keys/SymmetricKey.h"

#include <stop_token>
#include <string>

namespace ZorurAza {

// Where the capture pipeline asks for the key of a private note it must read
// or write. The key id, when there is one, is read from the sealed value.
class NoteKeyring {
public:
    virtual ~NoteKeyring() = default;

    // The key that opens `sealed`, a sealed value of note `note`. Blocks
    // while the server is asked (`stop` cancels its waits); may throw.
    virtual SymmetricKey key(const std::string& note, const std::string& sealed, std::stop_token stop = {}) = 0;
};

}  // namespace ZorurAza
