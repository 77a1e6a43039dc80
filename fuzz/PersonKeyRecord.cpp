// The person key's phrase-wrapped record as the server keeps it: read from
// JSON, written back, and opened with a fixed phrase. Opening fails only with
// the key's own Failure.
#include "ZorurAza/Keys/PersonKey.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto json = nlohmann::json::parse(data, data + size, nullptr, false);
    if (json.is_discarded()) return 0;
    ZorurAza::PersonKey::Wrapped record;
    try {
        record = ZorurAza::PersonKey::Wrapped::fromJSON(json);
    } catch (const nlohmann::json::out_of_range&) {
        return 0;
    } catch (const nlohmann::json::type_error&) {
        return 0;
    }
    if (ZorurAza::PersonKey::Wrapped::fromJSON(record.toJSON()) != record) std::abort();

    // Rounds the derivation takes are kept few so a run stays fast; counts it
    // refuses (below one, beyond 32 bits) are left as they are.
    constexpr std::int64_t most = std::numeric_limits<std::uint32_t>::max();
    if (record.iterations > 16 && record.iterations <= most) record.iterations = 1 + record.iterations % 16;
    try {
        (void)ZorurAza::PersonKey::unwrap(record, "correct horse battery staple");
    } catch (const ZorurAza::PersonKey::Failure&) {
    }
    return 0;
}
