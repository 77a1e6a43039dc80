#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ZorurAzaOrganize {

// One property of a generation schema, as the model is told it.
struct SchemaProperty {
    std::string name;
    std::string type;  // "string?" (optional text) or "[string]"
    std::string description;
};

// The guided answer of an organising request. Generated content travels as a
// JSON object keyed by property name.
struct OrganizeAnswer {
    std::optional<std::string> kind;
    std::vector<std::string> labels;
    std::vector<std::string> commitments;

    // The three properties in order; the type itself has no description.
    static const std::vector<SchemaProperty>& schema();
    // Throws std::invalid_argument when a list is missing or a value has the
    // wrong type (a failed generation).
    static OrganizeAnswer fromGenerated(const nlohmann::json& content);
    // "kind" only when present, then "labels" and "commitments".
    nlohmann::json toGenerated() const;

    // For streaming: every field may still be missing.
    struct PartiallyGenerated {
        std::string id;
        std::optional<std::string> kind;
        std::optional<std::vector<std::string>> labels;
        std::optional<std::vector<std::string>> commitments;
    };

    friend bool operator==(const OrganizeAnswer&, const OrganizeAnswer&) = default;
};

// {"commitments":[...],"kind":...,"labels":[...]}: compact, keys sorted, kind
// null when absent; invalid UTF-8 is replaced.
std::string contractJSON(const std::optional<std::string>& kind, const std::vector<std::string>& labels,
                         const std::vector<std::string>& commitments);

}  // namespace ZorurAzaOrganize
