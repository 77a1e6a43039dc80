// The Apple Notes script's answer read as it streams in: for any bytes, the
// streamed read accepts exactly what a whole parse accepts, judges the list's
// shape the same and takes the very elements the whole parse holds.
#include "ZorurAzaImport/AnswerListReader.h"
#include "ZorurAzaImport/AnswerStream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Json = nlohmann::json;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Json whole = Json::parse(text, nullptr, false);

    std::vector<Json> elements;
    ZorurAzaImport::AnswerListReader reader([&](Json& element) { elements.push_back(element); });
    std::istringstream source(text);
    ZorurAzaImport::AnswerStream stream(source);
    const bool parsed = Json::sax_parse(stream.begin(), stream.end(), &reader);

    if (parsed == whole.is_discarded()) std::abort();
    if (stream.head() != text.substr(0, ZorurAzaImport::AnswerStream::kept) && !parsed) std::abort();
    if (!parsed) return 0;
    const bool listOfObjects =
        whole.is_array() && std::all_of(whole.begin(), whole.end(), [](const Json& e) { return e.is_object(); });
    if (reader.listOfObjects() != listOfObjects) std::abort();
    if (listOfObjects && Json(elements) != whole) std::abort();
    return 0;
}
