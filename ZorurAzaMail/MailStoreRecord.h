#pragma once

#include "Platform/Bytes.h"
#include "Platform/Text/Iso8601.h"

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace ZorurAzaMail {

// One raw record read from the Mail or Messages store, as the core process
// receives it; nothing in it is interpreted here.
struct MailStoreRecord {
    enum class Kind { mail, message };

    Kind kind = Kind::mail;
    std::optional<Platform::Bytes> emlx;            // the whole stored message file (mail)
    std::optional<std::string> text;                // the row's plain text (message)
    std::optional<Platform::Bytes> attributedBody;  // the row's attributed-body blob (message)
    Platform::SystemTime receivedAt;

    // The only form in which a record leaves the helper: "kind",
    // "receivedAt", and "emlx", "text", "attributedBody" only when present.
    nlohmann::json dictionary() const;

    bool operator==(const MailStoreRecord&) const = default;
};

std::string_view rawValue(MailStoreRecord::Kind kind);
// None for a text that names no kind.
std::optional<MailStoreRecord::Kind> mailStoreRecordKind(std::string_view raw);

}  // namespace ZorurAzaMail
