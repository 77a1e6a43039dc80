/*
 * Fills a buffer from OpenSSL's random generator and throws instead of returning bytes it could
 * not fill.
 */
#include "Platform/Crypto/RandomBytes.h"

#include <openssl/rand.h>

#include <climits>
#include <stdexcept>

namespace Platform {

Bytes randomBytes(std::size_t count) {
    Bytes out(count);
    // The generator takes an int, so larger counts throw before the cast. A count of 0 gives an
    // empty result without a call.
    if (count > INT_MAX || (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1)) {
        throw std::runtime_error("the system random source failed");
    }
    return out;
}

}  // namespace Platform
