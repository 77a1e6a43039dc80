#pragma once

#include <cstdint>
#include <string>

namespace ZorurAzaImport {

// An Apple Notes object id ("x-coredata://<store>/<entity>/p<key>") taken
// apart: the store's UUID and the row's primary key.
struct ObjectID {
    std::string storeID;
    std::int64_t pk = 0;

    bool operator==(const ObjectID&) const = default;
};

}  // namespace ZorurAzaImport
