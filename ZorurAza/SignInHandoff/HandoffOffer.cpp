/*
 * Turns an offer into JSON bytes and back; absent optional fields are left out, so an offer whose
 * verifier was spent decodes without one.
 */
#include "ZorurAza/SignInHandoff/HandoffOffer.h"

#include <nlohmann/json.hpp>

namespace ZorurAza {

Platform::Bytes HandoffOffer::encoded() const {
    nlohmann::json form{{"person", person}};
    if (email) form["email"] = *email;
    if (verifier) form["verifier"] = *verifier;
    return Platform::toBytes(form.dump());
}

std::optional<HandoffOffer> HandoffOffer::decode(Platform::BytesView bytes) {
    // With exceptions off, a failed parse gives a discarded value, which the object check below
    // turns away.
    auto form = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!form.is_object()) return std::nullopt;
    auto person = form.find("person");
    if (person == form.end() || !person->is_string()) return std::nullopt;
    HandoffOffer offer{person->get<std::string>(), std::nullopt, std::nullopt};
    for (auto [key, field] : {std::pair{"email", &offer.email}, std::pair{"verifier", &offer.verifier}}) {
        auto found = form.find(key);
        if (found == form.end() || found->is_null()) continue;
        // One wrongly typed field rejects the whole offer: "email": 5 gives none, "email": null
        // just leaves it empty.
        if (!found->is_string()) return std::nullopt;
        *field = found->get<std::string>();
    }
    return offer;
}

}  // namespace ZorurAza
