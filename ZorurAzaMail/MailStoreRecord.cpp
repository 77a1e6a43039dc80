/*
 * Turns a record into the JSON object that leaves the helper, and maps its kind to a stable text
 * and back.
 */
#include "ZorurAzaMail/MailStoreRecord.h"

#include "Platform/Text/Base64.h"

#include <nlohmann/json.hpp>

namespace ZorurAzaMail {

nlohmann::json MailStoreRecord::dictionary() const {
    nlohmann::json object = nlohmann::json::object();
    object["kind"] = rawValue(kind);
    object["receivedAt"] = Platform::formatIso8601(receivedAt);
    // Raw bytes need not be valid UTF-8, which a JSON string requires, so they travel as Base64.
    if (emlx) object["emlx"] = Platform::base64Encode(*emlx);
    if (text) object["text"] = *text;
    if (attributedBody) object["attributedBody"] = Platform::base64Encode(*attributedBody);
    return object;
}

std::string_view rawValue(MailStoreRecord::Kind kind) {
    switch (kind) {
        case MailStoreRecord::Kind::mail:
            return "mail";
        case MailStoreRecord::Kind::message:
            return "message";
    }
    // Reached only when kind holds a value outside the enumerators, such as one made by a cast.
    return "mail";
}

std::optional<MailStoreRecord::Kind> mailStoreRecordKind(std::string_view raw) {
    if (raw == "mail") return MailStoreRecord::Kind::mail;
    if (raw == "message") return MailStoreRecord::Kind::message;
    return std::nullopt;
}

}  // namespace ZorurAzaMail
