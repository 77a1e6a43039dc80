// The server's token answer and the stored session: what reads must be
// comparable with the clock the way the session compares it, and the
// stored form of what reads reads back as itself.
#include "ZorurAza/Session/Tokens.h"
#include "ZorurAza/Network/HTTPResponse.h"
#include "ZorurAza/Network/WireError.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(const ZorurAza::Tokens& tokens) {
    const auto now = std::chrono::system_clock::now();
    volatile bool expired = tokens.expiresAt <= now;
    volatile bool fresh = tokens.expiresAt - now > std::chrono::seconds(60);
    (void)expired;
    (void)fresh;
    const auto again = ZorurAza::Tokens::fromStoredBytes(tokens.storedBytes());
    if (!again || *again != tokens) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Platform::BytesView bytes(data, size);
    if (const auto stored = ZorurAza::Tokens::fromStoredBytes(bytes)) check(*stored);

    // A fixed "now" keeps a run reproducible.
    const std::chrono::system_clock::time_point now{std::chrono::seconds(1'800'000'000)};
    try {
        check(ZorurAza::Tokens::fromAnswer(ZorurAza::HTTPResponse{200, Platform::Bytes(bytes.begin(), bytes.end())},
                                           now));
    } catch (const ZorurAza::WireError&) {
    }
    return 0;
}
