// The import records the core answers with (a survey, a progress phase, the
// final report): any JSON reads as a record or fails with
// ImportDecodingError, never with another error.
#include "tavo_helper/Core/ImportDecodingError.h"
#include "tavo_helper/Core/ImportPhase.h"
#include "tavo_helper/Core/ImportReport.h"
#include "tavo_helper/Core/ImportSurvey.h"

#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace {
template <class Record>
void read(const nlohmann::json& json) {
    try {
        (void)Record::fromJson(json);
    } catch (const tavo_helper::ImportDecodingError&) {
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto json = nlohmann::json::parse(data, data + size, nullptr, false);
    if (json.is_discarded()) return 0;
    read<tavo_helper::ImportSurvey>(json);
    read<tavo_helper::ImportPhase>(json);
    read<tavo_helper::ImportReport>(json);
    return 0;
}
