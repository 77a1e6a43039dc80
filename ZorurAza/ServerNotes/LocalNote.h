#pragma once

#include <optional>
#include <string>

namespace ZorurAza {

// A capture's note as an earlier store on this device kept it.
struct LocalNote {
    bool isPrivate = false;
    bool onServer = false;  // it has a head version: it reached the server
    std::optional<std::string> ciphertext;
    bool unsent = false;  // the earlier outbox still holds changes of it

    bool operator==(const LocalNote&) const = default;
};

}  // namespace ZorurAza
