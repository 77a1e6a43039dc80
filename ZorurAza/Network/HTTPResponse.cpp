/*
 * Reads a response body as text or as JSON, throwing when the JSON is malformed.
 */
#include "ZorurAza/Network/HTTPResponse.h"

#include "Platform/Text/LossyUtf8.h"

#include <nlohmann/json.hpp>

namespace ZorurAza {

std::string HTTPResponse::lossyText(Platform::BytesView bytes) {
    return Platform::lossyUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string HTTPResponse::text() const { return lossyText(data); }

nlohmann::json HTTPResponse::json() const {
    // An empty 204 gives null; an empty 500 goes on to the parser, which throws.
    if (status >= 200 && status <= 299 && data.empty()) return nullptr;
    return nlohmann::json::parse(data.begin(), data.end());
}

}  // namespace ZorurAza
