#pragma once

#include "ZorurAza/Keys/KeptKey.h"

#include <optional>
#include <string>

namespace ZorurAza {

// Where kept keys live, one per account.
class PersonKeyStore {
public:
    virtual ~PersonKeyStore() = default;

    // None when the account holds nothing readable.
    virtual std::optional<KeptKey> read(const std::string& account) = 0;
    // Replaces whatever the account held.
    virtual void write(const std::string& account, const KeptKey& key) = 0;
    // Removing an account that holds nothing is no error.
    virtual void remove(const std::string& account) = 0;
};

}  // namespace ZorurAza
