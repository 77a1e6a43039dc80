/*
 * Describes the guided answer to the model, reads the generated JSON back into an OrganizeAnswer,
 * and writes the contract text. Reading is strict about types and throws std::invalid_argument,
 * while contractJSON accepts whatever strings it is given.
 */
#include "ZorurAzaOrganize/OrganizeAnswer.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace ZorurAzaOrganize {

const std::vector<SchemaProperty>& OrganizeAnswer::schema() {
    static const std::vector<SchemaProperty> properties = {
        {"kind", "string?", "\"thought\" or \"reference\" when the instructions ask for a kind, otherwise null"},
        {"labels", "[string]", "Short topic names for the note, at most three"},
        {"commitments", "[string]", "Each promise or task stated without a date or time, copied exactly as written"},
    };
    // The list is built on the first call and shared afterwards, so the reference stays valid for
    // callers.
    return properties;
}

namespace {
std::vector<std::string> textList(const nlohmann::json& content, const char* name) {
    // The key must be known to exist before it is indexed: operator[] on a const JSON object has
    // no defined result for a missing key.
    if (!content.is_object() || !content.contains(name) || !content[name].is_array())
        throw std::invalid_argument(std::string("the generated answer lacks ") + name);
    std::vector<std::string> texts;
    for (const auto& item : content[name]) {
        // One item of the wrong type rejects the whole list; nothing is skipped or converted. An
        // empty array is accepted.
        if (!item.is_string()) throw std::invalid_argument(std::string("the generated ") + name + " are not texts");
        texts.push_back(item.get<std::string>());
    }
    return texts;
}
}  // namespace

OrganizeAnswer OrganizeAnswer::fromGenerated(const nlohmann::json& content) {
    OrganizeAnswer answer;
    answer.labels = textList(content, "labels");
    answer.commitments = textList(content, "commitments");
    // The content is known to be an object by now, since textList has thrown otherwise. A missing
    // kind and a null kind both leave the field empty.
    if (content.contains("kind") && !content["kind"].is_null()) {
        if (!content["kind"].is_string()) throw std::invalid_argument("the generated kind is not a text");
        answer.kind = content["kind"].get<std::string>();
    }
    return answer;
}

nlohmann::json OrganizeAnswer::toGenerated() const {
    auto content = nlohmann::ordered_json::object();
    if (kind) content["kind"] = *kind;
    content["labels"] = labels;
    content["commitments"] = commitments;
    return nlohmann::json::parse(content.dump());
}

std::string contractJSON(const std::optional<std::string>& kind, const std::vector<std::string>& labels,
                         const std::vector<std::string>& commitments) {
    nlohmann::json object = nlohmann::json::object();  // a sorted map: keys come out in order
    // The key is written even without a kind. No kind, one label "a" and no commitments give
    // {"commitments":[],"kind":null,"labels":["a"]}.
    object["kind"] = kind ? nlohmann::json(*kind) : nlohmann::json(nullptr);
    object["labels"] = labels;
    object["commitments"] = commitments;
    // Invalid UTF-8 is replaced, never refused.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ZorurAzaOrganize
