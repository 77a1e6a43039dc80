// Server answers as bytes: the lossy text is well-formed UTF-8 and leaves a
// well-formed body as it is; the JSON reading fails only with the parser's
// own errors (a number beyond a double is out_of_range, not parse_error).
#include "ZorurAza/Network/HTTPResponse.h"
#include "Platform/Text/Utf8Sequence.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks a status, so empty 2xx bodies and failures are met.
    static constexpr int statuses[] = {200, 201, 204, 400, 401, 404, 500, 0};
    const ZorurAza::HTTPResponse answer{statuses[data[0] % std::size(statuses)],
                                        Platform::Bytes(data + 1, data + size)};

    const auto text = answer.text();
    if (!Platform::isWellFormedUtf8(text)) std::abort();
    const std::string raw(answer.data.begin(), answer.data.end());
    if (Platform::isWellFormedUtf8(raw) && text != raw) std::abort();

    try {
        (void)answer.json();
    } catch (const nlohmann::json::parse_error&) {
    } catch (const nlohmann::json::out_of_range&) {
    }
    return 0;
}
