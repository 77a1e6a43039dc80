// Internet date-times as the core and the server send them ("last_used_at",
// "modified"): any text, in both fraction modes. A time that reads is
// written back and must read again as itself, cut to milliseconds.
#include "Platform/Text/Iso8601.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace std::chrono;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (auto mode : {Platform::FractionalSeconds::required, Platform::FractionalSeconds::optional}) {
        const auto time = Platform::parseIso8601(text, mode);
        if (!time) continue;
        // The written form has four year digits; later times have none.
        const auto year = year_month_day{floor<days>(*time)}.year();
        if (year < std::chrono::year{0} || year > std::chrono::year{9999}) continue;
        const auto again = Platform::parseIso8601(Platform::formatIso8601(*time));
        if (!again || *again != floor<milliseconds>(*time)) std::abort();
    }
    return 0;
}
